#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "platform/a11y.h"
#include "util/clock.h"
#include "util/regex.h"
#include "util/result.h"

// The text side of the accessibility search: the name pattern built from a step's target text and
// the four passes that turn one search root into candidates. Candidates are located elements with
// the control type's name as role and confidence 1.
namespace korivane {

// Time as the search sees it: deadlines are read from the clock and pauses go through `sleep`, so
// that tests drive both by hand.
struct SearchTiming {
    Clock const& clock;
    std::function<void(std::chrono::milliseconds)> sleep;

    // The system clock and a real sleep.
    static SearchTiming real();
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The case-insensitive pattern a control name must match. A target cut off by an ellipsis matches
// names that start with it; with `loose_tail` (the whole screen is searched) the target may be the
// first words of a longer name; otherwise the whole name, give or take punctuation around it.
// Fails with "compile name regex" and the engine's message as its cause.
Result<Regex> build_name_pattern(std::string_view target_text, bool loose_tail);

// The name, cleaned of dashes and shortcut hints, matches the pattern whole, or without a final
// parenthesised group, or in its part before " (".
bool name_matches_pattern(std::string_view name, Regex const& pattern);

// The numbered control type a step's role asks for; none for any type.
std::optional<std::uint32_t> expected_control_type(std::optional<std::string> const& role);

// The control types the name-condition pass asks for, by the step's role.
std::span<std::string const> name_pass_types(std::optional<std::string> const& role);

// The role picks one of the two narrow type lists.
bool role_narrows_name_pass(std::optional<std::string> const& role);

// A candidate from an element's properties; none for windows, panes and title bars, for rectangles
// that cannot be on a screen, and for elements whose type or rectangle could not be read.
std::optional<LocatedElement> candidate_from_element(A11yProperties const& properties);

// One read of a search root and everything below it, which every pass of one search filters for
// itself: reading a tree costs the round trips, filtering it costs next to nothing.
struct SubtreeRead {
    // The root's own properties, when they could be read.
    std::optional<A11yNode> root;
    // Everything below the root in document order, each with its depth (1 for the root's children).
    std::vector<A11yNode> nodes;
    // False when the read was cut short by its deadline or the application stopped answering.
    bool complete = true;
};

// Reads the root and its subtree down to `max_depth` levels, stopping at the deadline.
SubtreeRead read_subtree(A11y& a11y, A11yElement const& root, int max_depth,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The levels below the root that the passes look at: the matcher 15, the walk 11, the deep walk 25
// and the bulk name pass every level the port reads.
inline constexpr int MATCHER_DEPTH = 15;
inline constexpr int WALK_DEPTH = 11;
inline constexpr int FALLBACK_DEPTH = 25;
inline constexpr int SUBTREE_DEPTH = 64;

struct NamePassResult {
    std::vector<LocatedElement> candidates;
    // Elements the bulk query returned.
    std::uint64_t element_count = 0;
};

// One bulk query for the role's control types; names that match the pattern win, names that merely
// contain the target are used only when none does.
NamePassResult name_condition_pass(A11y& a11y, A11yElement const& root, std::string_view target_text,
                                   std::optional<std::string> const& role, Regex const& pattern);
// The same pass over a subtree already read.
NamePassResult name_condition_pass(SubtreeRead const& read, std::string_view target_text,
                                   std::optional<std::string> const& role, Regex const& pattern);

// The elements up to 15 levels down whose cleaned name matches the pattern and whose type is the
// expected one (a Button also takes a Hyperlink, MenuItem or SplitButton). An empty tree is read once
// more after 100 ms while the budget (at most 100 ms) lasts, as a tree that is still being built.
//
// Reading a tree costs a round trip per element, so the passes of one root share their read: given
// `shared_read`, the pass starts from the nodes in it, or fills it; `began` is when that read began.
std::vector<LocatedElement> matcher_pass(A11y& a11y, A11yElement const& root, Regex const& pattern,
                                         std::optional<std::uint32_t> expected_type, std::uint64_t budget_ms,
                                         SearchTiming const& timing,
                                         std::optional<std::vector<A11yNode>>* shared_read = nullptr,
                                         std::optional<SteadyTime> began = std::nullopt);

// A depth-limited walk from the root that compares names with the lower-cased, dash-folded target
// loosely: equal, a part of the target with two letters or digits, or a name holding the target
// (as a whole word for targets of up to three characters).
std::vector<LocatedElement> control_view_walk_pass(A11y& a11y, A11yElement const& root,
                                                   std::string_view folded_target, std::size_t target_length,
                                                   std::optional<std::uint32_t> expected_type,
                                                   SteadyTime deadline, SearchTiming const& timing);
std::vector<LocatedElement> control_view_walk_pass(SubtreeRead const& read, std::string_view folded_target,
                                                   std::size_t target_length,
                                                   std::optional<std::uint32_t> expected_type,
                                                   SteadyTime deadline, SearchTiming const& timing);

struct FallbackWalkResult {
    std::vector<LocatedElement> candidates;
    std::uint64_t visited = 0;
};

// The last resort: a deep walk that takes any control-sized element whose name matches the pattern.
FallbackWalkResult raw_view_fallback_walk(A11y& a11y, A11yElement const& root, Regex const& pattern,
                                          SteadyTime deadline, SearchTiming const& timing);
FallbackWalkResult raw_view_fallback_walk(SubtreeRead const& read, Regex const& pattern, SteadyTime deadline,
                                          SearchTiming const& timing);

} // namespace korivane
