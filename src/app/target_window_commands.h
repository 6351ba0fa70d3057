#pragma once

namespace korivane {

class CommandTable;
struct Platform;

// Registers the commands of the panel's target list and the pointer: `pin_target_window`,
// `unpin_target_window`, `pin_full_screen_target`, `focus_target_window`, `get_shared_app_info`,
// `list_target_windows`, `list_monitors`, `clear_overlay` and `restore_overlay`. The platform must
// outlive the table.
void add_target_window_commands(CommandTable& table, Platform& platform);

} // namespace korivane
