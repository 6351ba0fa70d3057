#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace korivane {

// Standard alphabet (RFC 4648 "+" and "/"), padded with "=".
std::string base64_encode(std::span<std::uint8_t const> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: no white space, correct padding, no stray bits; anything else is an error.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode_unpadded(std::span<std::uint8_t const> bytes);
std::string base64url_encode_unpadded(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text);

} // namespace korivane
