/*
 * Small text transformations that each build a new string and leave their input alone. Most work
 * byte by byte, which suits UTF-8 because the ASCII characters they look for never occur inside a
 * multi-byte sequence; first_utf16_units has to decode.
 */
#include "util/text.h"

#include "util/unicode.h"

namespace korivane {

std::string to_lower_ascii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

std::string first_utf16_units(std::string_view text, std::size_t units)
{
    std::string out;
    std::size_t used = 0;
    for (char32_t const c : unicode::code_points(text)) {
        // Code points above U+FFFF take a surrogate pair. With a limit of 3, a second such
        // character would need 4 units, so the result stops after the first.
        std::size_t const width = c > 0xFFFF ? 2 : 1;
        if (used + width > units)
            break;
        used += width;
        unicode::append_utf8(out, c);
    }
    return out;
}

std::string replace_every(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // The search runs over the input, never over the result, so inserted text is not replaced
    // again: "aaa" with "aa" replaced by "a" gives "aa".
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        result.append(text.substr(start, at - start));
        result.append(to);
        start = at + from.size();
    }
    result.append(text.substr(start));
    return result;
}

std::string without_line_breaks(std::string_view text)
{
    std::string out(text);
    std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
    return out;
}

std::string escape_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A single pass keeps the "&" of an inserted reference from being escaped again.
    for (char const c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace korivane
