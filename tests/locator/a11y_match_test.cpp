/*
 * Checks two decisions about accessible elements: whether one is accepted for a name pattern and a
 * wanted control type, and which of two candidates ranks first. The filter tests run a table of
 * elements through both the free function and the function object, which must agree. The ordering
 * tests sort a fixed list with a stable sort, so the expected lists also show what happens to
 * candidates the comparator calls equal. The last test calls the comparator directly, in both
 * directions, for distances that are equal or cannot be compared.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "locator/a11y_match.h"

namespace korivane {
namespace {

// Lies outside the group of types a button query accepts, so it supplies the refused case for that
// query.
constexpr std::uint32_t CONTROL_TYPE_EDIT = 50004;

TEST(A11yMatchFilter, MatchesCleanedNamesAndWantedTypes)
{
    auto const save = Regex::fixed("(?i)^save$");
    auto const open_recent = Regex::fixed("(?i)^open - recent$");
    struct Case {
        std::string name;
        // Held by reference, so the two patterns are declared before the table and outlive every
        // row.
        Regex const& pattern;
        AccessibleElementFacts element;
        // CONTROL_TYPE_ANY switches the type test off, so even an element whose type could not be
        // read passes on its name. With a concrete type, an unreadable one is refused.
        std::uint32_t wanted;
        bool accepted;
    };
    for (auto const& c : std::vector<Case> {
             { "any type", save, { "Save", std::nullopt }, CONTROL_TYPE_ANY, true },
             { "no name", save, { std::nullopt, CONTROL_TYPE_BUTTON }, CONTROL_TYPE_ANY, false },
             { "empty name", save, { "", CONTROL_TYPE_BUTTON }, CONTROL_TYPE_ANY, false },
             { "name differs", save, { "Save as", CONTROL_TYPE_BUTTON }, CONTROL_TYPE_ANY, false },
             { "accelerator stripped",
               save,
               { "Save Ctrl+S", CONTROL_TYPE_BUTTON },
               CONTROL_TYPE_BUTTON,
               true },
             { "dashes folded first",
               open_recent,
               { "Open \u2014 recent Ctrl+R", CONTROL_TYPE_MENU_ITEM },
               CONTROL_TYPE_MENU_ITEM,
               true },
             { "exact type", save, { "Save", CONTROL_TYPE_BUTTON }, CONTROL_TYPE_BUTTON, true },
             { "button takes hyperlink",
               save,
               { "Save", CONTROL_TYPE_HYPERLINK },
               CONTROL_TYPE_BUTTON,
               true },
             { "button takes menu item",
               save,
               { "Save", CONTROL_TYPE_MENU_ITEM },
               CONTROL_TYPE_BUTTON,
               true },
             { "button takes split button",
               save,
               { "Save", CONTROL_TYPE_SPLIT_BUTTON },
               CONTROL_TYPE_BUTTON,
               true },
             { "button refuses edit", save, { "Save", CONTROL_TYPE_EDIT }, CONTROL_TYPE_BUTTON, false },
             { "check box only", save, { "Save", CONTROL_TYPE_CHECK_BOX }, CONTROL_TYPE_CHECK_BOX, true },
             { "check box refuses button",
               save,
               { "Save", CONTROL_TYPE_BUTTON },
               CONTROL_TYPE_CHECK_BOX,
               false },
             { "check box refuses hyperlink",
               save,
               { "Save", CONTROL_TYPE_HYPERLINK },
               CONTROL_TYPE_CHECK_BOX,
               false },
             { "unreadable type", save, { "Save", std::nullopt }, CONTROL_TYPE_BUTTON, false },
         }) {
        // Both entry points get the same row, so a rule changed in one and not in the other shows
        // up under that row's name.
        EXPECT_EQ(a11y_match_filter(c.element, c.pattern, c.wanted), c.accepted) << c.name;
        EXPECT_EQ(A11yMatchFilter(c.pattern, c.wanted)(c.element), c.accepted) << c.name;
    }
}

// The default empty rectangle serves tests whose order has no point and so never depends on
// distance.
A11yCandidate candidate(std::string name, std::string type, bool anchored, Rect rect = {})
{
    return { anchored, std::move(name), std::move(type), rect };
}

// Takes the list by value, because sorting must leave the caller's shared input as it was for the
// next row.
std::vector<std::string> sorted_names(std::vector<A11yCandidate> candidates, A11yCandidateOrder const& order)
{
    // The sort has to be stable: with no point given, "button" and "button-near" are equal and the
    // expected lists rely on their input order.
    std::stable_sort(candidates.begin(), candidates.end(), order);
    std::vector<std::string> names;
    for (auto const& c : candidates)
        names.push_back(c.name);
    return names;
}

// The keys apply in turn: preferred type, anchored flag, control before container, then distance.
// Each one settles only what the earlier keys left equal.
TEST(A11yCandidateOrder, RanksByPreferredTypeAnchorContainerAndDistance)
{
    // The input order differs from each expected order, so a comparator that ranked nothing would
    // fail. The rectangles matter only in the row with a point. There "button-near" has its centre
    // at (45, 45), exactly on the point, while "button" is centred at (105, 105).
    // "menuitem-anchored" is centred far away at (505, 505) and still precedes "pane-anchored" at
    // (5, 5), because the container key is compared before distance.
    std::vector<A11yCandidate> const mixed {
        candidate("pane-anchored", "Pane", true, { 0, 0, 10, 10 }),
        candidate("button", "Button", false, { 100, 100, 10, 10 }),
        candidate("toolbar", "ToolBar", false, { 0, 0, 10, 10 }),
        candidate("menuitem-anchored", "MenuItem", true, { 500, 500, 10, 10 }),
        candidate("button-near", "Button", false, { 40, 40, 10, 10 }),
    };
    struct Case {
        std::string name;
        A11yCandidateOrder order;
        std::vector<std::string> expected;
    };
    for (auto const& c : std::vector<Case> {
             // Without a preferred type or a point: anchored first, then controls before containers,
             // else input order.
             { "anchor and container only",
               { std::nullopt, std::nullopt },
               { "menuitem-anchored", "pane-anchored", "button", "button-near", "toolbar" } },
             { "preferred type first",
               { "Button", std::nullopt },
               { "button", "button-near", "menuitem-anchored", "pane-anchored", "toolbar" } },
             { "preferred type is case-sensitive",
               { "button", std::nullopt },
               { "menuitem-anchored", "pane-anchored", "button", "button-near", "toolbar" } },
             { "nearer centre last key",
               { "Button", std::pair { 45.0f, 45.0f } },
               { "button-near", "button", "menuitem-anchored", "pane-anchored", "toolbar" } },
         })
        EXPECT_EQ(sorted_names(mixed, c.order), c.expected) << c.name;
}

TEST(A11yCandidateOrder, EqualOrIncomparableDistancesKeepTheOrder)
{
    auto const a = candidate("a", "Button", false, { 0, 0, 10, 10 });
    auto const b = candidate("b", "Button", false, { 20, 0, 10, 10 });
    // The centres are (5, 5) and (25, 5), so the point (15, 5) is 10 from each. Neither may come
    // before the other, or the comparator would break the strict ordering that std::stable_sort
    // requires.
    A11yCandidateOrder const midway(std::nullopt, std::pair { 15.0f, 5.0f });
    EXPECT_FALSE(midway(a, b));
    EXPECT_FALSE(midway(b, a));
    // A comparison with NaN is false both ways, so a point that is not a number leaves the two
    // candidates equal instead of ordering them by chance.
    A11yCandidateOrder const nowhere(std::nullopt, std::pair { std::nanf(""), 0.0f });
    EXPECT_FALSE(nowhere(a, b));
    EXPECT_FALSE(nowhere(b, a));
    // A container with the anchored flag still beats a plain control.
    EXPECT_TRUE(A11yCandidateOrder(std::nullopt, std::nullopt)(candidate("p", "Pane", true),
                                                               candidate("b", "Button", false)));
    // With the anchored flag equal on both sides, the container key decides and the pane loses.
    EXPECT_TRUE(A11yCandidateOrder(std::nullopt, std::nullopt)(candidate("b", "Button", false),
                                                               candidate("p", "Pane", false)));
}

} // namespace
} // namespace korivane
