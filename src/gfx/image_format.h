#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korivane {

enum class ImageFormat { png, jpeg, bmp };

// The format announced by the first bytes of an encoded picture; none when they match no format we
// decode. Only the signature is looked at: the rest may still be damaged.
std::optional<ImageFormat> image_format_of(std::span<std::uint8_t const> bytes);

} // namespace korivane
