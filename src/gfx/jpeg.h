#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// A baseline JFIF JPEG of the frame's colour (alpha is dropped, not blended), Y/Cb/Cr without chroma
// subsampling, quantised with the standard tables scaled by the IJG quality rule. Quality 0 counts
// as 1 and anything above 100 as 100. An empty frame is an error.
Result<std::vector<std::uint8_t>> encode_jpeg_rgb(RgbaFrame const& frame, std::uint8_t quality);

// Any JPEG TurboJPEG reads (grey, subsampled, progressive) as opaque RGBA. Damage that libjpeg would
// paper over with a warning (a truncated file, stray bytes in the data) is an error too, as are
// CMYK pictures and sizes beyond MAX_DECODED_PIXELS.
Result<RgbaFrame> decode_jpeg(std::span<std::uint8_t const> bytes);

} // namespace korivane
