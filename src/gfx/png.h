#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// An 8-bit RGB PNG of the frame (alpha is dropped, not blended), compressed for speed rather than
// size, with libpng choosing the row filter row by row.
Result<std::vector<std::uint8_t>> encode_png_rgb(RgbaFrame const& frame);
// The same as 8-bit RGBA, alpha kept as it is.
Result<std::vector<std::uint8_t>> encode_png_rgba(RgbaFrame const& frame);

// Any PNG (palette, grey, grey with alpha, transparency chunk, 16-bit, interlaced) as 8-bit RGBA.
// Samples are taken as stored: no gamma or colour-profile correction, and 16-bit samples keep their
// high byte. A truncated or damaged file is an error, as is a size beyond MAX_DECODED_PIXELS.
Result<RgbaFrame> decode_png(std::span<std::uint8_t const> bytes);

} // namespace korivane
