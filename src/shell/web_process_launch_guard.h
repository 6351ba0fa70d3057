#pragma once

#include <string_view>

#include <glib.h>

namespace korivane {

// WebKitGTK 2.50 ends the whole program when one of its processes dies before it has sent the
// program its process id. The launcher reads that id from a socket as soon as the socket turns
// readable, and on the end of the stream it calls g_error ("readPIDFromPeer: Unexpected short read
// from PID socket"), which aborts. A web process killed or crashed in its first moments does exactly
// that: a second crash while the pages start again after a first one took the program down.
//
// This file defines g_log, which WebKit's call reaches before GLib's own. For exactly those messages,
// on the main thread, while a survivor is set, the message goes to the survivor, which never returns:
// WebKit's launcher cannot go on from there, and the process it waited for is gone anyway. Every
// other message goes to GLib unchanged.
class LaunchFailureSurvivor {
public:
    virtual ~LaunchFailureSurvivor() = default;
    // Runs the program on from here (main thread); `message` is WebKit's text.
    [[noreturn]] virtual void survive_failed_launch(std::string_view message) = 0;
};

// The survivor for the process, or null for none (then the messages abort as before). Main thread.
void set_launch_failure_survivor(LaunchFailureSurvivor* survivor);
LaunchFailureSurvivor* launch_failure_survivor();

// Whether a message is WebKit's fatal report of a process that died before it sent its id.
bool is_failed_launch_message(GLogLevelFlags level, char const* format);

} // namespace korivane
