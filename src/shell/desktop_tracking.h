#pragma once

#include <memory>

#include "platform/platform.h"

namespace korivane {

class Shell;

// Starts the overlay logic, the click watch, the element-list cache and the "win-tracker" thread for
// this run, and registers them with the shell's state (`TrackingServices`). Main thread, once, after
// the shell has its windows; the platform must outlive the shell.
void start_desktop_tracking(Shell& shell, Platform& platform);

} // namespace korivane
