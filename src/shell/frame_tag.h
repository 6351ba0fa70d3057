#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gfx/geometry.h"

namespace korivane {

// Every frame the overlay page draws names, in the top row of its view, the place on the desktop it
// was drawn for (ui/src/overlay/frame_tag.ts): 24 bits of a hash of the place, two bits a pixel in the
// opacity (1 to 4 of 255) of twelve black pixels. The shell computes the same names for the places it
// puts the view over, and reads the name back from each frame the web view hands over.

inline constexpr int FRAME_TAG_PIXELS = 12;

// FNV-1a over x, y, width and height as 32-bit little-endian integers, folded to 24 bits.
std::uint32_t frame_tag(Rect const& place);

// The name in a frame's tag pixels, given their opacities left to right; none when any of them holds
// no part of a name (a frame the page has not named yet).
std::optional<std::uint32_t> read_frame_tag(std::array<std::uint8_t, FRAME_TAG_PIXELS> const& alphas);

} // namespace korivane
