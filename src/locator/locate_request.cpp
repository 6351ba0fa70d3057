#include "locator/locate_request.h"

#include <limits>

namespace korivane {

namespace {

// Products of two 32-bit sizes and a 33-bit difference need more than 64 bits.
__extension__ typedef __int128 Wide;

// numerator / denominator to the nearest integer, halves away from zero; the denominator is positive.
// Exact: a float product lands one pixel off where the true quotient is a half.
Wide divide_rounded(Wide numerator, Wide denominator)
{
    Wide quotient = numerator / denominator;
    Wide const remainder = numerator % denominator;
    Wide const twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    if (twice >= denominator)
        quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

template<typename Int>
Int saturate(Wide value)
{
    if (value <= Wide { std::numeric_limits<Int>::min() })
        return std::numeric_limits<Int>::min();
    if (value >= Wide { std::numeric_limits<Int>::max() })
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

} // namespace

LocateRequest clone_locate_request(LocateRequest const& request)
{
    LocateRequest copy = request;
    if (copy.a11y_budget_ms == 0)
        copy.a11y_budget_ms = DEFAULT_A11Y_BUDGET_MS;
    return copy;
}

Rect screen_to_frame_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height)
{
    if (frame.width == 0 || frame.height == 0 || image_width == 0 || image_height == 0)
        return rect;
    return { saturate<std::int32_t>(divide_rounded((Wide { rect.x } - frame.x) * image_width, frame.width)),
             saturate<std::int32_t>(divide_rounded((Wide { rect.y } - frame.y) * image_height, frame.height)),
             saturate<std::uint32_t>(divide_rounded(Wide { rect.width } * image_width, frame.width)),
             saturate<std::uint32_t>(divide_rounded(Wide { rect.height } * image_height, frame.height)) };
}

Rect frame_to_screen_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height)
{
    // With any size zero the scale is 1 both ways.
    bool const scaled = frame.width != 0 && frame.height != 0 && image_width != 0 && image_height != 0;
    Wide const across = scaled ? frame.width : 1;
    Wide const down = scaled ? frame.height : 1;
    Wide const image_across = scaled ? image_width : 1;
    Wide const image_down = scaled ? image_height : 1;
    return { saturate<std::int32_t>(frame.x + divide_rounded(Wide { rect.x } * across, image_across)),
             saturate<std::int32_t>(frame.y + divide_rounded(Wide { rect.y } * down, image_down)),
             saturate<std::uint32_t>(divide_rounded(Wide { rect.width } * across, image_across)),
             saturate<std::uint32_t>(divide_rounded(Wide { rect.height } * down, image_down)) };
}

bool centre_in_any(Rect const& rect, std::vector<Rect> const& boxes)
{
    Point const centre = centre_of(rect);
    for (auto const& box : boxes)
        if (contains(box, centre))
            return true;
    return false;
}

} // namespace korivane
