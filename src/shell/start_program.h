#pragma once

#include <string>
#include <vector>

namespace korivane {

// The process's start-up: takes the start time, applies the isolated data folder, configures logging
// and the window shell (plug-ins, setup hook, window-event hook, command dispatcher), builds the
// application configuration on a thread with an 8 MiB stack, and runs the event loop on the main
// thread. Never returns: the process ends with exit code 0 when the panel is closed, 101 when the
// configuration cannot be built. Worker threads are never joined, so nothing they may still use (the
// platform ports, the application handle) is torn down first: the process simply ends.
// `startup_warnings` are logged once logging runs: what main found before logging was set up (a
// descriptor it could not mark close-on-exec, settings of the web views changed against the user's).
[[noreturn]] void start_program(std::vector<std::string> const& startup_warnings);

inline constexpr int CONFIGURATION_FAILED_EXIT_CODE = 101;

} // namespace korivane
