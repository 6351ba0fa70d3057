/*
 * Scans resource text line by line for one key and reads its value as a number. A later assignment
 * replaces an earlier one, even when the later value is malformed.
 */
#include "platform/linux/xft_dpi.h"

#include <charconv>

namespace korivane {

namespace {

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<double> parse_xft_dpi(std::string_view resources)
{
    std::optional<double> dpi;
    while (!resources.empty()) {
        auto const end = resources.find('\n');
        auto line = resources.substr(0, end);
        // On the last line end is npos, and npos + 1 wraps to 0, which would scan the same text
        // for ever.
        resources = end == std::string_view::npos ? std::string_view {} : resources.substr(end + 1);

        auto const colon = line.find(':');
        if (colon == std::string_view::npos || trim_blanks(line.substr(0, colon)) != "Xft.dpi")
            continue;
        auto const value = trim_blanks(line.substr(colon + 1));
        double parsed = 0;
        // The whole value must be consumed: "96" gives 96, while "96dpi" stops at the d and clears
        // an earlier result.
        auto const [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The database keeps the last assignment of a resource.
        if (ec == std::errc {} && stop == value.data() + value.size() && parsed > 0)
            dpi = parsed;
        else
            dpi = std::nullopt;
    }
    return dpi;
}

} // namespace korivane
