#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

class CommandTable;
class Env;
class Launcher;
struct Platform;

// A page's log line as the backend writes it: the tag, then the line's first characters (300 for
// the update and hotkey lines, 200 for voice), never cut inside a character.
enum class PageLogKind { update, hotkeys, voice };
void log_page_line(PageLogKind kind, std::string_view line);

// Opens the data folder's "debug" folder in the file manager, creating it first, when developer
// mode (KORIVANE_DEV "1" or "true", read now) is on. Blocking (it may start a process): call from a
// worker thread. Errors: "Developer mode not enabled", "app_local_data_dir: …", "create_dir: …",
// "file manager: …".
Result<void> open_debug_folder(Env const& env, Launcher& launcher,
                               std::optional<std::filesystem::path> const& data_dir);

// Registers the page log lines, the chat's full-screenshot lookup, the debug folder, the channel probes
// and the feedback report. The platform must outlive the table.
void add_diagnostics_commands(CommandTable& table, Platform& platform);

} // namespace korivane
