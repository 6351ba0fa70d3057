#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korivane {

// Text helpers for names that other programs give their windows and executables, beside the shared
// Unicode helpers of util/unicode.h.

// Lower case of the ASCII letters only.
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Every occurrence of `from` replaced by `to`, left to right, without overlaps.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

// The text without its carriage returns and line feeds: text from outside that goes into one log
// line cannot start a line of its own.
std::string without_line_breaks(std::string_view text);

// The text with &, <, > and " written as character references, for HTML and SSML alike.
std::string escape_markup(std::string_view text);

// The longest start of the text that takes at most `units` UTF-16 code units, as a title read into
// a fixed UTF-16 buffer would be; a character is never split, and malformed UTF-8 reads as U+FFFD.
std::string first_utf16_units(std::string_view text, std::size_t units);

} // namespace korivane
