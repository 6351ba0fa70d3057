/*
 * Turns a comma-separated list of label and count pairs into a map, stopping with an error at the
 * first malformed item.
 */
#include "shell/failing_page_loads.h"

#include <charconv>

namespace korivane {

Result<FailingPageLoads> parse_failing_page_loads(std::string_view text)
{
    FailingPageLoads loads;
    while (!text.empty()) {
        auto const comma = text.find(',');
        auto const item = text.substr(0, comma);
        // The last item leaves the text empty and ends the loop, so a trailing comma is accepted,
        // while a doubled one yields an empty item and fails.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        auto const colon = item.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return fail("\"{}\" is not a window label and a count, as overlay:1", item);
        auto const count_text = item.substr(colon + 1);
        int count = 0;
        auto const [end, error] =
            std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        // Parsing stops at the first non-digit, so the end check is what rejects "1x".
        if (error != std::errc() || end != count_text.data() + count_text.size() || count < 0)
            return fail("\"{}\" is not a count of loads in \"{}\"", count_text, item);
        loads[std::string(item.substr(0, colon))] = count;
    }
    return loads;
}

} // namespace korivane
