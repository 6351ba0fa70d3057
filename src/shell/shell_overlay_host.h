#pragma once

#include <memory>

#include "tracking/overlay_host.h"

namespace korivane {

class Shell;

// The overlay window of the GTK shell for the overlay logic. Reads answer from the geometry last
// seen on the main thread (kept current from the window's configure and state events); changes and
// events are posted to the main thread and never waited for, so the tracker thread can call in while
// it holds its state lock.
class ShellOverlayHost final : public OverlayHost {
public:
    // Main thread; the shell must outlive the host.
    explicit ShellOverlayHost(Shell& shell);
    // Main thread.
    ~ShellOverlayHost() override;
    ShellOverlayHost(ShellOverlayHost const&) = delete;
    ShellOverlayHost& operator=(ShellOverlayHost const&) = delete;

    bool has_overlay() override;
    Result<bool> is_minimized() override;
    Result<Point> outer_position() override;
    Result<Point> outer_size() override;
    int scale_factor() override;
    Result<void> unminimize() override;
    Result<void> set_ignore_cursor_events() override;
    Result<void> set_skip_taskbar() override;
    Result<void> set_position(std::int32_t x, std::int32_t y) override;
    Result<void> set_size(std::uint32_t width, std::uint32_t height) override;
    Result<void> place_drawing(Rect const& area, std::uint32_t serial) override;
    Result<void> show() override;
    Result<void> emit_to_overlay(std::string_view event, std::string payload_json) override;
    void emit_all(std::string_view event, std::string payload_json) override;

    struct Seen;

private:
    Shell& m_shell;
    std::shared_ptr<Seen> m_seen;
};

} // namespace korivane
