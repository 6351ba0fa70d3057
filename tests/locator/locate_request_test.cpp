/*
 * Checks the copy that gives a locate request its default budget, the exact JSON of a located
 * element, and the integer geometry between screen, frame and picture. The mappings are run in
 * both directions, with rounding, zero sizes and saturation pinned by exact values; the centre
 * test decides whether a box falls in an area to avoid.
 */
#include <limits>

#include <gtest/gtest.h>

#include "locator/locate_request.h"

namespace korivane {
namespace {

TEST(LocateRequest, TheSearchCopyMakesTheDefaultBudgetExplicit)
{
    LocateRequest request;
    request.target_role = "button";
    request.avoid = { Rect { 1, 2, 3, 4 } };
    auto const copy = clone_locate_request(request);
    // The request never set a budget, so 150 appears in the copy alone.
    EXPECT_EQ(copy.a11y_budget_ms, 150u);
    EXPECT_EQ(copy.avoid, request.avoid);
    EXPECT_EQ(copy.target_role, request.target_role);
    request.a11y_budget_ms = 500;
    EXPECT_EQ(clone_locate_request(request).a11y_budget_ms, 500u);
}

TEST(LocateRequest, ALocatedElementKeepsItsKeyOrder)
{
    std::string out;
    write_located_element(out, LocatedElement { Rect { -3, 4, 50, 60 }, "Save", "Button", 1.0f });
    EXPECT_EQ(
        out,
        R"({"bbox":{"x":-3,"y":4,"width":50,"height":60},"name":"Save","role":"Button","confidence":1.0})");
}

TEST(LocateGeometry, ScreenAndPictureMappingsRoundHalvesAwayFromZero)
{
    // In a 500 x 250 picture two screen pixels make one. The origin comes off before scaling: x
    // 300 gives (300 - 100) / 2 = 100.
    Rect const frame { 100, 200, 1000, 500 };
    struct Case {
        Rect screen;
        Rect picture; // in a 500 x 250 picture of the frame
    };
    for (auto const& c : std::vector<Case> {
             { { 100, 200, 1000, 500 }, { 0, 0, 500, 250 } },
             { { 105, 205, 5, 5 }, { 3, 3, 3, 3 } },  // 2.5 -> 3
             { { 95, 195, 5, 5 }, { -3, -3, 3, 3 } }, // -2.5 -> -3
             { { 300, 400, 201, 99 }, { 100, 100, 101, 50 } },
         }) {
        EXPECT_EQ(screen_to_frame_rect(c.screen, frame, 500, 250), c.picture) << c.screen.x;
    }
    // Rounding comes before the origin is added: -1.5 becomes -2 and 200 - 2 = 198, whereas
    // rounding 198.5 at the end would give 199.
    EXPECT_EQ(frame_to_screen_rect(Rect { 3, -3, 3, 5 }, frame, 2000, 1000),
              (Rect { 102, 198, 2, 3 })); // 1.5 -> 2, -1.5 -> -2, 2.5 -> 3
    EXPECT_EQ(frame_to_screen_rect(Rect { 10, 20, 30, 40 }, frame, 500, 250), (Rect { 120, 240, 60, 80 }));
}

TEST(LocateGeometry, ExactHalvesRoundAwayFromZeroWhereAFloatProductFallsJustShort)
{
    // 1665 x 1869 / 3330 is 934.5 exactly; in 32-bit float it comes to 934.49994.
    EXPECT_EQ(screen_to_frame_rect(Rect { 1665, 0, 1665, 50 }, Rect { 0, 0, 3330, 100 }, 1869, 100),
              (Rect { 935, 0, 935, 50 }));
    // -671 x 572 / 968 is -396.5.
    EXPECT_EQ(screen_to_frame_rect(Rect { -671, 0, 10, 10 }, Rect { 0, 0, 968, 10 }, 572, 10).x, -397);
    // Back again: 1869 picture pixels over a 3330-pixel frame, 934.5 -> 935.
    EXPECT_EQ(frame_to_screen_rect(Rect { 935, 0, 935, 1 }, Rect { 0, 0, 3330, 1 }, 6660, 1),
              (Rect { 468, 0, 468, 1 }));
}

TEST(LocateGeometry, ZeroSizesLeaveRectanglesUnscaledAndOverflowSaturates)
{
    Rect const r { 10, 20, 30, 40 };
    // A zero size here returns the rectangle untouched, without even taking off the origin; the
    // way back still adds it.
    EXPECT_EQ(screen_to_frame_rect(r, Rect { 5, 5, 0, 100 }, 100, 100), r);
    EXPECT_EQ(screen_to_frame_rect(r, Rect { 5, 5, 100, 100 }, 100, 0), r);
    EXPECT_EQ(frame_to_screen_rect(r, Rect { 5, 6, 0, 0 }, 100, 100), (Rect { 15, 26, 30, 40 }));
    EXPECT_EQ(frame_to_screen_rect(r, Rect { 5, 6, 100, 100 }, 0, 0), (Rect { 15, 26, 30, 40 }));

    auto const max = std::numeric_limits<std::int32_t>::max();
    // The factor is 1000 / 10 = 100, so all but the height leave their type's range and must stop
    // at its limit instead of wrapping.
    auto const huge = frame_to_screen_rect(
        Rect { max, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max(), 1 },
        Rect { 0, 0, 1000, 1000 }, 10, 10);
    EXPECT_EQ(huge, (Rect { max, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::uint32_t>::max(), 100 }));
}

TEST(LocateGeometry, CentresUseTruncatedHalvesAndHalfOpenBoxes)
{
    // The box covers 100 to 149 on both axes.
    std::vector<Rect> const avoid { Rect { 100, 100, 50, 50 } };
    EXPECT_TRUE(centre_in_any(Rect { 90, 90, 20, 20 }, avoid));    // centre 100,100: top-left corner
    EXPECT_FALSE(centre_in_any(Rect { 140, 140, 20, 21 }, avoid)); // centre 150,150: right/bottom edge
    EXPECT_TRUE(centre_in_any(Rect { 140, 140, 19, 19 }, avoid));  // centre 149,149
    EXPECT_FALSE(centre_in_any(Rect { 0, 0, 10, 10 }, {}));
}

} // namespace
} // namespace korivane
