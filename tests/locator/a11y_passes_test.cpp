/*
 * Checks how a target text becomes a name pattern and how the search passes use it to collect
 * candidates from a fake accessibility tree. The pattern tests fix the exact regular expression
 * first and then its effect on real-looking names. The pass tests add elements under one frame,
 * take the root from the target window and run a single pass over it. They also count tree
 * queries, because how often a pass reads the tree is part of what is checked. Time comes from a
 * manual clock that moves when a pass pauses, so waits and deadlines are exact and nothing sleeps.
 */
#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/a11y_match.h"
#include "locator/a11y_passes.h"
#include "locator/control_types.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::bounds;

// The pause callback advances the clock instead of sleeping, so a pass that waits sees its time
// budget shrink at once. The clock must stay declared before the timing that is built from it. The
// callback captures this, so a copied object would go on advancing the first one's clock.
struct NoPauseTiming {
    ManualClock clock;
    SearchTiming timing { clock, [this](std::chrono::milliseconds pause) { clock.advance(pause); } };
};

// Keeps the order in which the pass found the elements, so comparisons against these lists check
// order as well as content.
std::vector<std::string> names_of(std::vector<LocatedElement> const& found)
{
    std::vector<std::string> names;
    for (auto const& f : found)
        names.push_back(f.name);
    return names;
}

TEST(NamePattern, TemplatesFollowTruncationSubstanceAndTheScreenSearch)
{
    struct Case {
        std::string target;
        // Allows more text after the target, provided a non-word character or underscore comes
        // first. A target made only of symbols ignores it: "+" gives the same pattern with and
        // without it.
        bool loose_tail;
        std::string pattern;
    };
    for (auto const& c : std::vector<Case> {
             { "Save as\u2026", false, R"((?i)^[\W_]*save as)" },
             { "Go\u2026", false, R"((?i)^[\W_]*go[\W_]*$)" },
             { "\u2026", false, "(?i)^\u2026$" },
             { "...", false, R"((?i)^\.\.\.$)" },
             { "+", false, R"((?i)^\+$)" },
             { "  Open \u2014 Recent ", false, R"((?i)^[\W_]*open \- recent[\W_]*$)" },
             { "Print", true, R"((?i)^[\W_]*print(?:[\W_].*)?$)" },
             { "+", true, R"((?i)^\+$)" },
             { "\u00C9dition", false, "(?i)^[\\W_]*\u00C9dition[\\W_]*$" }, // only ASCII is lower-cased here
         }) {
        auto pattern = build_name_pattern(c.target, c.loose_tail);
        // Stops the test here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(pattern) << c.target;
        EXPECT_EQ(pattern->pattern(), c.pattern) << c.target;
    }
}

TEST(NamePattern, AnchoredNamesAllowPunctuationHintsAndParentheses)
{
    // The two differ only after the word: "Print preview" passes the loose form alone. Both are
    // tied to the start, where only punctuation, blanks and underscores may come first, so
    // "Reprint" fails even the loose one.
    auto const strict = *build_name_pattern("Print", false);
    auto const loose = *build_name_pattern("Print", true);
    // The strict pattern allows only punctuation after "print", so names such as "Print (Ctrl+P)"
    // or "Print (draft) (2)" pass because the match also considers the name without its shortcut
    // or its trailing parentheses.
    for (std::string name : { "Print", "  Print:", "Print (Ctrl+P)", "Print (&P)", "Print\tCtrl+P", "PRINT",
                              "Print (draft) (2)" })
        EXPECT_TRUE(name_matches_pattern(name, strict)) << name;
    EXPECT_FALSE(name_matches_pattern("Print preview", strict));
    EXPECT_TRUE(name_matches_pattern("Print preview", loose));
    EXPECT_FALSE(name_matches_pattern("Reprint", loose));

    // Here the name has the long dash and the target the plain hyphen, so folding must happen on
    // both sides for them to meet.
    EXPECT_TRUE(name_matches_pattern("Open \u2014 recent", *build_name_pattern("Open - recent", false)));
    EXPECT_TRUE(
        name_matches_pattern("Save As\u2026 Ctrl+Shift+S", *build_name_pattern("Save as\u2026", false)));
    // Case folding is Unicode-aware in the compiled pattern.
    EXPECT_TRUE(name_matches_pattern("\u00E9dition", *build_name_pattern("\u00C9dition", false)));
}

TEST(NamePattern, RolesPickTheExpectedTypeAndTheNamePassTypes)
{
    // The expected type and the narrowing are separate answers. "tab" has no single expected type
    // and still narrows the list, while "heading" has one and leaves the list at its full 12
    // types.
    struct Case {
        std::optional<std::string> role;
        std::optional<std::uint32_t> expected;
        bool narrows;
        std::size_t types;
    };
    for (auto const& c : std::vector<Case> {
             { "Button", 50000, true, 10 },
             { "link", 50005, true, 10 },
             { "tab", std::nullopt, true, 10 },
             { "textbox", 50004, true, 3 },
             { "searchbox", std::nullopt, true, 3 },
             { "heading", 50020, false, 12 },
             { "other", std::nullopt, false, 12 },
             { std::nullopt, std::nullopt, false, 12 },
         }) {
        auto const label = c.role.value_or("<none>");
        EXPECT_EQ(expected_control_type(c.role), c.expected) << label;
        EXPECT_EQ(role_narrows_name_pass(c.role), c.narrows) << label;
        EXPECT_EQ(name_pass_types(c.role).size(), c.types) << label;
    }
    // Plain text comes last in the full list, after the types a user can act on.
    EXPECT_EQ(name_pass_types(std::nullopt).back(), "Text");
}

TEST(SearchPasses, CandidatesRefuseFramesAndImplausibleRectangles)
{
    auto const with = [](std::string type, A11yBounds b) {
        return FakeA11y::control(std::move(type), "x", b);
    };
    EXPECT_TRUE(candidate_from_element(with("Button", bounds(10, 10, 5, 5))));
    // The bounds are inclusive edges, so equal left and right edges still cover one pixel: 10 - 10
    // + 1 = 1. The element is kept as a 1 by 1 rectangle.
    EXPECT_EQ(candidate_from_element(with("Button", A11yBounds { 10, 20, 10, 20 }))->bbox,
              (Rect { 10, 20, 1, 1 }));
    // The first three are refused for their type, although their rectangles are plausible. The
    // last two are buttons refused for their bounds: one starts at 10001, the other has its right
    // edge, 9, before its left edge, 10.
    for (auto const& p : { with("Window", bounds(0, 0, 5, 5)), with("Pane", bounds(0, 0, 5, 5)),
                           with("TitleBar", bounds(0, 0, 5, 5)), with("Button", bounds(10001, 0, 5, 5)),
                           with("Button", A11yBounds { 10, 10, 9, 20 }) })
        EXPECT_FALSE(candidate_from_element(p)) << *p.control_type;
    // A missing type refuses the element, but a missing name does not: it becomes an empty string
    // and the element stays a candidate.
    auto no_type = with("Button", bounds(0, 0, 5, 5));
    no_type.control_type.reset();
    EXPECT_FALSE(candidate_from_element(no_type));
    auto no_name = with("Button", bounds(0, 0, 5, 5));
    no_name.name.reset();
    EXPECT_EQ(candidate_from_element(no_name)->name, "");
}

TEST(SearchPasses, NamePassUsesContainmentOnlyWhenNothingMatchesWhole)
{
    A11yFixture f;
    f.add(f.frame, "Button", "Export as PDF", bounds(10, 10, 100, 20));
    f.add(f.frame, "Text", "Export", bounds(10, 40, 100, 20)); // not a type of the button list
    f.add(f.frame, "MenuItem", "Export this document to a portable file right now", bounds(10, 70, 100, 20));
    auto const pattern = *build_name_pattern("Export", false);

    auto const root = *f.a11y().element_of_window(*f.platform.windows->facts(A11yFixture::TARGET));

    // The button list has no Text type, so the element named exactly "Export" is not returned and
    // the pass falls back to names that contain the target. The long menu item contains it too. It
    // is counted among the 2 elements read but is not kept as a candidate.
    auto contained = name_condition_pass(f.a11y(), *root, "Export", "button", pattern);
    EXPECT_EQ(names_of(contained.candidates), (std::vector<std::string> { "Export as PDF" }));
    EXPECT_EQ(contained.element_count, 2u);
    // Without a role the Text element is read as well. Its whole-name match shuts out the
    // containment results, though all 3 elements are still counted.
    auto whole = name_condition_pass(f.a11y(), *root, "Export", std::nullopt, pattern);
    EXPECT_EQ(names_of(whole.candidates), (std::vector<std::string> { "Export" }));
    EXPECT_EQ(whole.element_count, 3u);

    auto const calls = f.a11y().find_all_calls();
    EXPECT_TRUE(name_condition_pass(f.a11y(), *root, "E", std::nullopt, pattern).candidates.empty());
    EXPECT_EQ(f.a11y().find_all_calls(), calls); // a one-letter target never queries
}

TEST(SearchPasses, MatcherTakesTheButtonFamilyAndWaitsOnceForAnEmptyTree)
{
    A11yFixture f;
    NoPauseTiming t;
    f.add(f.frame, "Hyperlink", "Help", bounds(10, 10, 50, 20));
    f.add(f.frame, "Text", "Help", bounds(10, 40, 50, 20));
    auto const root = *f.a11y().element_of_window(*f.platform.windows->facts(A11yFixture::TARGET));
    auto const pattern = *build_name_pattern("Help", false);

    // Asking for a button also accepts the hyperlink, and the result reports the element's own
    // type, not the wanted one.
    auto as_button = matcher_pass(f.a11y(), *root, pattern, CONTROL_TYPE_BUTTON, 500, t.timing);
    ASSERT_EQ(as_button.size(), 1u);
    EXPECT_EQ(as_button[0].role, "Hyperlink");
    EXPECT_EQ(matcher_pass(f.a11y(), *root, pattern, std::nullopt, 500, t.timing).size(), 2u);

    // Finding nothing costs two reads with one pause of 100 ms between them. The clock moves only
    // through the pause callback, so the difference is exactly that pause.
    auto calls = f.a11y().find_all_calls();
    auto const before = t.clock.steady_now();
    EXPECT_TRUE(
        matcher_pass(f.a11y(), *root, *build_name_pattern("Missing", false), std::nullopt, 500, t.timing)
            .empty());
    EXPECT_EQ(f.a11y().find_all_calls(), calls + 2);
    EXPECT_EQ(t.clock.steady_now() - before, std::chrono::milliseconds(100));

    // Two passes over one root may share one read of the tree.
    std::optional<std::vector<A11yNode>> read;
    auto const before_shared = f.a11y().find_all_calls();
    // The first call fills the shared read and the second uses it, so only one query is added. The
    // second call still finds the text element that the first one refused, so the read has to hold
    // the nodes before any filtering by type.
    EXPECT_EQ(matcher_pass(f.a11y(), *root, pattern, CONTROL_TYPE_BUTTON, 500, t.timing, &read).size(), 1u);
    EXPECT_EQ(matcher_pass(f.a11y(), *root, pattern, std::nullopt, 500, t.timing, &read).size(), 2u);
    EXPECT_EQ(f.a11y().find_all_calls(), before_shared + 1);
    calls = f.a11y().find_all_calls();

    // A budget of nothing gives up at once.
    EXPECT_TRUE(
        matcher_pass(f.a11y(), *root, *build_name_pattern("Missing", false), std::nullopt, 0, t.timing)
            .empty());
    // The first read still happens with a budget of 0; only the pause and the second read are
    // dropped.
    EXPECT_EQ(f.a11y().find_all_calls(), calls + 1);
}

TEST(SearchPasses, WalkComparesShortTargetsByWholeWordsAndPartsByLetters)
{
    A11yFixture f;
    NoPauseTiming t;
    // The elements share one rectangle, so the expected lists also show that the walk does not
    // merge matches lying on top of each other.
    for (auto const* name : { "OK", "Ok.", "[OK]", "Look", "Save", "S", "Save as copy", "Saver" })
        f.add(f.frame, "Button", name, bounds(10, 10, 50, 20));
    f.add(f.frame, "Hyperlink", "Save as", bounds(10, 10, 50, 20));
    auto const root = *f.a11y().element_of_window(*f.platform.windows->facts(A11yFixture::TARGET));
    auto const far = t.clock.steady_now() + std::chrono::seconds(1);

    // A two-letter target must equal the whole name once case and surrounding punctuation are set
    // aside. "Look" contains the letters but is refused.
    EXPECT_EQ(names_of(control_view_walk_pass(f.a11y(), *root, "ok", 2, std::nullopt, far, t.timing)),
              (std::vector<std::string> { "OK", "Ok.", "[OK]" }));
    // Containment works both ways: "Save" is part of the target, and "Save as copy" contains it.
    // "S" is part of the target as well but too short to count, and "Saver" is neither.
    EXPECT_EQ(names_of(control_view_walk_pass(f.a11y(), *root, "save as", 7, std::nullopt, far, t.timing)),
              (std::vector<std::string> { "Save", "Save as copy", "Save as" }));
    // The walk wants the exact type: no button family here.
    EXPECT_EQ(
        names_of(control_view_walk_pass(f.a11y(), *root, "save as", 7, CONTROL_TYPE_BUTTON, far, t.timing)),
        (std::vector<std::string> { "Save", "Save as copy" }));
    // Four letters are enough for matching by letters alone, so "Saver" is accepted here although
    // "save" is not a whole word in it. The hyperlink comes last because it was added last.
    EXPECT_EQ(names_of(control_view_walk_pass(f.a11y(), *root, "save", 4, std::nullopt, far, t.timing)),
              (std::vector<std::string> { "Save", "Save as copy", "Saver", "Save as" }));
    // Past its deadline the walk collects nothing.
    EXPECT_TRUE(control_view_walk_pass(f.a11y(), *root, "ok", 2, std::nullopt, t.clock.steady_now(), t.timing)
                    .empty());
}

TEST(SearchPasses, FallbackWalkKeepsControlSizedMatchesAndCountsWhatItVisits)
{
    A11yFixture f;
    NoPauseTiming t;
    auto pane = f.add(f.frame, "Pane", "Tools", bounds(0, 0, 1000, 800)); // too big
    f.add(pane, "Custom", "Tools (3)", bounds(10, 10, 60, 20));
    f.add(pane, "Custom", "Tools", bounds(10, 40, 5, 20)); // 4 pixels wide by its edges
    auto unknown = FakeA11y::control("Button", "tools", bounds(10, 70, 601, 20)); // 600 wide by its edges
    unknown.control_type.reset();
    f.a11y().add_child(pane, unknown);
    // The mirror of the element above: 599 wide by its edges, one pixel less, and therefore kept.
    // Both lack a type, so size alone decides between them.
    auto untyped = FakeA11y::control("Button", "Tools", bounds(10, 100, 600, 96));
    untyped.control_type.reset();
    f.a11y().add_child(pane, untyped);
    auto const root = *f.a11y().element_of_window(*f.platform.windows->facts(A11yFixture::TARGET));

    auto found = raw_view_fallback_walk(f.a11y(), *root, *build_name_pattern("Tools", false),
                                        t.clock.steady_now() + std::chrono::milliseconds(2500), t.timing);
    ASSERT_EQ(found.candidates.size(), 2u);
    // The size limits use the plain edge difference, but the reported rectangle counts both edges
    // and so gives back the full 60 by 20.
    EXPECT_EQ(found.candidates[0], (LocatedElement { Rect { 10, 10, 60, 20 }, "Tools (3)", "Custom", 1.0f }));
    EXPECT_EQ(found.candidates[1].role, "Pane"); // no type read
    EXPECT_EQ(found.visited, 6u);                // the root and its five descendants
}

} // namespace
} // namespace korivane
