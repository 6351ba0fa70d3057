/*
 * Turns single floating-point numbers and strings into text, mostly by appending to a caller's
 * buffer. Both float widths share one template that takes only digits and exponent from
 * std::to_chars and places the decimal point itself; the widths differ in the limits they pass.
 * JSON strings are made valid UTF-8 first and then escaped byte by byte, while the form for
 * messages walks code points.
 */
#include "util/json/format.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane::json {

namespace {

// Lays out the shortest round-trip digits the way JSON writers customarily do: plain decimal while
// the number stays within `fixed_digits` integer digits or has fewer than `small_zeros` leading
// fractional zeros, an exponent otherwise. std::to_chars picks fixed or scientific by length
// alone and drops the ".0" of whole numbers, which is why it is only used for the digits.
template<std::floating_point F>
void append_shortest(std::string& out, F value, int fixed_digits, int small_zeros)
{
    // Has to come first: std::to_chars would spell these values as inf or nan, which the digit
    // handling below cannot take apart.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign bit is tested rather than value < 0 so that negative zero keeps its sign and
    // becomes -0.0; the digits below come from the absolute value.
    if (std::signbit(value))
        out += '-';
    if (value == 0) {
        out += "0.0";
        return;
    }

    // The shortest form of a double has at most 17 significant digits plus a point and an
    // exponent, so 64 characters suffice and result.ec is not checked.
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto exponent_at = text.find('e');
    std::string digits;
    for (char c : text.substr(0, exponent_at))
        if (c != '.')
            digits += c;
    std::string_view exponent_text = text.substr(exponent_at + 1);
    // std::from_chars accepts a minus sign but no plus; with the plus left in, 1e+16 would parse
    // as exponent 0.
    if (!exponent_text.empty() && exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // value = 0.d1d2d3… × 10^point, i.e. `point` digits stand before the decimal point.
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;
    // 1500 arrives as 1.5e+03: digits 15, length 2, point 4, so two zeros are added and the result
    // is 1500.0.
    if (point >= length && point <= fixed_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= fixed_digits) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -small_zeros && point <= 0) {
        // 0.00015 has digits 15 and point -3, so three zeros follow the decimal point.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // The exponent form has one digit before the decimal point, hence one less than point:
        // 1.5e-7 has point -6.
        out += std::to_string(point - 1);
    }
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

} // namespace

void append_f64(std::string& out, double value)
{
    // With these limits 1e15 (point 16) is still written in plain decimal and 1e16 is not; 0.00001
    // (point -4) is plain and 0.000001 becomes 1e-6.
    append_shortest(out, value, 16, 5);
}

std::string format_f64(double value)
{
    std::string out;
    append_f64(out, value);
    return out;
}

void append_f32(std::string& out, float value)
{
    // The value stays a float up to std::to_chars, which is what yields the shortest 32-bit
    // digits.
    append_shortest(out, value, 13, 6);
}

std::string format_f32(float value)
{
    std::string out;
    append_f32(out, value);
    return out;
}

namespace {

void append_escaped(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Unescaped bytes are copied as whole runs, each flushed when a byte needing an escape
        // turns up; the last run is flushed after the loop.
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0xF];
        }
    }
    out.append(text, run_start);
    out += '"';
}

} // namespace

void append_quoted(std::string& out, std::string_view text)
{
    if (unicode::is_valid_utf8(text))
        append_escaped(out, text);
    else
        append_escaped(out, unicode::from_utf8_lossy(text));
}

std::string quoted(std::string_view text)
{
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string quoted_for_message(std::string_view text)
{
    std::string const lossy = unicode::is_valid_utf8(text) ? std::string() : unicode::from_utf8_lossy(text);
    // Invalid text yields at least one U+FFFD, so an empty lossy string means the input was valid.
    // The view may point into lossy, which must therefore outlive the loop.
    std::string_view const valid = lossy.empty() ? text : std::string_view(lossy);
    std::string out = "\"";
    for (auto it = unicode::code_points(valid).begin(); it != unicode::code_points(valid).end(); ++it) {
        char32_t c = *it;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                out.append(valid, it.byte_offset(), it.byte_length());
        }
    }
    out += '"';
    return out;
}

} // namespace korivane::json
