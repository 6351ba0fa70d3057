/*
 * Converts between bytes and Base64 text in two forms, standard with padding and URL-safe without.
 * The public functions only choose the libsodium variant; encode and decode do the work for both.
 */
#include "util/base64.h"

#include <sodium.h>

namespace korivane {
namespace {

std::string encode(std::span<std::uint8_t const> bytes, int variant)
{
    // The length includes the terminating NUL that libsodium writes.
    std::size_t const length = sodium_base64_encoded_len(bytes.size(), variant);
    std::string out(length, '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    // Drops the NUL. The length is at least 1 even for empty input, so the subtraction cannot
    // wrap.
    out.resize(length - 1);
    return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text, int variant)
{
    // Four characters carry three bytes; the extra 3 covers an unpadded tail. Six characters
    // reserve 1 * 3 + 3 = 6 bytes and decode to 4.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    char const* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early at a foreign
    // character, so the end must also be compared with the text's end. The null argument names no
    // characters to skip, which makes white space an error.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          variant) != 0 ||
        end != text.data() + text.size()) {
        std::size_t const at = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return fail("invalid Base64 text at offset {}", at);
    }
    out.resize(written);
    return out;
}

std::span<std::uint8_t const> as_bytes(std::string_view text)
{
    // The span borrows the text's memory and must not outlive it.
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

} // namespace

std::string base64_encode(std::span<std::uint8_t const> bytes)
{
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64_encode(std::string_view bytes)
{
    return base64_encode(as_bytes(bytes));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode_unpadded(std::span<std::uint8_t const> bytes)
{
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64url_encode_unpadded(std::string_view bytes)
{
    return base64url_encode_unpadded(as_bytes(bytes));
}

Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text)
{
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

} // namespace korivane
