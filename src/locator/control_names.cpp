/*
 * Normalises control names and target texts so that they can be compared. The functions are
 * independent and stateless, return new strings, and work on code points or Unicode-aware helpers
 * where characters matter.
 */
#include "locator/control_names.h"

#include <algorithm>
#include <array>

#include "util/regex.h"
#include "util/unicode.h"

namespace korivane {

std::string fold_dashes(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        // Bytes of other characters are copied unchanged, so the rest of the text keeps its exact
        // UTF-8 form.
        char32_t const c = *it;
        if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0x2500)
            folded += '-';
        else
            folded += text.substr(it.byte_offset(), it.byte_length());
    }
    return folded;
}

StrippedEllipsis strip_ellipsis(std::string_view text)
{
    auto const trimmed = unicode::trim_end(text);
    for (std::string_view ending : { "\u2026", "..." }) {
        if (!trimmed.ends_with(ending))
            continue;
        auto const rest = unicode::trim_end(trimmed.substr(0, trimmed.size() - ending.size()));
        if (unicode::trim(rest).empty())
            return { std::string(trimmed), false };
        // "Go…" is a whole short label with an ellipsis, not the start of a longer one.
        return { std::string(rest), unicode::char_count(rest) >= 5 };
    }
    return { std::string(text), false };
}

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    for (char32_t const c : unicode::code_points(text)) {
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
            unicode::append_utf8(current, c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // word.
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

// Removes one hint at the very end: "Save Ctrl+S" becomes "Save". White space is required before
// the modifier, so a name that is just "Ctrl+S" stays whole.
std::string strip_accelerator(std::string_view name)
{
    static Regex const ACCELERATOR =
        Regex::fixed(R"((?i)(?:[\s\x{00a0}]+(?:alt|ctrl|shift|win|cmd|meta)\+\S+|\s*\(&\w\))\s*$)");
    return std::string(unicode::trim(ACCELERATOR.replace_first(name, "")));
}

// Only the last group goes: "A (x) (y)" becomes "A (x)". Nested parentheses do not match, and a
// name that is one group becomes empty.
std::string strip_trailing_parenthesis(std::string_view name)
{
    static Regex const TRAILING_GROUP = Regex::fixed(R"(\s*\([^()]*\)\s*$)");
    return std::string(unicode::trim(TRAILING_GROUP.replace_first(name, "")));
}

bool is_container_type_name(std::string_view control_type_name)
{
    static constexpr std::array<std::string_view, 9> CONTAINERS { "Tab",     "Menu",     "Pane",
                                                                  "Group",   "Window",   "MenuBar",
                                                                  "ToolBar", "TitleBar", "StatusBar" };
    return std::find(CONTAINERS.begin(), CONTAINERS.end(), control_type_name) != CONTAINERS.end();
}

} // namespace korivane
