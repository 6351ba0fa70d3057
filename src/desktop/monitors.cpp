#include "desktop/monitors.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "desktop/geometry.h"
#include "desktop/text.h"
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
        if (e.right <= e.left || e.bottom <= e.top)
            continue;
        // Distance from the point to the nearest pixel of the monitor (0 inside it).
        auto const dx = x < e.left ? e.left - x : (x >= e.right ? x - (e.right - 1) : 0);
        auto const dy = y < e.top ? e.top - y : (y >= e.bottom ? y - (e.bottom - 1) : 0);
        auto const distance = dx * dx + dy * dy;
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
    return std::clamp(static_cast<float>(monitor->dpi / 96.0), 0.5f, 4.0f);
}

std::optional<std::uint32_t> parse_display_number(std::string_view device_name)
{
    auto const at = device_name.rfind("DISPLAY");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto digits = device_name.substr(at + 7);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t number = 0;
    auto const [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::vector<DisplayInfo> list_displays(Displays& displays)
{
    std::vector<DisplayInfo> list;
    for (auto const& monitor : displays.monitors()) {
        DisplayInfo info;
        info.index = list.size();
        info.primary = monitor.primary;
        info.x = monitor.rect.x;
        info.y = monitor.rect.y;
        info.width = monitor.rect.width;
        info.height = monitor.rect.height;
        info.display_number =
            parse_display_number(monitor.device_name).value_or(static_cast<std::uint32_t>(info.index + 1));
        // The model name the monitor reports; a monitor that reports none is known by the display
        // server's name for it.
        auto friendly =
            monitor.friendly_name ? std::string(unicode::trim(*monitor.friendly_name)) : std::string {};
        if (!friendly.empty())
            info.name = std::move(friendly);
        else if (!monitor.device_name.empty())
            info.name = monitor.device_name;
        list.push_back(std::move(info));
    }
    return list;
}

Rect monitor_work_area(Rect const& monitor, std::optional<Rect> const& desktop_work_area)
{
    if (!desktop_work_area)
        return monitor;
    return intersect(monitor, *desktop_work_area).value_or(monitor);
}

} // namespace korivane
