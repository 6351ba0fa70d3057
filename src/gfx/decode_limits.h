#pragma once

#include <cstdint>

#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// Pictures come from outside (packs, model replies), and a header may claim any size. 2^28 pixels
// (1 GiB as RGBA, about 130 full-HD screens) is far beyond any picture we have a use for, yet small
// enough that the byte count cannot overflow.
inline constexpr std::uint64_t MAX_DECODED_PIXELS = std::uint64_t { 1 } << 28;

// The frame a decoder fills, allocated only after the size claimed by the header has been checked:
// fails with "image has no pixels", "image too large: {w}×{h} pixels" or "out of memory for a {w}×{h}
// image" instead of overflowing or throwing.
Result<RgbaFrame> allocate_decoded_frame(std::uint64_t width, std::uint64_t height);

} // namespace korivane
