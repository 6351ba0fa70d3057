#pragma once

#include <cstdint>

namespace korivane {

// A rectangle in physical pixels of the virtual desktop: the origin is the primary monitor's top-left
// corner, so monitors to the left or above have negative coordinates.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(Rect const&) const = default;
};

} // namespace korivane
