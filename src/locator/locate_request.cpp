/*
 * Maps rectangles between the screen and the pixels of a picture of a frame, tests a rectangle's
 * centre against a list of boxes, and copies a request with its budget resolved.
 */
#include "locator/locate_request.h"

#include <cmath>

#include "locator/frame_scaling.h"

namespace korivane {

LocateRequest clone_locate_request(LocateRequest const& request)
{
    LocateRequest copy = request;
    // A request that names 0 ms leaves here with 150, one that names 400 keeps it.
    if (copy.a11y_budget_ms == 0)
        copy.a11y_budget_ms = DEFAULT_A11Y_BUDGET_MS;
    return copy;
}

Rect screen_to_frame_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height)
{
    // The list scaler gets a list of one, so front() needs one result per input.
    return scale_rects_to_frame(std::span<Rect const>(&rect, 1), frame.x, frame.y, frame.width, frame.height,
                                image_width, image_height)
        .front();
}

Rect frame_to_screen_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height)
{
    double sx = 1.0;
    double sy = 1.0;
    if (frame.width != 0 && frame.height != 0 && image_width != 0 && image_height != 0) {
        // A frame 1000 wide in a picture 500 wide gives 2, so a picture x of 10 lands at frame.x +
        // 20.
        sx = static_cast<double>(frame.width) / image_width;
        sy = static_cast<double>(frame.height) / image_height;
    }
    // std::round rounds halves away from zero.
    return { saturate_cast<std::int32_t>(frame.x + std::round(rect.x * sx)),
             saturate_cast<std::int32_t>(frame.y + std::round(rect.y * sy)),
             saturate_cast<std::uint32_t>(std::round(rect.width * sx)),
             saturate_cast<std::uint32_t>(std::round(rect.height * sy)) };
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
