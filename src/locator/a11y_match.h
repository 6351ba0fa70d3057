#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gfx/geometry.h"
#include "util/regex.h"

// The filter and the ranking of the accessibility search for a step's target. Both work on plain
// records, so the same rules hold whatever accessibility interface the elements were read from.
namespace korivane {

// Control-type ids as the accessibility search numbers them (the UI Automation numbering, which
// the platform's role table maps onto).
inline constexpr std::uint32_t CONTROL_TYPE_ANY = 49999;
inline constexpr std::uint32_t CONTROL_TYPE_BUTTON = 50000;
inline constexpr std::uint32_t CONTROL_TYPE_CHECK_BOX = 50002;
inline constexpr std::uint32_t CONTROL_TYPE_HYPERLINK = 50005;
inline constexpr std::uint32_t CONTROL_TYPE_MENU_ITEM = 50011;
inline constexpr std::uint32_t CONTROL_TYPE_SPLIT_BUTTON = 50031;

// What the filter reads of one element during a tree search. A read that failed is absent.
struct AccessibleElementFacts {
    std::optional<std::string> name;
    std::optional<std::uint32_t> control_type_id;
};

// Accepts an element whose cleaned name the target-name pattern finds a match in and whose control
// type is the wanted one (CONTROL_TYPE_ANY: any type). A wanted Button also takes a Hyperlink,
// MenuItem or SplitButton, which applications use for the same kind of control. Every failed read
// rejects the element, so one broken element never ends the search.
class A11yMatchFilter {
public:
    A11yMatchFilter(Regex target_name_pattern, std::uint32_t wanted_control_type)
        : m_pattern(std::move(target_name_pattern)), m_wanted_control_type(wanted_control_type)
    {}

    bool operator()(AccessibleElementFacts const& element) const;

private:
    Regex m_pattern;
    std::uint32_t m_wanted_control_type;
};

// The filter as a free function, for callers that hold the pattern and the wanted type apart.
bool a11y_match_filter(AccessibleElementFacts const& element, Regex const& target_name_pattern,
                       std::uint32_t wanted_control_type);

// One element the accessibility search found for the target.
struct A11yCandidate {
    // Set when the name matched the anchored form of the target pattern (the whole name, not a part).
    bool anchored_name = false;
    std::string name;
    // The control type's name ("Button", "MenuItem" …).
    std::string control_type;
    Rect rect;
};

// The "less than" of a stable sort of candidates; the first key in which two differ decides:
//   1. (with a preferred control type) exactly that type first;
//   2. an anchored name first;
//   3. a control before a container ("Pane", "ToolBar" …);
//   4. (with a reference point, the centre of the model's box) the nearer centre first.
// A candidate that loses on these keys is reported as "ranked lower (role / anchored-name /
// AI-bbox distance)".
class A11yCandidateOrder {
public:
    A11yCandidateOrder(std::optional<std::string> preferred_control_type,
                       std::optional<std::pair<float, float>> reference_point)
        : m_preferred_control_type(std::move(preferred_control_type)), m_reference_point(reference_point)
    {}

    bool operator()(A11yCandidate const& a, A11yCandidate const& b) const;

private:
    std::optional<std::string> m_preferred_control_type;
    std::optional<std::pair<float, float>> m_reference_point;
};

// The order as a free function: true when a sorts before b.
bool a11y_candidate_order(A11yCandidate const& a, A11yCandidate const& b,
                          std::optional<std::string> const& preferred_control_type,
                          std::optional<std::pair<float, float>> const& reference_point);

} // namespace korivane
