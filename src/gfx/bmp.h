#pragma once

#include <cstdint>
#include <span>

#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// A Windows bitmap (1 to 32 bits per pixel, uncompressed or with bit fields) as 8-bit RGBA. Pictures
// without alpha come back opaque; a 32-bit picture keeps its fourth byte as alpha unless that byte is
// zero everywhere, as in files whose writers leave it unused. Anything that does not start like a
// bitmap is refused, as is a size beyond MAX_DECODED_PIXELS.
Result<RgbaFrame> decode_bmp(std::span<std::uint8_t const> bytes);

} // namespace korivane
