/*
 * Turns a target text into a name pattern and looks for matching elements below a root in four
 * passes that differ in strictness. The name, control-view and fallback passes come in two forms:
 * one reads the tree and hands the result to the other, which works on a finished SubtreeRead, so
 * one read can serve several passes. matcher_pass can share its node list through a pointer
 * instead, and is the one pass that waits and reads again. Elements that cannot be read are passed
 * over, and a pass that finds nothing returns an empty list.
 */
#include "locator/a11y_passes.h"

#include <algorithm>
#include <array>
#include <thread>

#include "locator/a11y_match.h"
#include "locator/control_names.h"
#include "locator/control_types.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

bool is_ascii_alnum(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_letter_or_digit(char32_t c)
{
    return is_ascii_alnum(c) || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool has_substance(std::string_view text)
{
    // Works on code points, so letters outside ASCII count as well. A target such as "+" has no
    // substance and gets the exact pattern in build_name_pattern.
    for (char32_t const c : unicode::code_points(text))
        if (is_letter_or_digit(c))
            return true;
    return false;
}

std::size_t count_letters_or_digits(std::string_view text)
{
    std::size_t count = 0;
    for (char32_t const c : unicode::code_points(text))
        if (is_letter_or_digit(c))
            ++count;
    return count;
}

bool is_plausible(A11yBounds const& b)
{
    // Widening to 64 bits first keeps std::abs defined for the smallest 32-bit value. Equal edges
    // pass, because rect_of makes them one pixel wide or high.
    return std::abs(std::int64_t { b.left }) <= 10000 && std::abs(std::int64_t { b.top }) <= 10000 &&
           b.right >= b.left && b.bottom >= b.top;
}

Rect rect_of(A11yBounds const& b)
{
    // Right and bottom count as part of the element, hence the added one: left 10 and right 19
    // give a width of 10. is_plausible has to hold first, or the subtraction could go negative and
    // wrap in the unsigned result.
    return { b.left, b.top, static_cast<std::uint32_t>(std::int64_t { b.right } - b.left + 1),
             static_cast<std::uint32_t>(std::int64_t { b.bottom } - b.top + 1) };
}

bool is_frame_type(std::string_view type)
{
    return type == "Window" || type == "Pane" || type == "TitleBar";
}

bool is_type(std::optional<std::string> const& type, std::optional<std::uint32_t> expected)
{
    // No expected type means no restriction; with one, an element whose type could not be read
    // fails.
    if (!expected)
        return true;
    return type && control_type_id(*type) == expected;
}

// The root first, then its subtree down to `max_depth`: the order of a depth-first walk.
std::vector<A11yNode const*> root_and_levels(SubtreeRead const& read, int max_depth)
{
    // The pointers refer into `read`, which must outlive this list and stay unchanged while it is
    // used.
    std::vector<A11yNode const*> nodes;
    if (read.root)
        nodes.push_back(&*read.root);
    // The depth is tested again because a shared read may go deeper than the pass that uses it.
    for (auto const& node : read.nodes)
        if (node.depth <= max_depth)
            nodes.push_back(&node);
    return nodes;
}

std::array<std::string, 10> const ACTION_TYPES { "Button",      "TabItem",  "ListItem",    "MenuItem",
                                                 "Hyperlink",   "CheckBox", "RadioButton", "ComboBox",
                                                 "SplitButton", "TreeItem" };

std::array<std::string, 3> const FIELD_TYPES { "Edit", "Text", "ComboBox" };

std::array<std::string, 12> const ALL_TYPES { "Button",      "TabItem",  "ListItem",    "MenuItem",
                                              "Hyperlink",   "CheckBox", "RadioButton", "ComboBox",
                                              "SplitButton", "TreeItem", "Edit",        "Text" };

enum class RoleList { actions, fields, all };

RoleList role_list(std::optional<std::string> const& role)
{
    if (!role)
        return RoleList::all;
    // An unlisted role, such as "image", ends up with the full list, just like a missing role.
    auto const r = to_lower_ascii(*role);
    for (std::string_view action :
         { "tab", "link", "radio", "button", "menuitem", "checkbox", "listitem", "treeitem" })
        if (r == action)
            return RoleList::actions;
    for (std::string_view field : { "textbox", "combobox", "searchbox" })
        if (r == field)
            return RoleList::fields;
    return RoleList::all;
}

} // namespace

SearchTiming SearchTiming::real()
{
    // matcher_pass measures and waits through this pair. A substitute must let its clock advance
    // across a sleep, or a search without matches would not end.
    return { SystemClock::instance(),
             [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); } };
}

Result<Regex> build_name_pattern(std::string_view target_text, bool loose_tail)
{
    // The ellipsis has to come off before escaping, since its presence decides which pattern is
    // built below.
    auto const [text, truncated] = strip_ellipsis(target_text);
    auto const cleaned = std::string(unicode::trim(fold_dashes(to_lower_ascii(text))));
    auto const escaped = regex_escape(cleaned);
    bool const substance = has_substance(cleaned);

    std::string pattern;
    if (truncated)
        pattern = fmt::format(R"((?i)^[\W_]*{})", escaped);
    else if (loose_tail && substance)
        pattern = fmt::format(R"((?i)^[\W_]*{}(?:[\W_].*)?$)", escaped);
    else if (substance)
        pattern = fmt::format(R"((?i)^[\W_]*{}[\W_]*$)", escaped);
    else
        pattern = fmt::format(R"((?i)^{}$)", escaped);

    auto compiled = Regex::compile(pattern);
    if (!compiled)
        return std::unexpected(compiled.error().context("compile name regex"));
    return compiled;
}

bool name_matches_pattern(std::string_view name, Regex const& pattern)
{
    // Three forms of the name are tried, from the fullest to the shortest. Letter case needs no
    // folding here, because the patterns from build_name_pattern ignore it.
    auto const n = strip_accelerator(fold_dashes(name));
    if (pattern.is_match(n))
        return true;
    if (pattern.is_match(strip_trailing_parenthesis(n)))
        return true;
    // Cuts at the first opening parenthesis, even when text follows the closing one: "Zoom (50%)
    // level" is tried as "Zoom".
    auto const open = n.find(" (");
    return open != std::string::npos && pattern.is_match(std::string_view(n).substr(0, open));
}

std::optional<std::uint32_t> expected_control_type(std::optional<std::string> const& role)
{
    if (!role)
        return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 10> EXPECTED { {
        { "button", 50000 },
        { "link", 50005 },
        { "radio", 50013 },
        { "image", 50006 },
        { "slider", 50015 },
        { "textbox", 50004 },
        { "heading", 50020 },
        { "menuitem", 50011 },
        { "checkbox", 50002 },
        { "combobox", 50003 },
    } };
    auto const r = to_lower_ascii(*role);
    for (auto const& [text, type] : EXPECTED)
        if (r == text)
            return type;
    // A role missing from the table, such as "tab", sets no type restriction in the passes that
    // take this value.
    return std::nullopt;
}

std::span<std::string const> name_pass_types(std::optional<std::string> const& role)
{
    // The returned span refers to constants that live as long as the program, so callers need not
    // copy it.
    switch (role_list(role)) {
    case RoleList::actions:
        return ACTION_TYPES;
    case RoleList::fields:
        return FIELD_TYPES;
    case RoleList::all:
        break;
    }
    return ALL_TYPES;
}

bool role_narrows_name_pass(std::optional<std::string> const& role)
{
    return role_list(role) != RoleList::all;
}

std::optional<LocatedElement> candidate_from_element(A11yProperties const& properties)
{
    // Frames are dropped because they enclose controls and often repeat their text. An unreadable
    // type is dropped too, whereas an unreadable name becomes an empty one.
    if (!properties.control_type || is_frame_type(*properties.control_type))
        return std::nullopt;
    if (!properties.bounds || !is_plausible(*properties.bounds))
        return std::nullopt;
    return LocatedElement { rect_of(*properties.bounds), properties.name.value_or(""),
                            *properties.control_type, 1.0f };
}

SubtreeRead read_subtree(A11y& a11y, A11yElement const& root, int max_depth,
                         std::optional<std::chrono::steady_clock::time_point> deadline)
{
    SubtreeRead read;
    // The root is stored apart from its descendants, at depth 0. If reading it fails, the search
    // below it still goes ahead.
    if (auto properties = a11y.read(root))
        read.root = A11yNode { nullptr, std::move(*properties), 0 };
    A11yQuery query;
    query.scope = A11yScope::descendants;
    query.max_depth = max_depth;
    query.deadline = deadline;
    if (auto found = a11y.find_all(root, query)) {
        read.nodes = std::move(found->nodes);
        read.complete = found->complete;
    } else {
        // Marks a failed search as incomplete, so that the empty node list is not taken for an
        // empty tree.
        read.complete = false;
    }
    return read;
}

NamePassResult name_condition_pass(A11y& a11y, A11yElement const& root, std::string_view target_text,
                                   std::optional<std::string> const& role, Regex const& pattern)
{
    auto const t = fold_dashes(to_lower_ascii(target_text));
    // Tested here as well as in the other overload, so that a one-character target costs no tree
    // search.
    if (unicode::char_count(t) <= 1)
        return {};
    A11yQuery query;
    query.scope = A11yScope::descendants;
    auto const types = name_pass_types(role);
    query.control_types.assign(types.begin(), types.end());
    auto found = a11y.find_all(root, query);
    if (!found)
        return {};
    SubtreeRead read;
    read.nodes = std::move(found->nodes);
    // The query has already narrowed the types; filtering them again changes little here but is
    // needed for a shared read that holds other types.
    return name_condition_pass(read, target_text, role, pattern);
}

NamePassResult name_condition_pass(SubtreeRead const& read, std::string_view target_text,
                                   std::optional<std::string> const& role, Regex const& pattern)
{
    NamePassResult result;
    auto const t = fold_dashes(to_lower_ascii(target_text));
    std::size_t const t_len = unicode::char_count(t);
    if (t_len <= 1)
        return result;

    auto const types = name_pass_types(role);
    std::vector<A11yNode const*> matching;
    for (auto const& node : read.nodes)
        if (node.properties.control_type &&
            std::ranges::find(types, *node.properties.control_type) != types.end())
            matching.push_back(&node);
    // Counted before the name tests, so a positive count with no candidates means that fitting
    // types were there but no usable match was.
    result.element_count = matching.size();

    std::vector<LocatedElement> anchored;
    std::vector<LocatedElement> containing;
    // Keeps long texts that merely mention the target out. A target of 4 characters allows names
    // up to 24, one of 15 allows 45; the two limits meet at 10. Anchored matches are exempt.
    std::size_t const max_len = std::max(3 * t_len, t_len + 20);
    for (auto const* node : matching) {
        auto const& p = node->properties;
        if (!p.name || p.name->empty())
            continue;
        bool const is_anchored = name_matches_pattern(*p.name, pattern);
        if (!is_anchored) {
            auto const n = strip_accelerator(fold_dashes(*p.name));
            if (unicode::char_count(n) > max_len || to_lower_ascii(n).find(t) == std::string::npos)
                continue;
        }
        auto candidate = candidate_from_element(p);
        if (!candidate)
            continue;
        (is_anchored ? anchored : containing).push_back(std::move(*candidate));
    }
    // Names that only contain the target count when no anchored match survived. An anchored
    // element without plausible bounds was dropped above and does not hold them back.
    result.candidates = anchored.empty() ? std::move(containing) : std::move(anchored);
    return result;
}

std::vector<LocatedElement> matcher_pass(A11y& a11y, A11yElement const& root, Regex const& pattern,
                                         std::optional<std::uint32_t> expected_type, std::uint64_t budget_ms,
                                         SearchTiming const& timing,
                                         std::optional<std::vector<A11yNode>>* shared_read,
                                         std::optional<SteadyTime> read_began)
{
    // With a given start, the time already spent on the caller's read counts against the patience.
    auto const began = read_began.value_or(timing.clock.steady_now());
    // Capped at 100 ms: a budget of 5000 still gives 100, and a budget of 0 gives a single round.
    auto const patience = std::chrono::milliseconds(std::min<std::uint64_t>(budget_ms, 100));
    std::uint32_t const wanted = expected_type.value_or(CONTROL_TYPE_ANY);
    A11yQuery query;
    query.scope = A11yScope::descendants;
    query.max_depth = 15;
    std::optional<std::vector<A11yNode>> own_read;
    // A reference, so a later read replaces the caller's list and the caller ends up with the
    // newest one.
    auto& read = shared_read ? *shared_read : own_read;
    while (true) {
        if (!read) {
            auto found = a11y.find_all(root, query);
            // A failed search is stored as an empty list, which leads to another try while
            // patience lasts.
            read = found ? std::move(found->nodes) : std::vector<A11yNode> {};
        }
        std::vector<LocatedElement> collected;
        for (auto const& node : *read) {
            auto const& p = node.properties;
            AccessibleElementFacts const facts { p.name, p.control_type ? control_type_id(*p.control_type)
                                                                        : std::nullopt };
            if (!a11y_match_filter(facts, pattern, wanted))
                continue;
            if (auto candidate = candidate_from_element(p))
                collected.push_back(std::move(*candidate));
        }
        // The time is checked after the scan, so the nodes are examined at least once even when
        // the patience is already used up.
        if (!collected.empty() || timing.clock.steady_now() - began >= patience)
            return collected;
        timing.sleep(std::chrono::milliseconds(100));
        // Forces a fresh read, since scanning the same nodes again could not give another result.
        read.reset();
    }
}

std::vector<LocatedElement> control_view_walk_pass(A11y& a11y, A11yElement const& root,
                                                   std::string_view folded_target, std::size_t target_length,
                                                   std::optional<std::uint32_t> expected_type,
                                                   SteadyTime deadline, SearchTiming const& timing)
{
    // Checked before the read, which is the costly part and is not handed this deadline.
    if (timing.clock.steady_now() >= deadline)
        return {};
    return control_view_walk_pass(read_subtree(a11y, root, WALK_DEPTH), folded_target, target_length,
                                  expected_type, deadline, timing);
}

std::vector<LocatedElement> control_view_walk_pass(SubtreeRead const& read, std::string_view folded_target,
                                                   std::size_t target_length,
                                                   std::optional<std::uint32_t> expected_type,
                                                   SteadyTime deadline, SearchTiming const& timing)
{
    std::vector<LocatedElement> collected;
    if (timing.clock.steady_now() >= deadline)
        return collected;
    auto const tl = unicode::trim(folded_target);
    std::optional<Regex> word_pattern;
    // Short targets turn up inside unrelated words, so they must stand as a word: "ok" matches "Ok
    // all" but not "Books". If the pattern fails to compile, such partial matches are refused.
    if (target_length <= 3) {
        if (auto compiled = Regex::compile(fmt::format(R"((?i)\b{}\b)", regex_escape(folded_target))))
            word_pattern = std::move(*compiled);
    }
    auto const matches = [&](std::string const& name) {
        // A target of 5 characters rules out names longer than 20.
        if (name.empty() || unicode::char_count(name) > 4 * target_length)
            return false;
        auto const nl = to_lower_ascii(fold_dashes(name));
        if (unicode::trim(nl) == tl)
            return true;
        // Covers a target that says more than the name: "save button" accepts "Save". Requiring
        // two letters or digits keeps names like "x" or "-" from matching nearly anything.
        if (folded_target.find(nl) != std::string_view::npos && count_letters_or_digits(nl) >= 2)
            return true;
        if (nl.find(folded_target) == std::string::npos)
            return false;
        return target_length > 3 || (word_pattern && word_pattern->is_match(nl));
    };
    for (auto const* node : root_and_levels(read, WALK_DEPTH)) {
        if (timing.clock.steady_now() >= deadline)
            break;
        auto const& p = node->properties;
        if (!p.name || !matches(*p.name))
            continue;
        if (!p.control_type || is_frame_type(*p.control_type) || !is_type(p.control_type, expected_type))
            continue;
        if (auto candidate = candidate_from_element(p))
            collected.push_back(std::move(*candidate));
    }
    return collected;
}

FallbackWalkResult raw_view_fallback_walk(A11y& a11y, A11yElement const& root, Regex const& pattern,
                                          SteadyTime deadline, SearchTiming const& timing)
{
    if (timing.clock.steady_now() >= deadline)
        return {};
    return raw_view_fallback_walk(read_subtree(a11y, root, FALLBACK_DEPTH), pattern, deadline, timing);
}

FallbackWalkResult raw_view_fallback_walk(SubtreeRead const& read, Regex const& pattern, SteadyTime deadline,
                                          SearchTiming const& timing)
{
    FallbackWalkResult result;
    if (timing.clock.steady_now() >= deadline)
        return result;
    for (auto const* node : root_and_levels(read, FALLBACK_DEPTH)) {
        if (timing.clock.steady_now() >= deadline)
            break;
        // Counts nodes without a name or bounds too, so it shows how far the walk got, not how
        // many were eligible.
        ++result.visited;
        auto const& p = node->properties;
        if (!p.name)
            continue;
        auto const cleaned = strip_trailing_parenthesis(*p.name);
        if (cleaned.empty() || !pattern.is_match(fold_dashes(cleaned)))
            continue;
        if (!p.bounds)
            continue;
        auto const& b = *p.bounds;
        std::int64_t const width = std::int64_t { b.right } - b.left;
        std::int64_t const height = std::int64_t { b.bottom } - b.top;
        // Frame types are not excluded in this pass, so the size limits keep large containers out.
        // They apply to the plain edge difference: left 0 and right 599 pass, although rect_of
        // then reports a width of 600.
        if (std::abs(std::int64_t { b.left }) > 10000 || std::abs(std::int64_t { b.top }) > 10000 ||
            width < 5 || width > 599 || height < 5 || height > 95)
            continue;
        // An unreadable type is reported as "Pane", which the ranking treats as a container and
        // puts behind real controls when the earlier keys tie. The name is kept uncleaned.
        result.candidates.push_back(
            LocatedElement { rect_of(b), *p.name, p.control_type.value_or("Pane"), 1.0f });
    }
    return result;
}

} // namespace korivane
