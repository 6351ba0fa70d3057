#include "packs/guide_escapes.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane::guide_escapes {
namespace {

// The characters that make an escape when they follow a backslash.
bool is_escape_letter(char c)
{
    return c == '\\' || c == 'n' || c == 'r' || c == 'u' || c == '#' || c == '>' || c == ',' || c == ':';
}

// Line breaks of every kind: a person's editor starts a new line at each of them.
bool is_line_break(char32_t c)
{
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' ||
           c == U'\u2029';
}

// Text lines that begin like these are read as the note's fields, not as its text.
constexpr std::array<std::string_view, 3> FIELD_STARTS { "when:", "names:", "status:" };
constexpr std::string_view HEADING_MARK = "## ";

// The byte of the value that must be escaped because the value begins like a line the reader
// takes for structure (a heading mark, a field name), or npos.
std::size_t structural_start(std::string_view value, Field field)
{
    if (field != Field::heading && field != Field::text)
        return std::string_view::npos;
    if (value.starts_with(HEADING_MARK))
        return 0;
    if (field == Field::text)
        for (auto const start : FIELD_STARTS)
            if (value.starts_with(start))
                return start.size() - 1;
    return std::string_view::npos;
}

char separator_of(Field field)
{
    switch (field) {
    case Field::when_entry:
    case Field::status_value:
        return ',';
    case Field::name:
        return '>';
    default:
        return '\0';
    }
}

// How one character (not a backslash) is written, when it cannot stand as it is.
std::optional<std::string> escape_of(char32_t c, std::size_t offset, std::size_t length,
                                     std::string_view value, Field field, std::size_t structural)
{
    if (c == U'\n')
        return "\\n";
    if (c == U'\r')
        return "\\r";
    bool const at_an_end = offset == 0 || offset + length == value.size();
    // Blanks at either end would be trimmed away by the reader.
    if (is_line_break(c) || (at_an_end && unicode::is_white_space(c)))
        return fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(c));
    if (offset == structural || (c < 0x80 && static_cast<char>(c) == separator_of(field) && c != 0))
        return std::string { '\\', static_cast<char>(c) };
    return std::nullopt;
}

std::optional<char32_t> hex_code_point(std::string_view digits)
{
    if (digits.empty() || digits.size() > 6)
        return std::nullopt;
    char32_t value = 0;
    for (char const d : digits) {
        int digit = 0;
        if (d >= '0' && d <= '9')
            digit = d - '0';
        else if (d >= 'a' && d <= 'f')
            digit = d - 'a' + 10;
        else if (d >= 'A' && d <= 'F')
            digit = d - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

} // namespace

bool append_value(std::string& out, std::string_view value, Field field, bool escaping)
{
    auto const structural = structural_start(value, field);
    bool needs_escapes = false;
    auto const characters = unicode::code_points(value);
    for (auto it = characters.begin(); it != characters.end(); ++it) {
        auto const offset = it.byte_offset();
        auto const length = it.byte_length();
        if (*it == U'\\') {
            // A backslash is doubled only where the reader would take it for the start of an escape:
            // before an escape letter, before an escaped character, and at the value's end (where the
            // next separator would follow it).
            auto next = it;
            ++next;
            bool const doubled =
                next == characters.end() || is_escape_letter(value[next.byte_offset()]) ||
                escape_of(*next, next.byte_offset(), next.byte_length(), value, field, structural)
                    .has_value();
            out += escaping && doubled ? "\\\\" : "\\";
            continue;
        }
        auto escaped = escape_of(*it, offset, length, value, field, structural);
        if (!escaped) {
            // Bytes that are not UTF-8 would make the whole file unreadable: they are written as the
            // replacement character instead.
            if (*it == unicode::REPLACEMENT_CHARACTER)
                unicode::append_utf8(out, unicode::REPLACEMENT_CHARACTER);
            else
                out.append(value.substr(offset, length));
            continue;
        }
        needs_escapes = true;
        if (escaping)
            out += *escaped;
        else
            out.append(value.substr(offset, length));
    }
    return needs_escapes;
}

std::string unescape(std::string_view written)
{
    std::string out;
    out.reserve(written.size());
    std::size_t i = 0;
    while (i < written.size()) {
        char const c = written[i];
        if (c != '\\' || i + 1 == written.size()) {
            out += c;
            ++i;
            continue;
        }
        char const letter = written[i + 1];
        switch (letter) {
        case '\\':
        case '#':
        case '>':
        case ',':
        case ':':
            out += letter;
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'u': {
            // "\u{" and at most six hex digits closed by "}": looked for only that far, so a text of
            // unclosed escapes still reads in one pass.
            std::optional<char32_t> code_point;
            std::size_t digits = std::string_view::npos;
            if (i + 2 < written.size() && written[i + 2] == '{')
                digits = written.substr(i + 3, 7).find('}');
            if (digits != std::string_view::npos)
                code_point = hex_code_point(written.substr(i + 3, digits));
            if (!code_point) {
                out += '\\';
                ++i;
                continue;
            }
            unicode::append_utf8(out, *code_point);
            i += 3 + digits + 1;
            continue;
        }
        default:
            // Not an escape: the backslash is a plain character.
            out += '\\';
            ++i;
            continue;
        }
        i += 2;
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool escaping)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (escaping && text[i] == '\\' && i + 1 < text.size() && is_escape_letter(text[i + 1])) {
            i += 2;
            continue;
        }
        if (text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::size_t find(std::string_view text, std::string_view needle, bool escaping)
{
    if (!escaping)
        return text.find(needle);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size() && is_escape_letter(text[i + 1])) {
            i += 2;
            continue;
        }
        if (text.substr(i).starts_with(needle))
            return i;
        ++i;
    }
    return std::string_view::npos;
}

} // namespace korivane::guide_escapes
