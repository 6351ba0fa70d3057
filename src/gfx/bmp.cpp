#include "gfx/bmp.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <stb_image.h>

#include "gfx/decode_limits.h"
#include "gfx/image_format.h"

namespace korivane {
namespace {

struct StbPixelsDeleter {
    void operator()(stbi_uc* pixels) const noexcept { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbPixelsDeleter>;

// stb_image keeps the reason for its last failure per thread.
char const* stb_failure()
{
    char const* reason = stbi_failure_reason();
    return reason ? reason : "unknown error";
}

std::uint32_t little_endian(std::span<std::uint8_t const> bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

// stb_image reads past the end of a bitmap cut short as zeros and reports success, so the rows are
// looked for here. stb_image reads no compressed bitmaps: every row is there in full, padded to four
// bytes, from the offset the file header gives. Called once stbi_info has accepted the header.
bool holds_every_row(std::span<std::uint8_t const> bytes, std::uint64_t width, std::uint64_t height)
{
    constexpr std::size_t pixels_offset_at = 10;
    constexpr std::size_t header_size_at = 14;
    if (bytes.size() < 30)
        return false;
    std::uint64_t const pixels_at = little_endian(bytes, pixels_offset_at, 4);
    // The old OS/2 header has 16-bit sides, which moves the bit count forward.
    bool const os2_header = little_endian(bytes, header_size_at, 4) == 12;
    std::uint64_t const bits_per_pixel = little_endian(bytes, os2_header ? 24 : 28, 2);
    std::uint64_t const row_bytes = (width * bits_per_pixel + 31) / 32 * 4;
    return pixels_at + row_bytes * height <= bytes.size();
}

} // namespace

Result<RgbaFrame> decode_bmp(std::span<std::uint8_t const> bytes)
{
    // stb_image reads many formats; it is trusted here with bitmaps only.
    if (image_format_of(bytes) != ImageFormat::bmp)
        return fail("not a BMP image");
    if (bytes.size() > std::size_t { std::numeric_limits<int>::max() })
        return fail("BMP data too large: {} bytes", bytes.size());
    int const size = static_cast<int>(bytes.size());

    int width = 0;
    int height = 0;
    int channels = 0;
    // The header alone first, so that the claimed size is checked before stb_image allocates for it.
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels))
        return fail("corrupt BMP: {}", stb_failure());
    auto frame =
        TRY(allocate_decoded_frame(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
    if (!holds_every_row(bytes, frame.width, frame.height))
        return fail("truncated BMP");

    StbPixels const pixels { stbi_load_from_memory(bytes.data(), size, &width, &height, &channels,
                                                   STBI_rgb_alpha) };
    if (!pixels)
        return fail("corrupt BMP: {}", stb_failure());
    if (static_cast<std::uint32_t>(width) != frame.width ||
        static_cast<std::uint32_t>(height) != frame.height)
        return fail("corrupt BMP: size changed while decoding");
    std::copy_n(pixels.get(), frame.pixels.size(), frame.pixels.begin());
    return frame;
}

} // namespace korivane
