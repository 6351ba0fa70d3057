#include <gtest/gtest.h>

#include "support/desktop_printers.h"
#include "tracking/overlay_reach.h"

namespace korivane {
namespace {

constexpr Rect MONITOR { 0, 0, 1920, 1080 };
constexpr Rect WORK_AREA { 0, 0, 1920, 1040 };

OverlayUpdate update(OverlayKind kind, std::optional<Rect> bbox,
                     std::optional<std::string> text = std::nullopt)
{
    OverlayUpdate u;
    u.kind = kind;
    u.bbox = bbox;
    u.text = std::move(text);
    u.active_screen = MONITOR;
    u.work_area = WORK_AREA;
    return u;
}

bool holds(Rect const& outer, Rect const& inner)
{
    auto const o = edges_of(outer);
    auto const i = edges_of(inner);
    return o.left <= i.left && o.top <= i.top && i.right <= o.right && i.bottom <= o.bottom;
}

// The page draws the pointer in layout pixels: the target padded by 12 to 20 on each side to at
// least 36 square, ripples that grow by 0.7 of the padded box's shorter side beyond a base of 8,
// and at the widest thickness strokes and glows that reach 60 further. Its outermost pixels, worked
// out from those rules for a few targets, lie inside the bound.
TEST(OverlayReach, ThePointerBoundHoldsThePagesOutermostRipple)
{
    struct Case {
        Rect box;
        double scale;
        Rect page_reach;
    };
    for (auto const& c : std::vector<Case> {
             // 10 × 10: padded to 36 × 36, ripple radius 18 + 8 + 25.2, glow 60 → 111.2 from the centre.
             { { 500, 500, 10, 10 }, 1, { 393, 393, 224, 224 } },
             // 400 × 400: padded by 20 to 440, ripple 220 + 8 + 308, glow 60 → 596 from the centre.
             { { 500, 500, 400, 400 }, 1, { 104, 104, 1192, 1192 } },
             // A wide bar: 300 × 20 padded to 324 × 44; ripples grow by only 0.4 × 44 vertically.
             { { 500, 500, 300, 20 }, 1, { 389, 402, 522, 216 } },
             // The 400 × 400 box at two physical pixels a layout pixel: 356 layout pixels from the
             // centre, 712 physical.
             { { 500, 500, 400, 400 }, 2, { -12, -12, 1424, 1424 } },
         }) {
        auto const reach = pointer_reach(c.box, c.scale);
        EXPECT_TRUE(holds(reach, c.page_reach))
            << fmt::format("{} at scale {}: {} does not hold {}", c.box, c.scale, reach, c.page_reach);
        // And it is a bound, not a monitor: at most a few pixels more than the page reaches.
        EXPECT_LE(reach.width, c.page_reach.width + 60u) << fmt::format("{}", c.box);
    }
}

TEST(OverlayReach, TheCaptionStandsAtTheBottomUnlessThePageMayMoveItOffThePointer)
{
    // The largest caption: 1,000 + 44 wide, centred on the monitor; 90 high, 12 above the work
    // area's bottom; two pixels of edge.
    Rect const at_bottom { 436, 936, 1048, 94 };
    Rect const at_top { 436, 10, 1048, 94 };
    struct Case {
        char const* name;
        OverlayUpdate update;
        Rect expected;
    };
    for (auto const& c : std::vector<Case> {
             { "a caption alone", update(OverlayKind::subtitle, std::nullopt, "Open the File menu"),
               at_bottom },
             { "a cleared pointer's caption keeps no pointer clear",
               update(OverlayKind::none, Rect { 900, 1000, 40, 20 }, "Still here"), at_bottom },
             { "a pointer far from the bottom",
               update(OverlayKind::box, Rect { 100, 100, 40, 20 }, "Click Save"),
               { -32, -32, 1516, 1062 } },
             { "a pointer at the bottom: the caption may stand at the top",
               update(OverlayKind::hint, Rect { 900, 980, 40, 20 }, "Click Save"),
               { 436, 10, 1048, 1122 } },
         }) {
        auto const reach = update_reach(c.update, 1);
        ASSERT_TRUE(reach) << c.name;
        EXPECT_EQ(*reach, c.expected) << c.name;
        EXPECT_TRUE(holds(*reach, at_bottom)) << c.name;
    }
    EXPECT_TRUE(holds(*update_reach(update(OverlayKind::hint, Rect { 900, 980, 40, 20 }, "x"), 1), at_top));
}

TEST(OverlayReach, WhatAnUpdateDraws)
{
    struct Case {
        char const* name;
        OverlayUpdate update;
        std::optional<Rect> expected;
    };
    auto candidates = update(OverlayKind::candidates, std::nullopt);
    candidates.candidates = { Rect { 100, 100, 40, 20 }, Rect { 1500, 300, 40, 20 } };
    auto one_candidate = update(OverlayKind::candidates, Rect { 100, 100, 40, 20 });
    one_candidate.candidates = { Rect { 100, 100, 40, 20 } };
    auto model_box = update(OverlayKind::none, std::nullopt);
    model_box.ai_bbox = Rect { 300, 300, 50, 50 };
    auto flash = update(OverlayKind::app_boundary, Rect { 1800, 100, 400, 300 }, "Screen");
    for (auto const& c : std::vector<Case> {
             { "nothing", update(OverlayKind::none, std::nullopt), std::nullopt },
             { "blank text draws nothing", update(OverlayKind::subtitle, std::nullopt, " \n "),
               std::nullopt },
             // The page folds these as white space too, and draws nothing for them.
             { "next-line alone draws nothing", update(OverlayKind::subtitle, std::nullopt, "\u0085"),
               std::nullopt },
             { "a byte-order mark draws nothing",
               update(OverlayKind::subtitle, std::nullopt, "\uFEFF \u2029"), std::nullopt },
             { "numbered boxes: each with its badge and glow", candidates, Rect { 69, 69, 1502, 282 } },
             { "one candidate is a pointer", one_candidate, pointer_reach(Rect { 100, 100, 40, 20 }, 1) },
             { "a pointer's box in a kind that draws none",
               update(OverlayKind::subtitle, Rect { 10, 10, 9, 9 }), std::nullopt },
             { "the model's own box", model_box, Rect { 266, 266, 118, 118 } },
             // The flash glows 24 beyond its box but stays on its monitor; its label is not drawn.
             { "a boundary flash", flash, Rect { 1774, 74, 146, 352 } },
             { "a cleared flash", update(OverlayKind::app_boundary, std::nullopt), std::nullopt },
         }) {
        EXPECT_EQ(update_reach(c.update, 1), c.expected) << c.name;
    }
}

// The page's script trims its white space and U+0085 (caption.ts): a caption judged blank here must
// be blank there, or the page draws a plate where no room was made for it.
TEST(OverlayReach, ACaptionIsBlankWhenThePageFoldsItAllAway)
{
    struct Case {
        std::string_view text;
        bool blank;
    };
    for (auto const& c : std::vector<Case> {
             { "", true },
             { " \t\r\n\v\f", true },
             { "\u0085", true },
             { "\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF", true },
             { "\u0085x", false },
             { "\u200B", false },
             { "\u180E", false },
             { "**", false },
         })
        EXPECT_EQ(caption_is_blank(c.text), c.blank) << c.text;
}

// The shell places the view in logical pixels: an area between them is widened to whole ones, and
// the view keeps one logical row above what it draws for the frame's tag.
TEST(OverlayReach, TheViewStandsOnWholeLogicalPixelsWithARowForTheTag)
{
    constexpr Rect DESKTOP { 0, 0, 3200, 1080 };
    struct Case {
        Rect drawn;
        int scale;
        Rect view;
    };
    for (auto const& c : std::vector<Case> {
             { { 100, 100, 40, 20 }, 1, { 100, 99, 40, 21 } },
             { { 101, 101, 41, 21 }, 2, { 100, 98, 42, 24 } },
             { { 101, 100, 40, 20 }, 2, { 100, 98, 42, 22 } },
             { { -3, -5, 7, 9 }, 2, { 0, 0, 4, 4 } },
             { { 3190, 1070, 30, 30 }, 3, { 3189, 1065, 12, 15 } },
             // Nothing of it lies above the desktop's top edge: the row comes out of the drawing.
             { { 500, 0, 10, 10 }, 1, { 500, 0, 10, 10 } },
         })
        EXPECT_EQ(view_area(c.drawn, DESKTOP, c.scale), c.view) << fmt::format("{} at {}", c.drawn, c.scale);
    EXPECT_EQ(on_logical_pixels({ -3, -3, 3201, 1081 }, 2), (Rect { -4, -4, 3202, 1082 }));
    EXPECT_EQ(on_logical_pixels({ 0, 0, 3201, 1081 }, 1), (Rect { 0, 0, 3201, 1081 }));
}

} // namespace
} // namespace korivane
