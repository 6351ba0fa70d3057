/*
 * Decodes and encodes UTF-8 and builds counting, cutting, trimming, lower-casing and character
 * property tests on top. Validation and lossy decoding call decode_at directly, while the other
 * walks reach it through CodePointIterator, so both agree on where a character ends and which
 * bytes are malformed. Positions are byte offsets, and the cutting functions return views into the
 * caller's text, which must outlive the result. Property and case questions go to ICU.
 */
#include "util/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace korivane::unicode {
namespace {

struct Decoded {
    char32_t value;
    std::size_t length;
    // Needed besides the value, because a genuine U+FFFD in the text (EF BF BD) decodes to the
    // same value as a malformed sequence.
    bool valid { true };
};

constexpr Decoded invalid(std::size_t length)
{
    return { REPLACEMENT_CHARACTER, length, false };
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// One character at the given offset (offset < text.size()). Follows the table of well-formed byte
// sequences; when a sequence breaks off, the bytes taken so far form one maximal subpart that
// becomes a single U+FFFD, and decoding resumes at the byte that broke it.
Decoded decode_at(std::string_view text, std::size_t offset)
{
    auto const byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    std::size_t const available = text.size() - offset;
    unsigned char const lead = byte_at(0);
    if (lead < 0x80)
        return { lead, 1 };

    // The lead byte fixes the sequence length and supplies the top bits of the value. The range
    // for the second byte is narrowed for four leads below; later bytes take the full 80..BF.
    std::size_t needed;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall to
    // the last branch with stray continuation bytes and F5..FF, and each such byte is one invalid
    // unit.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            second_high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90; // no overlong forms
        else if (lead == 0xF4)
            second_high = 0x8F; // nothing past U+10FFFF
    } else {
        return invalid(1);
    }

    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. On a failure at index i the length
    // is i, so the offending byte is not consumed: E2 82 41 gives one replacement of length 2,
    // then "A".
    for (std::size_t i = 1; i < needed; ++i) {
        if (i >= available)
            return invalid(i);
        unsigned char const byte = byte_at(i);
        bool const fits = i == 1 ? byte >= second_low && byte <= second_high : is_continuation(byte);
        if (!fits)
            return invalid(i);
        value = (value << 6) | (byte & 0x3F);
    }
    return { value, needed };
}

bool is_scalar(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t offset = 0; offset < bytes.size();) {
        auto const decoded = decode_at(bytes, offset);
        if (!decoded.valid)
            return false;
        offset += decoded.length;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view bytes)
{
    std::string out;
    // Only a first estimate: a replacement takes three bytes and may stand for a single bad one,
    // so the string can still grow.
    out.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        auto const decoded = decode_at(bytes, offset);
        if (!decoded.valid)
            append_utf8(out, REPLACEMENT_CHARACTER);
        else
            out.append(bytes.substr(offset, decoded.length));
        offset += decoded.length;
    }
    return out;
}

// Picks the shortest form by range, so the output never holds an overlong sequence. The scalar
// check comes first because the last branch has room for at most 21 bits.
void append_utf8(std::string& out, char32_t code_point)
{
    if (!is_scalar(code_point))
        code_point = REPLACEMENT_CHARACTER;
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string to_utf8(char32_t code_point)
{
    std::string out;
    append_utf8(out, code_point);
    return out;
}

// Decodes at once, so the iterator can be read straight away. The offset must be the start of a
// character; one inside a character yields U+FFFD for the leftover bytes.
CodePointIterator::CodePointIterator(std::string_view text, std::size_t offset)
    : m_text(text), m_offset(offset)
{
    decode();
}

CodePointIterator& CodePointIterator::operator++()
{
    m_offset += m_length;
    decode();
    return *this;
}

void CodePointIterator::decode()
{
    // The end state is clamped to the text size with length zero, so it equals end() and
    // incrementing it again stays put.
    if (m_offset >= m_text.size()) {
        m_offset = m_text.size();
        m_length = 0;
        m_value = 0;
        return;
    }
    auto const decoded = decode_at(m_text, m_offset);
    m_value = decoded.value;
    m_length = decoded.length;
}

std::u32string to_utf32(std::string_view text)
{
    std::u32string out;
    for (char32_t c : code_points(text))
        out.push_back(c);
    return out;
}

std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    for (auto it = code_points(text).begin(), end = code_points(text).end(); it != end; ++it)
        ++count;
    return count;
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars)
{
    std::size_t taken = 0;
    for (auto it = code_points(text).begin(), end = code_points(text).end(); it != end; ++it) {
        // Tested before counting the current character, so a text of exactly max_chars comes back
        // whole. With "aé€" and a limit of 2, the third character stops the walk at offset 3.
        if (taken == max_chars)
            return text.substr(0, it.byte_offset());
        ++taken;
    }
    return text;
}

bool is_white_space(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c)
{
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

// "½" and "Ⅷ" pass here but are not decimal digits; "三" fails, since its general category is a
// letter.
bool is_numeric(char32_t c)
{
    auto const category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_decimal_digit(char32_t c)
{
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

UScriptCode script_of(char32_t c)
{
    UErrorCode status = U_ZERO_ERROR;
    auto const script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) ? script : USCRIPT_UNKNOWN;
}

std::string_view script_name(UScriptCode script)
{
    char const* name = uscript_getName(script);
    return name ? std::string_view(name) : std::string_view("Unknown");
}

std::string_view trim_start(std::string_view text)
{
    for (auto it = code_points(text).begin(), end = code_points(text).end(); it != end; ++it) {
        if (!is_white_space(*it))
            return text.substr(it.byte_offset());
    }
    // All white space: an empty view positioned at the end of the text.
    return text.substr(text.size());
}

// Scans forward and remembers the end of the last character that is not white space: "a b " leaves
// keep at 3. If there is none, keep stays 0 and the result is empty.
std::string_view trim_end(std::string_view text)
{
    std::size_t keep = 0;
    for (auto it = code_points(text).begin(), end = code_points(text).end(); it != end; ++it) {
        if (!is_white_space(*it))
            keep = it.byte_offset() + it.byte_length();
    }
    return text.substr(0, keep);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text)
{
    // The replacement is done here so that malformed input follows the same rules as the rest of
    // this code before ICU sees it.
    std::string const valid = is_valid_utf8(text) ? std::string(text) : from_utf8_lossy(text);
    auto lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale keeps the result independent of the user's language, such as the Turkish
    // dotless i.
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

} // namespace korivane::unicode
