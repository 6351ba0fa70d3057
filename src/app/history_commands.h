#pragma once

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "platform/platform.h"
#include "session/session_record.h"

// The session history and export commands: the stored sessions and their pictures, a new session,
// the folder export and its status, the HTML export and import, and the export folder pick.
namespace korivane {

void add_history_commands(CommandTable& table, Platform& platform);

// Once the given session has become the router's current one: the export record is emptied, the
// plan takes the session's id and summary, no window is followed any more, and the click history
// is cleared.
void adopt_loaded_session(AppState& state, Session const& session);

// Starts over: everything of the previous task is reset, and the current session is dropped when
// no guidance request holds the router.
void start_new_session(AppState& state);

} // namespace korivane
