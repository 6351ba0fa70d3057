#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korivane {

enum class ImageFormat { png, jpeg, bmp };

// The format announced by the first bytes of an encoded picture; none when they match no format we
// decode. Only the signature is looked at: the rest may still be damaged.
std::optional<ImageFormat> image_format_of(std::span<std::uint8_t const> bytes);

struct ClaimedImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size a picture's header claims, read without decoding any pixel, so that outside pictures can
// be refused before their size is trusted; none when no header of a format we decode can be read.
std::optional<ClaimedImageSize> claimed_image_size(std::span<std::uint8_t const> bytes);

} // namespace korivane
