#pragma once

namespace korivane {

class CommandTable;
struct Platform;

// Registers the commands over the desktop and speech: `speak`, `list_tts_voices`,
// `combos_held_elsewhere`, `set_panel_border`, `dock_panel`, `dock_fill`, `dock_is_intact` and
// `flash_monitor`. The platform must outlive the table.
void add_desktop_commands(CommandTable& table, Platform& platform);

} // namespace korivane
