#include "gfx/decode_limits.h"

#include <new>

namespace korivane {

Result<RgbaFrame> allocate_decoded_frame(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return fail("image has no pixels");
    // Each side is checked on its own first so that the product cannot wrap around.
    if (width > MAX_DECODED_PIXELS || height > MAX_DECODED_PIXELS || width * height > MAX_DECODED_PIXELS)
        return fail("image too large: {}×{} pixels", width, height);
    try {
        RgbaFrame frame { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {} };
        frame.pixels.resize(width * height * 4);
        return frame;
    } catch (std::bad_alloc const&) {
        return fail("out of memory for a {}×{} image", width, height);
    }
}

} // namespace korivane
