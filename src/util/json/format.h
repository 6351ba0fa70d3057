#pragma once

#include <string>
#include <string_view>

// The text forms of single JSON values, used by every writer in the program.
namespace korivane::json {

// The shortest decimal text that reads back to the same 64-bit value. A whole number keeps one
// fractional zero (500.0); very large and very small magnitudes use an exponent without a plus
// sign or leading zeros (1e16, 1.5e-7). NaN and the infinities have no JSON form: they become null.
void append_f64(std::string& out, double value);
std::string format_f64(double value);

// As append_f64, with the shortest text of the 32-bit value (0.9f is 0.9, not its widened digits).
void append_f32(std::string& out, float value);
std::string format_f32(float value);

// A JSON string literal with its quotes. Only the quotation mark, the reverse solidus and the
// characters below U+0020 are escaped (\b \t \n \f \r by name, the rest as \u00xx in lower-case
// hex); the solidus and non-ASCII characters are written as they are. Bytes that are not well-formed
// UTF-8 are written as U+FFFD so that the output is always valid JSON.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// The double-quoted form of a text used inside error messages: quotation marks, reverse solidi and
// control characters escaped by a reverse solidus (\n, \t, \r, \0, others as \u{1b}).
std::string quoted_for_message(std::string_view text);

} // namespace korivane::json
