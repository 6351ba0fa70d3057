#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <unicode/uscript.h>

// Text is UTF-8 in std::string everywhere. A "character" is a Unicode scalar value: counting and
// cutting work on scalars, never on bytes, and never split one.
namespace korivane::unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD (one replacement for
// a truncated but well-begun sequence, one per byte otherwise), as Rust's from_utf8_lossy does.
std::string from_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string to_utf8(char32_t code_point);

// Iterates the characters of a text; invalid sequences yield U+FFFD, as in from_utf8_lossy.
//     for (char32_t c : unicode::code_points(text)) ...
class CodePointIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    CodePointIterator() = default;
    CodePointIterator(std::string_view text, std::size_t offset);

    char32_t operator*() const { return m_value; }
    CodePointIterator& operator++();
    CodePointIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(CodePointIterator const& other) const { return m_offset == other.m_offset; }

    // Where the current character starts in the text, and how many bytes it takes.
    std::size_t byte_offset() const { return m_offset; }
    std::size_t byte_length() const { return m_length; }

private:
    void decode();

    std::string_view m_text;
    std::size_t m_offset { 0 };
    std::size_t m_length { 0 };
    char32_t m_value { 0 };
};

struct CodePoints {
    std::string_view text;
    CodePointIterator begin() const { return { text, 0 }; }
    CodePointIterator end() const { return { text, text.size() }; }
};
inline CodePoints code_points(std::string_view text)
{
    return { text };
}

std::u32string to_utf32(std::string_view text);

// Number of characters (scalar values; each invalid subpart counts as one).
std::size_t char_count(std::string_view text);

// The longest prefix holding at most max_chars characters.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Unicode properties of one character.
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_decimal_digit(char32_t c); // Nd

// Script of a character (USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_COMMON …) and its long name ("Latin").
UScriptCode script_of(char32_t c);
std::string_view script_name(UScriptCode script);

// Leading and/or trailing White_Space removed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full lower-casing in the root locale (context-sensitive final sigma, "İ" → "i̇", "ẞ" → "ß").
// Invalid input is decoded lossily first.
std::string to_lower(std::string_view text);

} // namespace korivane::unicode
