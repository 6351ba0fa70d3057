#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Backslash escapes for the values of `guide.md`, so that a value holding what the reader takes for
// structure (a line break, a heading mark or field name at a line's start, a list separator,
// blanks at its ends) comes back as it was written.
//
// A file uses them only when its header carries the line "escapes: backslash", and the writer adds
// that line only when some value needs an escape: every other guide is written exactly as before,
// and a file without the line reads exactly as before, backslashes included.
//
// In a file that declares them: "\\" is a backslash, "\n" a line feed, "\r" a carriage return,
// "\u{HEX}" the character of that number, and "\#", "\>", "\,", "\:" stand for the character itself.
// A backslash followed by anything else is a plain backslash, so a title pattern's "\.xlsx" or
// "\d+" stays as it is.
namespace korivane::guide_escapes {

inline constexpr std::string_view MARKER_KEY = "escapes";
inline constexpr std::string_view MARKER_VALUE = "backslash";

// Where a value is written; each place has its own structure to keep out of it.
enum class Field {
    header_value, // after "app: ", "exe: ", "window_title_pattern: "
    heading,      // after "## "
    when_entry,   // one of the ", "-separated entries of "when: "
    name,         // one of the " > "-separated entries of "names: "
    status_value, // the date, version or other text of a "status: " line, between its commas
    reason,       // the last text of a "status: " line
    text,         // the note's text line
};

// Appends a value as it is written into its field: escaped when `escaping`, else unchanged.
// Answers whether the value needs escapes to be read back as it is (a backslash alone does not).
bool append_value(std::string& out, std::string_view value, Field field, bool escaping);

// The value a field's written text stands for.
std::string unescape(std::string_view written);

// The text split at every `separator` that is not escaped (every one when not `escaping`).
std::vector<std::string_view> split(std::string_view text, char separator, bool escaping);

// The first place of `needle` in `text` outside an escape (anywhere when not `escaping`), or npos.
std::size_t find(std::string_view text, std::string_view needle, bool escaping);

} // namespace korivane::guide_escapes
