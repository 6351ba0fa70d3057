#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/overlay_control.h"

namespace korivane {

// The overlay on an X11 desktop. The window shell creates the overlay window and hands its X id
// here. For a capture the overlay's drawing is taken off the screen: with a compositor running, by
// making the window fully transparent (_NET_WM_WINDOW_OPACITY 0), which leaves the window and its
// contents alone so nothing has to be redrawn afterwards; without one, by unmapping it.
class LinuxOverlayControl final : public OverlayControl {
public:
    // `settle` is how long the screen takes to stop showing the overlay once it is taken off: the
    // compositor repaints on its next frame (about 1 ms on the test desktop; two frames at 60 Hz on
    // a real one).
    explicit LinuxOverlayControl(std::chrono::milliseconds settle = std::chrono::milliseconds(34));

    // Safe from any thread; 0 forgets the window.
    void set_window(WindowId window) { m_window.store(window); }

    std::optional<OverlayWindow> shown_overlay() override;
    bool hide_from_capture(WindowId overlay) override;
    void show_after_capture(WindowId overlay) override;
    void raise_to_top(WindowId overlay) override;

private:
    struct Hidden {
        WindowId window = 0;
        bool unmapped = false;
        // The opacity the window had before, none when it had none.
        std::optional<unsigned long> opacity;
    };

    std::atomic<WindowId> m_window { 0 };
    std::chrono::milliseconds m_settle;
    std::mutex m_lock;
    std::optional<Hidden> m_hidden;
};

} // namespace korivane
