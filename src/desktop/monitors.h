#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"
#include "platform/displays.h"
#include "util/json/json.h"

namespace korivane {

// One entry of the display list the panel shows.
struct DisplayInfo {
    std::uint64_t index = 0;
    bool primary = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t display_number = 0;
    std::optional<std::string> name;

    bool operator==(DisplayInfo const&) const = default;
};

constexpr auto json_record(json::Tag<DisplayInfo>)
{
    return json::record("DisplayInfo", json::required("index", &DisplayInfo::index),
                        json::required("primary", &DisplayInfo::primary),
                        json::required("x", &DisplayInfo::x), json::required("y", &DisplayInfo::y),
                        json::required("width", &DisplayInfo::width),
                        json::required("height", &DisplayInfo::height),
                        json::required("display_number", &DisplayInfo::display_number),
                        json::field("name", &DisplayInfo::name));
}

// The monitors' rectangles in the display server's order.
std::vector<Rect> list_monitor_rects(Displays& displays);

// The bounding box of the monitors that `r` overlaps; the nearest monitor's rectangle when it overlaps
// none; `r` itself when there is no monitor at all.
Rect monitors_union_for_rect(Displays& displays, Rect const& r);

// The DPI scale of the monitor nearest to the centre of `r`: its DPI / 96, kept within 0.5 .. 4.0;
// 1.0 when there is no monitor or its DPI is unknown.
float monitor_scale_at(Displays& displays, Rect const& r);

// The display list (the body of the command that lists monitors).
std::vector<DisplayInfo> list_displays(Displays& displays);

// The monitor that holds the point, else the one closest to it; none without monitors.
std::optional<MonitorRecord> nearest_monitor(std::span<MonitorRecord const> monitors, std::int64_t x,
                                             std::int64_t y);

// The part of a monitor that the desktop's work area covers; the whole monitor when there is no work
// area or it misses the monitor.
Rect monitor_work_area(Rect const& monitor, std::optional<Rect> const& desktop_work_area);

} // namespace korivane
