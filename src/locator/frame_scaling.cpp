/*
 * Moves rectangles to a new origin and stretches them by one ratio per axis. scale_rects_to_frame
 * does the arithmetic in 32-bit floats and hands each rounded result to saturate, which turns it
 * back into an integer.
 */
#include "locator/frame_scaling.h"

#include <cmath>
#include <limits>

namespace korivane {

namespace {

template<typename Int>
Int saturate(float value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The bounds as floats: the upper one rounds up to 2^31 (2^32), which no Int holds, so the
    // comparison is >= and the limit itself is returned.
    if (value <= static_cast<float>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<float>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

} // namespace

std::vector<Rect> scale_rects_to_frame(std::span<Rect const> rects, std::int32_t origin_x,
                                       std::int32_t origin_y, std::uint32_t source_width,
                                       std::uint32_t source_height, std::uint32_t target_width,
                                       std::uint32_t target_height)
{
    if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0)
        return { rects.begin(), rects.end() };

    float const rx = static_cast<float>(target_width) / static_cast<float>(source_width);
    float const ry = static_cast<float>(target_height) / static_cast<float>(source_height);
    std::vector<Rect> scaled;
    scaled.reserve(rects.size());
    for (auto const& rect : rects) {
        // Widened to 64 bits first, as a large x minus a negative origin can exceed 32 bits.
        float const dx = static_cast<float>(std::int64_t { rect.x } - origin_x);
        float const dy = static_cast<float>(std::int64_t { rect.y } - origin_y);
        // At half scale, x 150 with origin 100 gives 50 * 0.5 = 25. Position and size round
        // separately, so the scaled right edge can differ by a pixel from the rounded original
        // edge.
        scaled.push_back({ saturate<std::int32_t>(std::round(dx * rx)),
                           saturate<std::int32_t>(std::round(dy * ry)),
                           saturate<std::uint32_t>(std::round(static_cast<float>(rect.width) * rx)),
                           saturate<std::uint32_t>(std::round(static_cast<float>(rect.height) * ry)) });
    }
    return scaled;
}

} // namespace korivane
