#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace korivane {

struct RegexOptions {
    bool caseless = false;
};

// One match: byte offsets into the searched text and the matched text itself.
struct RegexMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view text;
};

// The groups of one match. Group 0 is the whole match; a group that took no part in the match is
// absent, which is not the same as a group that matched the empty text.
class RegexCaptures {
public:
    RegexCaptures(std::string_view subject, std::vector<std::pair<std::size_t, std::size_t>> spans)
        : m_subject(subject), m_spans(std::move(spans))
    {}

    // Number of groups, group 0 included.
    std::size_t size() const { return m_spans.size(); }
    std::optional<RegexMatch> get(std::size_t index) const;
    // The group's text, or absent when it did not take part (or does not exist).
    std::optional<std::string_view> group(std::size_t index) const;
    // The group's text, the empty text when it did not take part.
    std::string_view str(std::size_t index) const { return group(index).value_or(std::string_view()); }
    RegexMatch whole() const { return *get(0); }

private:
    std::string_view m_subject;
    std::vector<std::pair<std::size_t, std::size_t>> m_spans; // npos when unset
};

// A compiled pattern (PCRE2, JIT where available). Immutable once compiled: copies share the
// compiled code, and any number of threads may search with one Regex at the same time.
//
// Semantics: UTF-8 text, Unicode classes ("\s" any White_Space, "\d" any decimal digit, "\w" and
// "\b" Unicode-aware), "(?i)" and the caseless option fold case by Unicode rules, alternation is
// leftmost-first, "$" without "(?m)" matches only at the very end, a negated class matches line
// breaks, and "\u{A0}", "\uFFFF", "\U0010FFFF" name characters as "\x{...}" does. Invalid UTF-8 in
// the searched text never matches but does not stop the search elsewhere. A search that exceeds the
// engine's backtracking limits counts as no match (and is logged).
class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
    // For patterns written in the program itself: a pattern that does not compile is a programming
    // error and ends the process with the compile error.
    static Regex fixed(std::string_view pattern, RegexOptions options = {});

    std::string const& pattern() const { return m_pattern; }
    // Number of capture groups, group 0 not counted.
    std::size_t group_count() const;
    // Index of a named group ("(?<name>...)" or "(?P<name>...)").
    std::optional<std::size_t> group_index(std::string_view name) const;

    bool is_match(std::string_view subject) const;
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
    std::optional<RegexCaptures> captures(std::string_view subject, std::size_t start = 0) const;

    // Successive non-overlapping matches, left to right. An empty match right where the previous
    // match ended is skipped, so "a*" over "baaab" gives "", "aaa", "".
    std::vector<RegexMatch> find_all(std::string_view subject) const;
    std::vector<RegexCaptures> captures_all(std::string_view subject) const;

    // Replaces every match (or only the first) by the template, where "$1" / "${1}" stand for a
    // group by number, "$name" / "${name}" by name, and "$$" for a "$". A group that did not take
    // part, or does not exist, gives the empty text. As with the longest-name rule of "$name",
    // "$1a" names the group "1a": write "${1}a" for group 1 followed by "a".
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::string replace_first(std::string_view subject, std::string_view replacement) const;

private:
    struct Code;
    Regex(std::shared_ptr<Code const> code, std::string pattern);

    std::optional<RegexCaptures> search(std::string_view subject, std::size_t start, bool want_groups) const;
    std::string replace(std::string_view subject, std::string_view replacement, bool all) const;

    std::shared_ptr<Code const> m_code;
    std::string m_pattern;
};

// The text with every character that has a meaning in a pattern escaped, so that the result
// matches the text literally.
std::string regex_escape(std::string_view text);

} // namespace korivane
