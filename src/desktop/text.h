#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korivane {

// Small text helpers for names and titles that come from other programs. Every input is UTF-8 from
// outside, possibly malformed; malformed sequences read as U+FFFD.

// Drops leading and trailing white space (the Unicode White_Space property).
std::string trim_white_space(std::string_view text);

// Lower case with full Unicode case mapping (one character may become several).
std::string to_lower_full(std::string_view text);

// Lower case of the ASCII letters only.
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The number of characters (Unicode scalar values).
std::size_t count_characters(std::string_view text);

// The first `count` characters.
std::string first_characters(std::string_view text, std::size_t count);

// The longest start of the text that takes at most `units` UTF-16 code units; a character is never
// split.
std::string first_utf16_units(std::string_view text, std::size_t units);

bool is_valid_utf8(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace korivane
