/*
 * Copies a rectangle out of a frame into a new, tightly packed one. Both public overloads hand
 * their frame to the same template with its bytes per pixel, 4 for RGBA and 1 for grey; it clips
 * the rectangle to the frame, then copies row by row.
 */
#include "gfx/crop.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace korivane {
namespace {

// Works for both frame types: they differ only in the bytes per pixel.
template<typename Frame>
Frame crop_rows(Frame const& frame, std::size_t bytes_per_pixel, std::uint32_t left, std::uint32_t top,
                std::uint32_t width, std::uint32_t height)
{
    // In 64 bits, so that left + width cannot wrap around.
    std::uint64_t const right = std::min<std::uint64_t>(std::uint64_t { left } + width, frame.width);
    std::uint64_t const bottom = std::min<std::uint64_t>(std::uint64_t { top } + height, frame.height);
    // Must come before the subtractions below, which would wrap in unsigned arithmetic when the
    // corner lies past the frame; a zero width or height ends here too.
    if (left >= right || top >= bottom)
        return Frame {};

    // In a frame 100 wide, left 90 and width 20 give right = 100 and a cropped width of 10.
    Frame cropped { static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top), {} };
    std::size_t const row_bytes = std::size_t { cropped.width } * bytes_per_pixel;
    std::size_t const stride = std::size_t { frame.width } * bytes_per_pixel;
    cropped.pixels.resize(row_bytes * cropped.height);
    std::uint8_t const* from = frame.pixels.data() + std::size_t { top } * stride + left * bytes_per_pixel;
    std::uint8_t* to = cropped.pixels.data();
    for (std::uint32_t y = 0; y < cropped.height; ++y, from += stride, to += row_bytes)
        std::memcpy(to, from, row_bytes);
    return cropped;
}

} // namespace

RgbaFrame crop(RgbaFrame const& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height)
{
    return crop_rows(frame, 4, left, top, width, height);
}

GreyFrame crop(GreyFrame const& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height)
{
    return crop_rows(frame, 1, left, top, width, height);
}

} // namespace korivane
