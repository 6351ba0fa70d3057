#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tracking/overlay_host.h"

namespace korivane::testing {

// The shell's overlay window as plain data: its geometry, and what was asked of it.
class FakeOverlayHost final : public OverlayHost {
public:
    struct Emit {
        std::string event;
        std::string payload;
        // Where the page's view was when the event was sent.
        std::optional<Rect> drawing;
    };

    bool exists = true;
    bool minimized = false;
    bool geometry_readable = true;
    bool refuse_click_through = false;
    bool fail_emit = false;
    Point position { 0, 0 };
    Point size { 0, 0 };
    int scale = 1;
    // Where the page's view was last put, how often it was put somewhere else, and the serials of the
    // updates it was put for.
    std::optional<Rect> drawing;
    int placements = 0;
    std::vector<std::uint32_t> serials;
    int configures = 0;
    int unminimizes = 0;
    int shows = 0;
    std::vector<Emit> emits;
    // Heard first by every event sent to the overlay, on the sending thread: a test can hold the
    // sender there.
    std::function<void(std::string_view event)> before_emit;

    bool has_overlay() override { return exists; }
    Result<bool> is_minimized() override { return minimized; }
    Result<Point> outer_position() override
    {
        if (!geometry_readable)
            return fail("no position");
        return position;
    }
    int scale_factor() override { return scale; }
    Result<Point> outer_size() override
    {
        if (!geometry_readable)
            return fail("no size");
        return size;
    }
    Result<void> unminimize() override
    {
        ++unminimizes;
        minimized = false;
        return {};
    }
    Result<void> set_ignore_cursor_events() override
    {
        if (refuse_click_through)
            return fail("refused");
        ++configures;
        return {};
    }
    Result<void> set_skip_taskbar() override { return {}; }
    Result<void> set_position(std::int32_t x, std::int32_t y) override
    {
        position = { x, y };
        return {};
    }
    Result<void> set_size(std::uint32_t width, std::uint32_t height) override
    {
        size = { width, height };
        return {};
    }
    Result<void> place_drawing(Rect const& area, std::uint32_t serial) override
    {
        if (drawing != area)
            ++placements;
        drawing = area;
        serials.push_back(serial);
        return {};
    }
    Result<void> show() override
    {
        ++shows;
        return {};
    }
    Result<void> emit_to_overlay(std::string_view event, std::string payload_json) override
    {
        if (before_emit)
            before_emit(event);
        if (fail_emit)
            return fail("page gone");
        std::lock_guard lock(m_mutex);
        emits.push_back({ std::string(event), std::move(payload_json), drawing });
        return {};
    }
    void emit_all(std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        emits.push_back({ std::string(event), std::move(payload_json), drawing });
    }

    // A copy taken under the lock, for tests whose emits come from another thread.
    std::vector<Emit> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return emits;
    }

    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        for (auto const& e : emits)
            names.push_back(e.event);
        return names;
    }

private:
    mutable std::mutex m_mutex;
};

} // namespace korivane::testing
