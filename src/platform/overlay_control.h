#pragma once

#include <optional>
#include <string>

#include "platform/windows.h"

namespace korivane {

struct OverlayWindow {
    WindowId id = 0;
    std::string class_name;
};

// The program's click-through overlay as seen by capture: whether it is on screen, taking its drawing
// off the screen for a capture and back, and keeping it above every other window. The window itself
// belongs to the window shell. Blocking; safe from any thread.
class OverlayControl {
public:
    virtual ~OverlayControl() = default;

    // The overlay when the shell has one and it is shown; none otherwise.
    virtual std::optional<OverlayWindow> shown_overlay() = 0;

    // Takes the overlay's drawing off the screen so that screen reads do not see it, and returns once
    // the screen no longer shows it; false when that is refused.
    virtual bool hide_from_capture(WindowId overlay) = 0;

    // Puts the drawing back after hide_from_capture; failures are ignored.
    virtual void show_after_capture(WindowId overlay) = 0;

    // Places the overlay above every other window, always-on-top ones included; failures are ignored.
    virtual void raise_to_top(WindowId overlay) = 0;
};

} // namespace korivane
