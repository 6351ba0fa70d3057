#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/geometry.h"
#include "util/result.h"

namespace korivane {

// The window shell's side of the overlay window: the operations the overlay logic performs on the
// window labelled "overlay" and the events it sends to that window's page. The window spans the
// desktop; its page draws in a view that is put over the part of the desktop it draws on. Safe from
// any thread and never blocking: the shell answers reads from what it last saw of the window and
// carries out changes and emits later on its main thread, in the order they were asked for, so a
// caller that holds a lock can never wait on it.
class OverlayHost {
public:
    virtual ~OverlayHost() = default;

    // False when the shell has no window labelled "overlay".
    virtual bool has_overlay() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<Point> outer_position() = 0;
    virtual Result<Point> outer_size() = 0;
    // Physical pixels per layout pixel of the overlay's page (1 until the window is known).
    virtual int scale_factor() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_ignore_cursor_events() = 0;
    virtual Result<void> set_skip_taskbar() = 0;
    virtual Result<void> set_position(std::int32_t x, std::int32_t y) = 0;
    virtual Result<void> set_size(std::uint32_t width, std::uint32_t height) = 0;
    // Puts the page's view over `area` of the desktop (physical pixels, on whole logical ones) for the
    // update numbered `serial`, which is sent next: the page's frames for that update name it, and the
    // shell paints them over `area`.
    virtual Result<void> place_drawing(Rect const& area, std::uint32_t serial) = 0;
    virtual Result<void> show() = 0;
    // An event for the overlay's page.
    virtual Result<void> emit_to_overlay(std::string_view event, std::string payload_json) = 0;
    // An event for every page.
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;
};

} // namespace korivane
