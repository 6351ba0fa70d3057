/*
 * Turns arbitrary bytes into valid UTF-8 and trims Unicode white space from both ends of text that
 * is already valid. The decoder walks forward and asks a validator about the sequence at its
 * position, then either copies that sequence or writes one replacement and skips the bad bytes.
 * The trimmer does not validate: it takes lengths from lead bytes and decodes without checks, so
 * raw bytes belong in the decoder first. It returns a view into its argument, which must outlive
 * the result.
 */
#include "util/utf8.h"

#include <cstdint>

namespace korivane {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at bytes[at], or 0 when it is ill-formed; in
// that case `subpart` is the length of the maximal ill-formed subpart to replace (at least 1).
std::size_t well_formed_length(std::string_view bytes, std::size_t at, std::size_t& subpart)
{
    // Plain char may be signed, so without the cast bytes from 0x80 up would compare as negative
    // numbers.
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t const lead = byte(at);
    subpart = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, 0xC0 and 0xC1 (which could only begin overlong forms) and 0xF5
        // upwards end here with a subpart of 1.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        std::uint8_t const b = byte(at + i);
        bool const fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits)
            return 0;
        // Grows only after a byte has fitted. E2 82 41 therefore stops with a subpart of 2, and
        // the 41 is read again as a character of its own.
        subpart = i + 1;
    }
    return length;
}

// Reads without bounds checks, so at + length must lie within the text. E3 80 80 gives 0x3 << 12 =
// 0x3000, the ideographic space.
std::uint32_t code_point_at(std::string_view text, std::size_t at, std::size_t length)
{
    auto const byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i])); };
    switch (length) {
    case 1:
        return byte(at);
    case 2:
        return ((byte(at) & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    case 3:
        return ((byte(at) & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    default:
        return ((byte(at) & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6)
            | (byte(at + 3) & 0x3F);
    }
}

bool is_white_space(std::uint32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680)
        return true;
    if ((c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F)
        return true;
    return c == 0x3000;
}

std::size_t sequence_length(std::uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        std::size_t const length = well_formed_length(bytes, at, subpart);
        if (length == 0) {
            text += REPLACEMENT;
            at += subpart;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    // Forwards over leading white space.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t const length = sequence_length(static_cast<std::uint8_t>(text[begin]));
        // The bounds test must come first, because code_point_at would otherwise read past the end
        // of a truncated sequence.
        if (begin + length > text.size() || !is_white_space(code_point_at(text, begin, length)))
            break;
        begin += length;
    }
    // Backwards over trailing white space: step back to the lead byte of the last character.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t lead = end - 1;
        // Stopping at begin keeps the scan off the part already trimmed; text of nothing but white
        // space ends as an empty view.
        while (lead > begin && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80)
            --lead;
        std::size_t const length = end - lead;
        if (length != sequence_length(static_cast<std::uint8_t>(text[lead]))
            || !is_white_space(code_point_at(text, lead, length)))
            break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

} // namespace korivane
