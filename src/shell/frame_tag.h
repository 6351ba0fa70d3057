#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace korivane {

// Every frame the overlay page draws names, in the top row of its view, the update it was drawn for
// (ui/src/overlay/frame_tag.ts): the update's 24-bit serial, two bits a pixel in the opacity (1 to 4
// of 255) of twelve black pixels. The shell reads the name back from each frame the web view hands
// over.

inline constexpr int FRAME_TAG_PIXELS = 12;

// The name in a frame's tag pixels, given their opacities left to right; none when any of them holds
// no part of a name (a frame the page has not named yet).
std::optional<std::uint32_t> read_frame_tag(std::array<std::uint8_t, FRAME_TAG_PIXELS> const& alphas);

} // namespace korivane
