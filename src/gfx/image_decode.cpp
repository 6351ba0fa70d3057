/*
 * Picks the decoder by the signature in the first bytes and passes its result, picture or error,
 * straight back to the caller.
 */
#include "gfx/image_decode.h"

#include "gfx/bmp.h"
#include "gfx/image_format.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"

namespace korivane {

Result<RgbaFrame> decode_image(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return fail("no image data");
    auto const format = image_format_of(bytes);
    if (!format)
        return fail("unsupported image format");
    switch (*format) {
    case ImageFormat::png:
        return decode_png(bytes);
    case ImageFormat::jpeg:
        return decode_jpeg(bytes);
    case ImageFormat::bmp:
        return decode_bmp(bytes);
    }
    // Each enumerator returns above; this covers a value outside the enumeration.
    return fail("unsupported image format");
}

} // namespace korivane
