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
        std::size_t const width = c > 0xFFFF ? 2 : 1;
        if (used + width > units)
            break;
        used += width;
        unicode::append_utf8(out, c);
    }
    return out;
}

} // namespace korivane
