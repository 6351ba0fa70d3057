#pragma once

#include <memory>

#include "platform/platform.h"
#include "tracking/tracking_services.h"

namespace korivane {

class Shell;

// Starts the overlay logic, the click watch, the element-list cache and the "win-tracker" thread for
// this run, and registers them with the shell's state (`TrackingServices`). Main thread, once, after
// the shell has its windows; the platform must outlive the shell. Answers the running services (those
// already registered when called again).
std::shared_ptr<TrackingServices> start_desktop_tracking(Shell& shell, Platform& platform);

// Ends the "win-tracker" thread, waiting for the window event it is handling. The shell calls it
// first thing when it goes: a window event handled later would reach a half-destroyed shell and,
// after it, a platform that is gone. Main thread.
void stop_desktop_tracking(Shell& shell);

} // namespace korivane
