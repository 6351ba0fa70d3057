#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korivane {

// An 8-bit grey picture, rows from the top, one byte per pixel.
struct GreyFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t offset_of(std::uint32_t x, std::uint32_t y) const
    {
        return std::size_t { y } * width + x;
    }
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const
    {
        return pixels[offset_of(x, y)];
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t level)
    {
        pixels[offset_of(x, y)] = level;
    }

    bool operator==(GreyFrame const&) const = default;
};

} // namespace korivane
