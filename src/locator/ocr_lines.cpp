#include "locator/ocr_lines.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korivane {

namespace {

// A position of the crop on the frame's 0-1000 grid, halves rounded away from zero. A position that
// is not a number (an edge at 0 with a scale of 0) saturates to 0, like any other out-of-range one,
// instead of reaching lround, which has no defined answer for it.
long grid_position(std::int64_t value, double scale, std::uint32_t origin, std::uint32_t frame_extent)
{
    double const position =
        (static_cast<double>(std::max<std::int64_t>(value, 0)) / scale + origin) / frame_extent * 1000.0;
    if (std::isnan(position))
        return 0;
    return std::lround(std::clamp(position, 0.0, 1000.0));
}

} // namespace

std::vector<std::string> format_ocr_lines(std::span<OcrEntry const> entries, double scale,
                                          std::uint32_t origin_x, std::uint32_t origin_y,
                                          std::uint32_t frame_width, std::uint32_t frame_height)
{
    std::vector<std::string> lines;
    for (auto const& entry : entries) {
        if (!(entry.weight >= OCR_LINE_WEIGHT))
            continue;
        std::int64_t const left = entry.box.x;
        std::int64_t const top = entry.box.y;
        std::int64_t const right = left + entry.box.width;
        std::int64_t const bottom = top + entry.box.height;
        if (frame_width == 0 || frame_height == 0) {
            lines.push_back(fmt::format("[{},{},{},{}] {}", left, top, right, bottom, entry.text));
            continue;
        }
        lines.push_back(fmt::format("[{},{},{},{}] {}", grid_position(left, scale, origin_x, frame_width),
                                    grid_position(top, scale, origin_y, frame_height),
                                    grid_position(right, scale, origin_x, frame_width),
                                    grid_position(bottom, scale, origin_y, frame_height), entry.text));
    }
    return lines;
}

} // namespace korivane
