#pragma once

#include <memory>

#include "platform/desktop_events.h"
#include "util/result.h"

namespace korivane {

// The desktop's events from a connection of the calling thread's own: the root window's EWMH
// properties (the active window, the stacking list, the work area), top-level maps and unmaps,
// RandR screen changes, the watched window's and its frame's moves and state, and XInput2 raw
// presses of the left button (which also arrive through the click-through overlay and during window
// manager drags). Fails when the X server cannot be reached.
Result<std::unique_ptr<DesktopEvents>> make_x_desktop_events();

} // namespace korivane
