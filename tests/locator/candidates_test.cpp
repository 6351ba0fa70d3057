/*
 * Small sets of rectangles pin how candidate boxes are picked, thinned out and ordered. The
 * geometric tests pass literal values and depend on half-open edges and exact overlap ratios,
 * while the order_candidates cases show thinning and picking at work together in one call. The
 * focus tests instead read a fake desktop and accessibility tree held by a fixture, and they edit
 * that fixture between calls, so a later expectation depends on the edits before it.
 */
#include <gtest/gtest.h>

#include "a11y_fixture.h"
#include "locator/candidates.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::bounds;

TEST(PickCandidateForBbox, ContainmentFirstThenTheLargestOverlap)
{
    struct Case {
        char const* what;
        Rect box;
        std::vector<Rect> candidates;
        // An index into candidates, not a rectangle; nullopt means that nothing was picked.
        std::optional<std::size_t> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "no candidates", { 0, 0, 10, 10 }, {}, std::nullopt },
             { "centre inside two: the earlier",
               { 10, 10, 10, 10 },
               { { 0, 0, 50, 50 }, { 12, 12, 5, 5 } },
               0 },
             // The 10 x 10 box at 0,0 has its centre at 5,5: on the right edge of a 5-wide candidate.
             { "centre on a right edge is outside",
               { 0, 0, 10, 10 },
               { { 0, 0, 5, 20 }, { 5, 0, 10, 10 } },
               1 },
             { "centre on a bottom edge is outside", { 0, 0, 10, 10 }, { { -20, 0, 30, 5 } }, std::nullopt },
             // A 9 x 9 box has its centre at 4,4.
             { "halves truncate", { 0, 0, 9, 9 }, { { 0, 0, 5, 5 } }, 0 },
             // Neither holds the centre (15,5); both overlap by IoU 1/3.
             { "equal IoU: the later wins", { 10, 0, 10, 10 }, { { 0, 0, 15, 10 }, { 15, 0, 15, 10 } }, 1 },
             // An overlap of 29 x 10 within a 100 x 10 box: IoU 0.29.
             { "IoU 0.29 picks nothing", { 0, 0, 100, 10 }, { { 71, 0, 29, 10 } }, std::nullopt },
             { "touching edges do not overlap", { 0, 0, 10, 10 }, { { 10, 0, 10, 10 } }, std::nullopt },
         })
        EXPECT_EQ(pick_candidate_for_bbox(c.box, c.candidates), c.expected) << c.what;
}

TEST(DedupeOverlappingRects, DropsBoxesOverlappingAKeptOneByHalfOrMore)
{
    // 20 x 10 boxes overlapping by a third of their area: IoU exactly 0.5 … and just below it.
    std::vector<Rect> const at_half { { 0, 0, 30, 10 }, { 10, 0, 30, 10 } };
    // The overlap is 20 x 10 = 200 and the union 300 + 300 - 200 = 400. The exact value is
    // asserted first because the next check only tests the boundary if the ratio is not a rounding
    // step below one half.
    ASSERT_DOUBLE_EQ(*intersection_over_union(at_half[0], at_half[1]), 0.5);
    EXPECT_EQ(dedupe_overlapping_rects(at_half), (std::vector<Rect> { at_half[0] }));
    // One pixel further apart gives 190 / 410, about 0.46, so both boxes stay and keep their
    // order.
    std::vector<Rect> const below { { 0, 0, 30, 10 }, { 11, 0, 30, 10 } };
    EXPECT_EQ(dedupe_overlapping_rects(below), below);
    std::vector<Rect> const touching { { 0, 0, 10, 10 }, { 10, 0, 10, 10 } };
    EXPECT_EQ(dedupe_overlapping_rects(touching), touching);
    // Boxes without a common area give an empty optional rather than 0, so a caller has to test
    // the result before dereferencing it.
    EXPECT_FALSE(intersection_over_union(touching[0], touching[1]));
}

TEST(OrderCandidates, NeverASingleBoxAtMostThree)
{
    // The four boxes lie 100 apart and never overlap, so thinning cannot change the cases built
    // from them.
    Rect const a { 0, 0, 10, 10 }, b { 100, 0, 10, 10 }, c { 200, 0, 10, 10 }, d { 300, 0, 10, 10 };
    struct Case {
        char const* what;
        std::optional<Rect> reference;
        bool pick;
        std::optional<std::vector<Rect>> candidates;
        std::vector<Rect> expected;
    };
    // The reference 201,1 with size 6 x 6 has its centre at 204,4, inside c, so c moves to the
    // front and a and b keep their order behind it. A reference that matches nothing, or one given
    // with pick off, yields an empty list and not the unranked boxes.
    for (auto const& t : std::vector<Case> {
             { "absent", std::nullopt, true, std::nullopt, {} },
             { "one", std::nullopt, true, std::vector<Rect> { a }, {} },
             { "four, no reference: the first three",
               std::nullopt,
               false,
               std::vector<Rect> { a, b, c, d },
               { a, b, c } },
             { "reference with pick off",
               Rect { 200, 0, 10, 10 },
               false,
               std::vector<Rect> { a, b, c, d },
               {} },
             { "reference picks the third",
               Rect { 201, 1, 6, 6 },
               true,
               std::vector<Rect> { a, b, c },
               { c, a, b } },
             { "reference picks none", Rect { 500, 500, 6, 6 }, true, std::vector<Rect> { a, b, c }, {} },
             { "IoU 0.5 leaves one box: empty",
               std::nullopt,
               true,
               std::vector<Rect> { { 0, 0, 30, 10 }, { 10, 0, 30, 10 } },
               {} },
         })
        EXPECT_EQ(order_candidates(t.reference, t.pick, t.candidates), t.expected) << t.what;
}

TEST(RectsWithName, MatchesTrimmedLowerCasedTargets)
{
    // The x values 1 to 4 tell the entries apart in the expected results.
    std::vector<AvoidEntry> const avoid {
        { { 1, 0, 5, 5 }, "save" },
        { { 2, 0, 5, 5 }, "Open" },
        { { 3, 0, 5, 5 }, "SAVE " },
        { { 4, 0, 5, 5 }, "Save as" },
    };
    // Both sides are trimmed and lower-cased, so "SAVE " matches too, and whole names are
    // compared, which leaves "Save as" out. A target that is blank after trimming matches nothing.
    EXPECT_EQ(rects_with_name(avoid, "  Save "), (std::vector<Rect> { { 1, 0, 5, 5 }, { 3, 0, 5, 5 } }));
    EXPECT_TRUE(rects_with_name(avoid, " \t ").empty());
    EXPECT_TRUE(rects_with_name(avoid, std::nullopt).empty());
}

TEST(FocusSelectionCandidates, ReadsTheFocusedElementWithInclusiveEdges)
{
    A11yFixture f;
    auto const field = f.add(f.frame, "Edit", "Name", bounds(40, 50, 1, 20));
    f.a11y().focused = field;
    auto& windows = *f.platform.windows;
    auto const readback =
        focus_selection_candidates(windows, *f.platform.a11y, *f.platform.office, A11yFixture::TARGET);
    ASSERT_TRUE(readback);
    // Right edge equal to the left edge: one pixel wide.
    EXPECT_EQ(readback->rect, (Rect { 40, 50, 1, 20 }));
    EXPECT_EQ(readback->method, "uia-focus");
    EXPECT_FALSE(focus_selection_candidates(windows, *f.platform.a11y, *f.platform.office, std::nullopt));

    // With inclusive edges the width is right - left + 1, here 39 - 40 + 1 = 0, so the element has
    // no area and gives no readback.
    f.a11y().node(field).properties.bounds = A11yBounds { 40, 50, 39, 60 };
    EXPECT_FALSE(
        focus_selection_candidates(windows, *f.platform.a11y, *f.platform.office, A11yFixture::TARGET));
    // With the focus gone the job variant has nothing to report either; get() waits for its
    // result.
    f.a11y().focused.reset();
    EXPECT_FALSE(
        focus_selection_candidates_job(windows, *f.platform.a11y, *f.platform.office, A11yFixture::TARGET)
            .get());
}

TEST(FocusSelectionCandidates, OfficeWindowsGiveNoFocusReadback)
{
    A11yFixture f;
    f.a11y().focused = f.add(f.frame, "Edit", "Body", bounds(0, 0, 10, 10));
    // The focused element has usable bounds, so the executable path is what turns the readback
    // off.
    f.platform.fake_desktop().exe_paths[A11yFixture::PID] = "/opt/office/WINWORD.EXE";
    EXPECT_FALSE(focus_selection_candidates(*f.platform.windows, *f.platform.a11y, *f.platform.office,
                                            A11yFixture::TARGET));
}

} // namespace
} // namespace korivane
