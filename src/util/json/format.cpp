#include "util/json/format.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "util/json/utf8.h"

namespace korivane::json {

namespace detail {

std::size_t utf8_sequence_length(std::string_view text, std::size_t offset, std::size_t& bad_length)
{
    auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[offset + i]); };
    std::size_t available = text.size() - offset;
    unsigned lead = byte(0);
    bad_length = 1;
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned second_low = 0x80;
    unsigned second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            second_high = 0x9F; // the surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            second_high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available)
            return 0;
        unsigned low = i == 1 ? second_low : 0x80;
        unsigned high = i == 1 ? second_high : 0xBF;
        if (byte(i) < low || byte(i) > high)
            return 0;
        bad_length = i + 1;
    }
    return length;
}

} // namespace detail

namespace {

// Lays out the shortest round-trip digits the way JSON writers customarily do: plain decimal while
// the number stays within `fixed_digits` integer digits or has fewer than `small_zeros` leading
// fractional zeros, an exponent otherwise. std::to_chars picks fixed or scientific by length
// alone and drops the ".0" of whole numbers, which is why it is only used for the digits.
template<std::floating_point F>
void append_shortest(std::string& out, F value, int fixed_digits, int small_zeros)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value))
        out += '-';
    if (value == 0) {
        out += "0.0";
        return;
    }

    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto exponent_at = text.find('e');
    std::string digits;
    for (char c : text.substr(0, exponent_at))
        if (c != '.')
            digits += c;
    std::string_view exponent_text = text.substr(exponent_at + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // value = 0.d1d2d3… × 10^point, i.e. `point` digits stand before the decimal point.
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;
    if (point >= length && point <= fixed_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= fixed_digits) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -small_zeros && point <= 0) {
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
        out += std::to_string(point - 1);
    }
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

} // namespace

void append_f64(std::string& out, double value)
{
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
    append_shortest(out, value, 13, 6);
}

std::string format_f32(float value)
{
    std::string out;
    append_f32(out, value);
    return out;
}

void append_quoted(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run_start = 0;
    std::size_t i = 0;
    auto flush = [&] { out.append(text, run_start, i - run_start); };
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            std::size_t length = detail::utf8_sequence_length(text, i, bad);
            if (length != 0) {
                i += length;
                continue;
            }
            flush();
            out += "\xEF\xBF\xBD";
            i += bad;
            run_start = i;
            continue;
        }
        flush();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0xF];
        }
        ++i;
        run_start = i;
    }
    flush();
    out += '"';
}

std::string quoted(std::string_view text)
{
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string quoted_for_message(std::string_view text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t bad = 0;
        std::size_t length = c < 0x80 ? 1 : detail::utf8_sequence_length(text, i, bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        // The C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
        unsigned code = c;
        if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            code = static_cast<unsigned char>(text[i + 1]);
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
            } else {
                out.append(text, i, length);
            }
        }
        i += length;
    }
    out += '"';
    return out;
}

} // namespace korivane::json
