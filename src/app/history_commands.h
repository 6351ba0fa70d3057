#pragma once

#include <chrono>

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "platform/platform.h"
#include "session/session_record.h"

// The session history and export commands: the stored sessions and their pictures, a new session,
// the folder export and its status, the HTML export and import, and the export folder pick.
namespace korivane {

// How long a folder export may go without completing a single step (a folder made, a piece of a
// file written) before it is given up with an error that names the folder: far beyond a healthy
// disk or share, short enough that a share whose server went away does not keep the panel saving.
// A large export that keeps writing is never cut off.
inline constexpr std::chrono::seconds EXPORT_STALL_LIMIT { 30 };

// Sent to the window that opened a session file when the file is read but must wait for the model
// request at work before it becomes the current session: the panel says what it waits for.
inline constexpr char const* SESSION_FILE_WAITING_EVENT = "session_file_waiting";

// The clock measures the export's stall limit; it must outlive the table's commands.
void add_history_commands(CommandTable& table, Platform& platform,
                          Clock const& clock = SystemClock::instance());

// Once the given session has become the router's current one: the export record is emptied, the
// plan takes the session's id and summary, no window is followed any more, and the click history
// is cleared.
void adopt_loaded_session(AppState& state, Session const& session);

// Starts over: everything of the previous task is reset, and the current session is dropped when
// no guidance request holds the router.
void start_new_session(AppState& state);

} // namespace korivane
