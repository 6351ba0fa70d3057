#pragma once

#include <cstdint>
#include <span>

#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// A PNG, JPEG or BMP picture, told apart by its signature, as 8-bit RGBA. Fails with "no image data"
// for empty input, "unsupported image format" for any other signature, or with the decoder's error;
// to the callers any failure means "not a picture we can use".
Result<RgbaFrame> decode_image(std::span<std::uint8_t const> bytes);

} // namespace korivane
