#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// Something that happened on the desktop, as the window tracker needs to know it.
struct DesktopEvent {
    enum class Kind {
        // The window in front changed.
        foreground,
        // The stacking order changed, or a window was mapped or unmapped.
        stacking,
        // A window was minimised or brought back.
        minimize_change,
        // The watched window (or its frame) moved or changed size.
        location,
        // The desktop's work area changed.
        work_area,
        // Monitors were added, removed, moved or changed mode.
        display,
        // The left mouse button went down, anywhere on the desktop.
        left_press,
    };
    Kind kind = Kind::stacking;
    // The window the event is about, when it is about one; for a left press, the top-level window
    // under the pointer.
    std::optional<WindowId> window;
    // Where the pointer was, for a left press.
    Point point;

    bool operator==(DesktopEvent const&) const = default;
};

// The desktop's event stream for the window tracker. Everything but wake() belongs to the one thread
// that created the source (it owns its display connection there).
class DesktopEvents {
public:
    virtual ~DesktopEvents() = default;

    // Waits until events arrive, the timeout passes (none waits without end) or wake() is called, and
    // returns what arrived, possibly nothing.
    virtual std::vector<DesktopEvent> wait(std::optional<std::chrono::milliseconds> timeout) = 0;

    // Reports moves and resizes of this window and of the frame the window manager put around it,
    // instead of the window watched before.
    virtual void watch_window(std::optional<WindowId> window) = 0;

    // Ends a wait early. Safe from any thread.
    virtual void wake() = 0;

    // False when left presses cannot be seen on this desktop.
    virtual bool sees_left_presses() const = 0;
};

} // namespace korivane
