/*
 * Makes a picture of one colour, writing it pixel by pixel into a buffer of four bytes each.
 */
#include "gfx/rgba_frame.h"

namespace korivane {

RgbaFrame RgbaFrame::filled(std::uint32_t width, std::uint32_t height, Rgba colour)
{
    RgbaFrame frame { width, height, {} };
    // Widened first: in 32-bit arithmetic 65536 × 65536 would wrap to zero.
    std::size_t const count = std::size_t { width } * height;
    frame.pixels.resize(count * 4);
    auto* p = frame.pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = colour.a;
    }
    return frame;
}

} // namespace korivane
