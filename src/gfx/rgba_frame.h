#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korivane {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(Rgba const&) const = default;
};

// The paint of masked and greyed pixels: an opaque light grey.
inline constexpr Rgba MASK_GREY { 220, 220, 220, 255 };
inline constexpr Rgba OPAQUE_BLACK { 0, 0, 0, 255 };

// An 8-bit RGBA picture, rows from the top, four bytes per pixel in the order R, G, B, A.
struct RgbaFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    static RgbaFrame filled(std::uint32_t width, std::uint32_t height, Rgba colour);

    std::size_t offset_of(std::uint32_t x, std::uint32_t y) const
    {
        return (std::size_t { y } * width + x) * 4;
    }
    Rgba at(std::uint32_t x, std::uint32_t y) const
    {
        auto const* p = &pixels[offset_of(x, y)];
        return { p[0], p[1], p[2], p[3] };
    }
    void set(std::uint32_t x, std::uint32_t y, Rgba colour)
    {
        auto* p = &pixels[offset_of(x, y)];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = colour.a;
    }

    bool operator==(RgbaFrame const&) const = default;
};

} // namespace korivane
