/*
 * Rectangle arithmetic that widens each Rect to 64-bit edges, compares or combines those, and
 * saturates the values when a new Rect is built from them. Right and bottom edges are exclusive,
 * so neighbours that merely touch share no pixel. The functions keep no state; centre_of and the
 * two divisions work without edges.
 */
#include "gfx/geometry.h"

#include <algorithm>
#include <limits>

namespace korivane {

namespace {

std::int32_t clamp_coordinate(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t clamp_extent(std::int64_t v)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

Rect rect_from_edges(Edges const& e)
{
    return { clamp_coordinate(e.left), clamp_coordinate(e.top), clamp_extent(e.right - e.left),
             clamp_extent(e.bottom - e.top) };
}

bool overlaps(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    return ea.left < eb.right && eb.left < ea.right && ea.top < eb.bottom && eb.top < ea.bottom;
}

std::optional<Rect> intersect(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    Edges const common { std::max(ea.left, eb.left), std::max(ea.top, eb.top), std::min(ea.right, eb.right),
                         std::min(ea.bottom, eb.bottom) };
    // Touching spans such as [0, 10) and [10, 20) give an extent of 0, separated ones a negative
    // extent.
    if (common.right - common.left < 1 || common.bottom - common.top < 1)
        return std::nullopt;
    return rect_from_edges(common);
}

std::optional<Rect> bounding_rect(std::span<Rect const> rects)
{
    std::optional<Edges> all;
    for (auto const& r : rects) {
        // The position of an empty rectangle must not stretch the result.
        if (r.width == 0 || r.height == 0)
            continue;
        auto const e = edges_of(r);
        if (!all)
            all = e;
        else
            all = Edges { std::min(all->left, e.left), std::min(all->top, e.top),
                          std::max(all->right, e.right), std::max(all->bottom, e.bottom) };
    }
    if (!all)
        return std::nullopt;
    return rect_from_edges(*all);
}

Point centre_of(Rect const& r)
{
    return { std::int64_t { r.x } + static_cast<std::int32_t>(r.width) / 2,
             std::int64_t { r.y } + static_cast<std::int32_t>(r.height) / 2 };
}

std::int64_t floor_div(std::int64_t value, std::int64_t by)
{
    // C++ division truncates toward zero, so a negative value is divided by its magnitude, rounded
    // up: -7 by 2 gives -((7 + 1) / 2) = -4, not -3.
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

std::int64_t ceil_div(std::int64_t value, std::int64_t by)
{
    // Negating before and after turns floor into ceiling: 7 by 2 is -floor_div(-7, 2) = 4.
    return -floor_div(-value, by);
}

bool contains(Rect const& r, Point p)
{
    auto const e = edges_of(r);
    return e.left <= p.x && p.x < e.right && e.top <= p.y && p.y < e.bottom;
}

std::int64_t overlap_area(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    // Each side is floored at 0 on its own; gaps of -3 and -4 would otherwise multiply to an area
    // of 12.
    auto const w = std::max<std::int64_t>(0, std::min(ea.right, eb.right) - std::max(ea.left, eb.left));
    auto const h = std::max<std::int64_t>(0, std::min(ea.bottom, eb.bottom) - std::max(ea.top, eb.top));
    return w * h;
}

} // namespace korivane
