/*
 * Splits a monitor's work area between the panel and a partner window, and tells whether the panel
 * still holds its place. No layout is remembered between calls: docking, filling and checking each
 * measure the panel afresh through find_panel_place, so the caller must pass the same side each
 * time. Docking and filling both take the width from docked_width_for, which keeps their
 * rectangles in agreement while the panel's width stays the same.
 */
#include "app/panel_dock.h"

#include <algorithm>
#include <cstdlib>

#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "desktop/panel_chrome.h"
#include "desktop/window_primitives.h"
#include "gfx/rect_json.h"

namespace korivane {
namespace {

struct PanelPlace {
    WindowId panel = 0;
    Rect frame;
    Rect work;
    // The narrowest the panel lets itself be (its least size), at most the work area's width.
    std::uint32_t least_width = 1;
};

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b)
{
    // Unsigned subtraction would wrap to a huge width when b is larger, as with a work area
    // narrower than the partner's share.
    return a > b ? a - b : 0;
}

std::uint32_t dock_limit(Rect const& work)
{
    // A work area 1920 wide allows a panel of 1600; one 300 wide gives 0, raised to 1 so that a
    // docked panel never has zero width.
    return std::max<std::uint32_t>(saturating_sub(work.width, DOCK_PARTNER_MIN_WIDTH), 1);
}

// The panel, its visible frame and the work area of the monitor nearest the frame's centre.
std::optional<PanelPlace> find_panel_place(Windows& windows, Displays& displays)
{
    auto const panel = find_panel_window(windows);
    if (!panel)
        return std::nullopt;
    auto const facts = windows.facts(*panel);
    auto const frame = facts ? window_frame_rect(*facts) : std::nullopt;
    if (!frame)
        return std::nullopt;
    auto const monitors = displays.monitors();
    // The centre decides for a frame that spans two monitors: x 1800 and width 400 give 2000,
    // which lies on a second monitor starting at 1920. The sums are 64-bit so that large
    // coordinates cannot overflow.
    auto const monitor = nearest_monitor(monitors, std::int64_t { frame->x } + frame->width / 2,
                                         std::int64_t { frame->y } + frame->height / 2);
    if (!monitor)
        return std::nullopt;
    auto const work = monitor_work_area(monitor->rect, displays.work_area());
    // std::clamp requires its upper bound not to be below the lower one, hence the inner max for a
    // work area of zero width.
    auto const least = std::clamp<std::uint32_t>(facts->least_frame_width.value_or(1), 1,
                                                 std::max<std::uint32_t>(work.width, 1));
    return PanelPlace { *panel, *frame, work, least };
}

// The docked panel's width for `wanted`: within what leaves the partner its share, and never below the
// panel's own least width, which wins over that share (the window would not take less anyway).
std::uint32_t docked_width_for(PanelPlace const& place, std::uint32_t wanted)
{
    // With a work area 1000 wide and 900 wanted, the limit gives 680; a least width of 700 raises
    // that to 700 and leaves the partner 300.
    return std::max(std::min(std::max<std::uint32_t>(wanted, 1), dock_limit(place.work)), place.least_width);
}

std::int32_t offset(std::int32_t base, std::uint32_t by)
{
    // Adding in 64 bits keeps negative bases right, as on a monitor left of the primary one: -1920
    // plus 480 is -1440.
    return static_cast<std::int32_t>(std::int64_t { base } + by);
}

} // namespace

bool dock_side_is_left(std::string_view side)
{
    // The size test must come first: std::equal reads as many characters of "left" as side has,
    // and a longer text would run past its end.
    return side.size() == 4 && std::equal(side.begin(), side.end(), "left", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

std::optional<DockPayload> dock_panel(Windows& windows, Displays& displays, std::string_view side,
                                      std::optional<std::uint32_t> width)
{
    auto const place = find_panel_place(windows, displays);
    if (!place)
        return std::nullopt;
    Rect const& work = place->work;
    bool const left = dock_side_is_left(side);

    // Absent and 0 both mean a quarter: 480 of a work area 1920 wide.
    auto const requested = docked_width_for(*place, width.value_or(0) != 0 ? *width : work.width / 4);
    Rect const first { left ? work.x : offset(work.x, saturating_sub(work.width, requested)), work.y,
                       requested, work.height };
    place_window_frame(windows, place->panel, first);

    // A panel that refuses the width (its own minimum size) keeps the width it took, and the
    // partner gets what is left.
    Rect actual = first;
    // If the panel can no longer be measured, the requested rectangle stands and no second
    // placement follows.
    if (windows.facts(place->panel)) {
        if (auto const frame = window_frame_rect(windows, place->panel))
            actual = *frame;
    }
    auto const docked_width = docked_width_for(*place, actual.width);
    auto const rest_width = saturating_sub(work.width, docked_width);
    // On the right side a changed width also moves the left edge: a panel that took 600 instead of
    // 480 in a 1920 area from 0 must start at 1320, not 1440, to end at the area's edge.
    auto const panel_x = left ? work.x : offset(work.x, rest_width);
    auto const partner_x = left ? offset(work.x, docked_width) : work.x;
    Rect const docked { panel_x, work.y, docked_width, work.height };
    // Skipped when the window took the first rectangle exactly, which saves a second move.
    if (actual != docked)
        place_window_frame(windows, place->panel, docked);
    return DockPayload { docked, Rect { partner_x, work.y, rest_width, work.height } };
}

std::optional<Rect> dock_fill(Windows& windows, Displays& displays, WindowId window, std::string_view side)
{
    auto const place = find_panel_place(windows, displays);
    if (!place)
        return std::nullopt;
    Rect const& work = place->work;
    // Uses the panel's present width, not the one asked for at docking, so a panel resized since
    // then gets a matching gap. A left panel of 480 in a 1920 area from 0 puts the window at 480,
    // 1440 wide.
    auto const panel_width = docked_width_for(*place, place->frame.width);
    auto const rest_width = saturating_sub(work.width, panel_width);
    Rect const target { dock_side_is_left(side) ? offset(work.x, panel_width) : work.x, work.y, rest_width,
                        work.height };
    if (!place_window_frame(windows, window, target))
        return std::nullopt;
    return target;
}

bool dock_is_intact(Windows& windows, Displays& displays, std::string_view side)
{
    auto const place = find_panel_place(windows, displays);
    if (!place)
        return true;
    Rect const& frame = place->frame;
    Rect const& work = place->work;
    auto const near = [](std::int64_t a, std::int64_t b) { return std::abs(a - b) <= DOCK_TOLERANCE; };
    // The right side compares right edges: a frame at 1440 with width 477 ends at 1917, 3 short of
    // 1920, and still counts as docked.
    bool const edge = dock_side_is_left(side) ? near(frame.x, work.x)
                                              : near(std::int64_t { frame.x } + frame.width,
                                                     std::int64_t { work.x } + work.width);
    return edge && near(frame.y, work.y) && near(frame.height, work.height);
}

void flash_monitor(Overlay& overlay, Displays& displays, std::optional<std::uint64_t> monitor_index)
{
    auto const monitors = list_displays(displays);
    std::optional<Rect> box;
    std::optional<std::string> text;
    // With two monitors, index 2 fails this test; box and text then stay empty, and the update
    // sent below carries no outline.
    if (monitor_index && *monitor_index < monitors.size()) {
        auto const& monitor = monitors[*monitor_index];
        box = Rect { monitor.x, monitor.y, monitor.width, monitor.height };
        text = "Screen";
    }
    if (auto update = overlay.make_update(OverlayKind::app_boundary, box, std::move(text), std::nullopt, {}))
        (void)overlay.emit_update(std::move(*update));
}

std::string dock_payload_json(DockPayload const& payload)
{
    std::string out = R"({"panel":)";
    write_rect(out, payload.panel);
    out += R"(,"partner":)";
    write_rect(out, payload.partner);
    out += '}';
    return out;
}

} // namespace korivane
