/*
 * Trims, cuts, counts and lower-cases text using ICU. Most helpers decode the bytes into code
 * points, pick a range and encode it again, so a cut cannot land inside a character and the result
 * is well formed even where the input was not. The ASCII helpers work on bytes instead and leave
 * malformed input as it is.
 */
#include "desktop/text.h"

#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace korivane {

namespace {

// Decodes the text into code points, malformed sequences becoming U+FFFD.
std::vector<UChar32> code_points(std::string_view text)
{
    std::vector<UChar32> points;
    auto const* s = reinterpret_cast<std::uint8_t const*>(text.data());
    auto const length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past at least one byte even on malformed input, so the loop ends; it
        // reports such a sequence as a negative c.
        U8_NEXT(s, i, length, c);
        points.push_back(c < 0 ? 0xFFFD : c);
    }
    return points;
}

void append_code_point(std::string& out, UChar32 c)
{
    char buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, U8_MAX_LENGTH, c, error);
    // U8_APPEND sets the error flag for a value UTF-8 cannot hold, such as a surrogate, and
    // nothing is added then.
    if (!error)
        out.append(buffer, static_cast<std::size_t>(n));
}

// The range is half open, and the caller must keep `to` within points.size().
std::string encode(std::vector<UChar32> const& points, std::size_t from, std::size_t to)
{
    std::string out;
    for (auto i = from; i < to; ++i)
        append_code_point(out, points[i]);
    return out;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    auto const* s = reinterpret_cast<std::uint8_t const*>(text.data());
    auto const length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // Only a negative value means malformed: a NUL byte decodes to 0 and passes, as does empty
        // text.
        if (c < 0)
            return false;
    }
    return true;
}

std::string valid_utf8(std::string_view text)
{
    auto const points = code_points(text);
    return encode(points, 0, points.size());
}

std::string trim_white_space(std::string_view text)
{
    auto const points = code_points(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && u_isUWhiteSpace(points[begin]))
        ++begin;
    // The end stops at begin, so text of nothing but white space yields an empty string.
    while (end > begin && u_isUWhiteSpace(points[end - 1]))
        --end;
    return encode(points, begin, end);
}

std::string to_lower_full(std::string_view text)
{
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same for each user; under Turkish rules "I" would
    // become a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string to_lower_ascii(std::string_view text)
{
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through unchanged.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // ASCII folding keeps the length, so differing sizes settle the answer without making copies.
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

std::size_t count_characters(std::string_view text)
{
    return code_points(text).size();
}

std::string first_characters(std::string_view text, std::size_t count)
{
    auto const points = code_points(text);
    return encode(points, 0, std::min(count, points.size()));
}

std::string first_utf16_units(std::string_view text, std::size_t units)
{
    auto const points = code_points(text);
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < points.size()) {
        auto const width = static_cast<std::size_t>(U16_LENGTH(points[end]));
        // A code point above U+FFFF takes two units. For "a", an emoji and "b" with a limit of 2,
        // the emoji would bring the count to 3, so the result is "a"; the loop stops there and
        // does not skip ahead to "b".
        if (used + width > units)
            break;
        used += width;
        ++end;
    }
    return encode(points, 0, end);
}

} // namespace korivane
