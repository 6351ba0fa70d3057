#include "gfx/image_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include <stb_image.h>

namespace korivane {
namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// Start of image followed by the first byte of the next marker.
constexpr std::array<std::uint8_t, 3> JPEG_SIGNATURE { 0xFF, 0xD8, 0xFF };
constexpr std::array<std::uint8_t, 2> BMP_SIGNATURE { 'B', 'M' };

bool starts_with(std::span<std::uint8_t const> bytes, std::span<std::uint8_t const> signature)
{
    return bytes.size() >= signature.size() && std::ranges::equal(bytes.first(signature.size()), signature);
}

} // namespace

std::optional<ImageFormat> image_format_of(std::span<std::uint8_t const> bytes)
{
    if (starts_with(bytes, PNG_SIGNATURE))
        return ImageFormat::png;
    if (starts_with(bytes, JPEG_SIGNATURE))
        return ImageFormat::jpeg;
    if (starts_with(bytes, BMP_SIGNATURE))
        return ImageFormat::bmp;
    return std::nullopt;
}

std::optional<ClaimedImageSize> claimed_image_size(std::span<std::uint8_t const> bytes)
{
    // stb_image reads more formats than we decode; only ours are asked about.
    if (!image_format_of(bytes) || bytes.size() > std::size_t { std::numeric_limits<int>::max() })
        return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
        return std::nullopt;
    // A bitmap stored top-down claims a negative height.
    auto const magnitude = [](int side) {
        return static_cast<std::uint32_t>(std::abs(std::int64_t { side }));
    };
    return ClaimedImageSize { magnitude(width), magnitude(height) };
}

} // namespace korivane
