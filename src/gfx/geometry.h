#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace korivane {

// A rectangle in physical pixels of the virtual desktop, whose origin may put x and y below zero.
// Formatted with fmt it gives its diagnostic text: Rect { x: -8, y: 0, width: 1936, height: 1048 }.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(Rect const&) const = default;
};

// A rectangle's edges in 64-bit arithmetic, so that x + width never overflows. Right and bottom are
// exclusive. Width and height are read as signed 32-bit values, as the platform's own rectangles are.
struct Edges {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

inline Edges edges_of(Rect const& r)
{
    return { r.x, r.y, std::int64_t { r.x } + static_cast<std::int32_t>(r.width),
             std::int64_t { r.y } + static_cast<std::int32_t>(r.height) };
}

// The rectangle between two pairs of edges; a negative extent is floored at 0.
Rect rect_from_edges(Edges const& e);

// True when the two rectangles share an area of at least one pixel; touching edges do not count.
bool overlaps(Rect const& a, Rect const& b);

// The common area of two rectangles, none when they do not overlap.
std::optional<Rect> intersect(Rect const& a, Rect const& b);

// The smallest rectangle holding every one of `rects` that has an area; none when none has.
std::optional<Rect> bounding_rect(std::span<Rect const> rects);

// The centre as the platform computes it: x + width / 2, the division truncating toward zero.
Point centre_of(Rect const& r);

bool contains(Rect const& r, Point p);

// Integer division rounding toward negative infinity (`by` > 0), and toward positive infinity.
std::int64_t floor_div(std::int64_t value, std::int64_t by);
std::int64_t ceil_div(std::int64_t value, std::int64_t by);

// The overlap area of two rectangles, 0 when they do not overlap.
std::int64_t overlap_area(Rect const& a, Rect const& b);

} // namespace korivane

template<>
struct fmt::formatter<korivane::Rect> : fmt::formatter<std::string_view> {
    auto format(korivane::Rect const& rect, fmt::format_context& ctx) const
    {
        return fmt::format_to(ctx.out(), "Rect {{ x: {}, y: {}, width: {}, height: {} }}", rect.x, rect.y,
                              rect.width, rect.height);
    }
};
