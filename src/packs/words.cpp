/*
 * Breaks texts into words or parts and puts parts together again.
 */
#include "packs/words.h"

#include "util/unicode.h"

namespace korivane {

bool is_alphanumeric(char32_t c)
{
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

std::vector<std::string> alphanumeric_runs(std::string_view text)
{
    std::vector<std::string> runs;
    std::string current;
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        if (is_alphanumeric(*it)) {
            // Copied by byte range, so a multi-byte letter stays whole.
            current.append(text.substr(it.byte_offset(), it.byte_length()));
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            // A moved-from string has unspecified content, so it must be emptied before the next
            // run.
            current.clear();
        }
    }
    if (!current.empty())
        runs.push_back(std::move(current));
    return runs;
}

// The parts are views into the text, which must outlive them. The separator must not be empty, or
// the start would never move on. "a,,b" split at "," gives "a", "" and "b"; an empty text gives
// one empty part.
std::vector<std::string_view> split_text(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string join_texts(std::vector<std::string> const& texts, std::string_view separator)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += texts[i];
    }
    return joined;
}

} // namespace korivane
