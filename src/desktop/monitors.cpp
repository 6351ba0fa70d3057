/*
 * Answers questions about the attached monitors: which one is nearest a point, what box a
 * rectangle's monitors span, what scale applies, and what a display list should show. Functions
 * that take Displays call monitors() on each use and keep nothing between calls. nearest_monitor
 * works on a plain list and is the common fallback: the union and the scale both hand it the
 * centre of their rectangle.
 */
#include "desktop/monitors.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "desktop/display_info.h"
#include "gfx/geometry.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

std::vector<Rect> list_monitor_rects(Displays& displays)
{
    std::vector<Rect> rects;
    for (auto const& monitor : displays.monitors())
        rects.push_back(monitor.rect);
    return rects;
}

std::optional<MonitorRecord> nearest_monitor(std::span<MonitorRecord const> monitors, std::int64_t x,
                                             std::int64_t y)
{
    std::optional<MonitorRecord> best;
    auto best_distance = std::numeric_limits<std::int64_t>::max();
    for (auto const& monitor : monitors) {
        auto const e = edges_of(monitor.rect);
        // An empty monitor has no pixel to be near to, and right - 1 would fall left of its left
        // edge.
        if (e.right <= e.left || e.bottom <= e.top)
            continue;
        // Distance from the point to the nearest pixel of the monitor (0 inside it).
        auto const dx = x < e.left ? e.left - x : (x >= e.right ? x - (e.right - 1) : 0);
        auto const dy = y < e.top ? e.top - y : (y >= e.bottom ? y - (e.bottom - 1) : 0);
        // Squared distances order the same way as real ones, so no root is needed. The right and
        // bottom edges are exclusive: with left 0 and right 1920, x = 1919 gives dx 0 and x = 1920
        // gives dx 1.
        auto const distance = dx * dx + dy * dy;
        // The strict comparison lets the monitor listed first win a tie.
        if (distance < best_distance) {
            best_distance = distance;
            best = monitor;
        }
    }
    return best;
}

Rect monitors_union_for_rect(Displays& displays, Rect const& r)
{
    auto const monitors = displays.monitors();
    std::optional<Edges> bounds;
    for (auto const& monitor : monitors) {
        if (!overlaps(monitor.rect, r))
            continue;
        auto const e = edges_of(monitor.rect);
        if (!bounds) {
            // Starting from the first overlapping monitor, not from a zero box, keeps the origin
            // out of the union when the monitors lie away from it.
            bounds = e;
            continue;
        }
        bounds->left = std::min(bounds->left, e.left);
        bounds->top = std::min(bounds->top, e.top);
        bounds->right = std::max(bounds->right, e.right);
        bounds->bottom = std::max(bounds->bottom, e.bottom);
    }
    if (bounds)
        return rect_from_edges(*bounds);
    auto const centre = centre_of(r);
    if (auto const nearest = nearest_monitor(monitors, centre.x, centre.y))
        return nearest->rect;
    return r;
}

float monitor_scale_at(Displays& displays, Rect const& r)
{
    auto const centre = centre_of(r);
    auto const monitor = nearest_monitor(displays.monitors(), centre.x, centre.y);
    if (!monitor || !(monitor->dpi > 0))
        return 1.0f;
    // 144 DPI gives 1.5, while 480 DPI would give 5.0 and is held at 4.0.
    return std::clamp(static_cast<float>(monitor->dpi / 96.0), 0.5f, 4.0f);
}

std::vector<DisplayInfo> list_displays(Displays& displays)
{
    auto const monitors = displays.monitors();
    // The model name each monitor reports, by device name. The display server's own name for the
    // monitor (a connector name such as "DP-1") is no name a user knows the monitor by; without a
    // model name the panel shows the display number alone.
    std::map<std::string, std::string> friendly_names;
    for (auto const& monitor : monitors) {
        if (!monitor.friendly_name)
            continue;
        auto const friendly = unicode::trim(*monitor.friendly_name);
        // Blank names are left out of the map, and so are monitors without a device name, which
        // would all share one key.
        if (!friendly.empty() && !monitor.device_name.empty())
            friendly_names[monitor.device_name] = std::string(friendly);
    }
    return display_info_from_monitor(monitors, friendly_names);
}

Rect monitor_work_area(Rect const& monitor, std::optional<Rect> const& desktop_work_area)
{
    if (!desktop_work_area)
        return monitor;
    return intersect(monitor, *desktop_work_area).value_or(monitor);
}

} // namespace korivane
