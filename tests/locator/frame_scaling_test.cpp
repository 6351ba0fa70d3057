/*
 * Rectangles are moved by an origin and then scaled from a source size to a target size, with
 * rounding and clamping at the ends of the integer ranges. The function keeps no state, and the
 * tables cover each rule with plain numbers.
 */
#include <gtest/gtest.h>

#include "locator/frame_scaling.h"

namespace korivane {
namespace {

TEST(FrameScaling, MovesAndScalesEachRectangle)
{
    struct Case {
        std::string name;
        Rect rect;
        // The origin is in source pixels, so it is subtracted before scaling.
        std::int32_t ox, oy;
        std::uint32_t sw, sh, tw, th;
        Rect expected;
    };
    // In the halved case x is (300 - 100) * 1000 / 2000 = 100, and width 41 gives 20.5, rounded to
    // 21. Rounding goes away from zero on both sides: -0.5 becomes -1 and 0.5 becomes 1, while 0.3
    // becomes 0, so a thin box can lose its height. The last case exceeds 32 bits on the way and
    // must clamp, not wrap.
    for (auto const& c : std::vector<Case> {
             { "same size, moved", { 150, 250, 40, 20 }, 100, 200, 800, 600, 800, 600, { 50, 50, 40, 20 } },
             { "halved", { 300, 400, 41, 21 }, 100, 200, 2000, 1000, 1000, 500, { 100, 100, 21, 11 } },
             { "left of the origin stays negative",
               { 90, 190, 10, 10 },
               100,
               200,
               100,
               100,
               300,
               300,
               { -30, -30, 30, 30 } },
             { "halves away from zero", { -5, 5, 5, 3 }, 0, 0, 10, 10, 1, 1, { -1, 1, 1, 0 } },
             { "saturates",
               { INT32_MAX, INT32_MIN, UINT32_MAX, 1 },
               -1000,
               1000,
               1,
               1,
               4,
               4,
               { INT32_MAX, INT32_MIN, UINT32_MAX, 4 } },
         }) {
        std::vector<Rect> const rects { c.rect };
        EXPECT_EQ(scale_rects_to_frame(rects, c.ox, c.oy, c.sw, c.sh, c.tw, c.th),
                  std::vector<Rect> { c.expected })
            << c.name;
    }
}

TEST(FrameScaling, AnyZeroSizeReturnsTheRectanglesUnchanged)
{
    std::vector<Rect> const rects { { 150, 250, 40, 20 }, { -5, 7, 0, 3 } };
    struct Sizes {
        std::uint32_t sw, sh, tw, th;
    };
    // A zero source size would be a divisor. With any zero the input comes back as it is, and even
    // the origin is not subtracted.
    for (auto const& s : std::vector<Sizes> {
             { 0, 600, 800, 600 }, { 800, 0, 800, 600 }, { 800, 600, 0, 600 }, { 800, 600, 800, 0 } })
        EXPECT_EQ(scale_rects_to_frame(rects, 100, 200, s.sw, s.sh, s.tw, s.th), rects);
    EXPECT_TRUE(scale_rects_to_frame({}, 0, 0, 1, 1, 2, 2).empty());
}

} // namespace
} // namespace korivane
