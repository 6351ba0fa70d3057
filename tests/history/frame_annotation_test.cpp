/*
 * Checks how pointer marks and captions are painted, by drawing on a plain picture and comparing
 * single pixels with values worked out by hand. A stored pointer state becomes a drawable
 * rectangle or nothing; the mark is laid out around it as rings, brackets, dots and a cross, and
 * annotate_stored_frame does this on a decoded PNG. The caption box depends on the font the
 * machine has, so its width is derived from the measured text.
 */
#include <climits>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "gfx/png.h"
#include "history/caption_font.h"
#include "history/frame_annotation.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

constexpr Rgba WHITE { 255, 255, 255, 255 };
constexpr Rgba BLACK { 0, 0, 0, 255 };
constexpr Rgba ORANGE { 255, 107, 53, 255 };

// Two slopes meet at 4: from 1 to 4 each step adds 0.4 / 3, so 2 gives 0.7333, and from 4 to 10
// each adds 1 / 6, so 5 gives 1.1667. Values outside 1 to 10 take the nearest end, as the rows for
// 0 and 99 show.
TEST(ThicknessScale, MatchesTheOverlayTable)
{
    struct Case {
        std::uint32_t thickness;
        float scale;
    };
    Case const cases[] = { { 0, 0.6f },    { 1, 0.6f }, { 2, 0.7333f }, { 3, 0.8667f }, { 4, 1.0f },
                           { 5, 1.1667f }, { 7, 1.5f }, { 9, 1.8333f }, { 10, 2.0f },   { 99, 2.0f } };
    for (auto const& c : cases)
        EXPECT_NEAR(thickness_scale(c.thickness), c.scale, 0.0001f) << c.thickness;
}

TEST(DrawablePointer, OnlyHitHintAndAcceptedCorrectionsDraw)
{
    auto const hit = drawable_pointer(PointerHit { { 1, 2, 3, 4 } });
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->hint);
    EXPECT_TRUE(drawable_pointer(PointerHint { { 1, 2, 3, 4 } })->hint);
    // The mark must come from the second, optional box: x is 5 there and 9 in the first rectangle,
    // so taking the wrong one shows. Without that box, as below, a correction draws nothing.
    auto const accepted = drawable_pointer(PointerCorrected { { 9, 9, 9, 9 }, MarkBox { 5, 6, 7, 8 } });
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->rect.x, 5);
    EXPECT_FALSE(accepted->hint);
    EXPECT_FALSE(drawable_pointer(PointerCorrected { { 9, 9, 9, 9 }, std::nullopt }));
    EXPECT_FALSE(drawable_pointer(PointerMiss {}));
    EXPECT_FALSE(drawable_pointer(PointerOffFrame {}));
}

struct PixelCase {
    std::uint32_t x;
    std::uint32_t y;
    Rgba expected;
    char const* what;
};

// Colours are compared exactly, so a blend that is off by one step fails. EXPECT lets the
// remaining points be checked after a miss.
void expect_pixels(RgbaFrame const& picture, std::initializer_list<PixelCase> cases)
{
    for (auto const& c : cases) {
        auto const got = picture.at(c.x, c.y);
        EXPECT_EQ(got, c.expected) << c.what << " at " << c.x << "," << c.y << ": got " << int(got.r) << ","
                                   << int(got.g) << "," << int(got.b);
    }
}

TEST(PointerMark, HitOnAPointRectangle)
{
    // Rectangle 100,100 0×0: outer box 36 × 36, rings of radius 26, 34.4 and 42.8, arms 14 long from
    // the corners 82 and 118, dots of radius 3.5 on them, cross from 95 to 105.
    auto picture = RgbaFrame::filled(200, 200, WHITE);
    draw_pointer_mark(picture, MarkRect { 100, 100, 0, 0 }, 1.0f, 1.0f, false);
    // On white a channel becomes 255 − (255 − channel) × alpha / 255: green in the first ring is
    // 255 − 148 × 140 / 255 = 174. The cross pixel works out at an alpha of about 91 instead of
    // 121, which fits a stroke that covers part of the pixel.
    expect_pixels(picture, {
                               { 125, 99, { 255, 174, 144, 255 }, "first ring, alpha 140" },
                               { 134, 99, { 255, 201, 181, 255 }, "second ring, alpha 93" },
                               { 90, 81, ORANGE, "top-left horizontal arm" },
                               { 81, 90, ORANGE, "top-left vertical arm" },
                               { 95, 81, ORANGE, "arm near its end" },
                               { 99, 81, WHITE, "past the arm's end" },
                               { 81, 99, WHITE, "past the vertical arm's end" },
                               { 110, 117, ORANGE, "bottom-right horizontal arm" },
                               { 80, 80, ORANGE, "corner dot" },
                               { 119, 83, ORANGE, "top-right corner dot" },
                               { 103, 99, { 255, 202, 183, 255 }, "cross, alpha 121" },
                               { 107, 99, WHITE, "past the cross" },
                               { 100, 110, WHITE, "inside the box" },
                           });
    // The outline is a dark stroke beside the orange one.
    EXPECT_LT(picture.at(90, 79).r, 128);
}

TEST(PointerMark, RingAlphasOfHitAndHint)
{
    struct Case {
        bool hint;
        std::uint8_t first;
        std::uint8_t second;
        std::uint8_t third;
    };
    // On black the red channel equals the alpha, because the mark's own red is 255, so the alphas
    // can be read straight from the picture. They fall by about a third of the first ring's value
    // from ring to ring.
    for (auto const& c : { Case { false, 140, 93, 46 }, Case { true, 102, 67, 33 } }) {
        // Thickness 10 gives rings wide enough to cover whole pixels.
        auto picture = RgbaFrame::filled(200, 200, BLACK);
        draw_pointer_mark(picture, MarkRect { 100, 100, 0, 0 }, 2.0f, 1.0f, c.hint);
        // The first two columns are the ones read at scale 1 above: a larger scale widens the
        // strokes but leaves the ring radii where they were.
        EXPECT_EQ(picture.at(125, 99).r, c.first) << c.hint;
        EXPECT_EQ(picture.at(134, 99).r, c.second) << c.hint;
        EXPECT_EQ(picture.at(142, 99).r, c.third) << c.hint;
    }
}

TEST(PointerMark, HintHasDashedBracketsAndNoDotsOrCross)
{
    auto picture = RgbaFrame::filled(200, 200, BLACK);
    // A dash of 5, a gap of 4 and a dash of 5 fill the arm of 14, so pixel 93 lies in a dash and
    // 89 in the gap. The dashes reach 202 and not 255 because a hint is drawn fainter than a hit.
    draw_pointer_mark(picture, MarkRect { 100, 100, 0, 0 }, 1.0f, 1.0f, true);
    // The horizontal arm is laid from its outer end (96): dashes 96…91 and 87…82; the vertical one
    // from the corner: 82…87 and 91…96.
    EXPECT_EQ(picture.at(93, 81).r, 202);
    EXPECT_LT(picture.at(89, 81).r, 60);
    EXPECT_EQ(picture.at(81, 84).r, 202);
    EXPECT_LT(picture.at(81, 89).r, 60);
    EXPECT_NE(picture.at(80, 80), ORANGE);
    EXPECT_EQ(picture.at(103, 99), BLACK);
}

TEST(PointerMark, WideAndLargeTargets)
{
    // 400 × 20: outer box 424 × 44, rings grow 30.8 across but 17.6 down, arms 22.
    auto wide = RgbaFrame::filled(520, 120, WHITE);
    // The centre is 250,50 and the pad 12, so the box spans 38 to 462 and 28 to 72. The first ring
    // lies 8 outside it, 22 + 8 = 30 above the centre; the next adds a third of the growth, 30 +
    // 17.6 / 3 = 35.87. The arm runs from 38 to 60, hence 59 is orange and 63 is not.
    draw_pointer_mark(wide, MarkRect { 50, 40, 400, 20 }, 1.0f, 1.0f, false);
    expect_pixels(wide, {
                            { 250, 19, { 255, 174, 144, 255 }, "first ring 30 above the centre" },
                            { 469, 50, { 255, 174, 144, 255 }, "first ring 220 right of the centre" },
                            { 250, 14, { 255, 201, 181, 255 }, "second ring 35.87 above" },
                            { 59, 27, ORANGE, "arm 22 long" },
                        });
    EXPECT_NE(wide.at(63, 27), ORANGE);

    // 120 × 80: pad limited to 20, outer box 160 × 120, arms limited to 26. The top corners lie
    // outside the picture and are clipped.
    auto large = RgbaFrame::filled(200, 200, WHITE);
    // The box runs from −10 to 150 across and down to 110, so the bottom-left arm starts off the
    // picture and ends at −10 + 26 = 16: pixel 15 is orange, 19 is not.
    draw_pointer_mark(large, MarkRect { 10, 10, 120, 80 }, 1.0f, 1.0f, false);
    EXPECT_EQ(large.at(15, 109), ORANGE);
    EXPECT_NE(large.at(19, 109), ORANGE);
}

TEST(PointerMark, ShapesOutsideThePictureAreClipped)
{
    auto picture = RgbaFrame::filled(50, 50, WHITE);
    auto const before = picture;
    // Left edge plus width is 4294967284 here, more than a 32-bit int holds, so the sum would
    // overflow if it were formed in int.
    draw_pointer_mark(picture, MarkRect { INT_MAX - 10, INT_MIN + 10, INT_MAX, INT_MAX }, 1.0f, 1.0f, false);
    EXPECT_EQ(picture, before);
    // Drawing must still finish with an infinite argument. The last check, that something changed,
    // keeps the alpha loop from passing on an untouched picture.
    draw_pointer_mark(picture, MarkRect { 45, 45, 40, 40 }, 1.0f, std::numeric_limits<float>::infinity(),
                      false);
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        ASSERT_EQ(picture.pixels[i], 255) << "alpha is never changed";
    EXPECT_NE(picture, before);
}

TEST(AnnotateStoredFrame, DrawsOnlyADrawableMark)
{
    auto const plain = RgbaFrame::filled(60, 40, WHITE);
    auto const png = encode_png_rgb(plain);
    ASSERT_TRUE(png);
    // A correction without an accepted box draws nothing, so the result must equal the source
    // pixel for pixel. This also shows that the PNG round trip loses nothing.
    auto const unchanged = annotate_stored_frame(
        *png, StoredMark { PointerCorrected { { 1, 1, 5, 5 }, std::nullopt }, 1.0f }, 4);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, plain);
    auto const marked =
        annotate_stored_frame(*png, StoredMark { PointerHit { { 20, 10, 10, 10 } }, 1.0f }, 4);
    ASSERT_TRUE(marked);
    EXPECT_NE(*marked, plain);
    std::vector<std::uint8_t> const junk { 'n', 'o', 'p', 'e' };
    EXPECT_FALSE(annotate_stored_frame(junk, std::nullopt, 4));
}

struct CaptionBox {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

TEST(Caption, BoxFollowsTheMeasuredTextOnAFullHdPicture)
{
    ASSERT_TRUE(caption_font_available()) << "the test machine has DejaVu Sans or WenQuanYi Micro Hei";
    std::string const text = "Click the Insert tab";
    // Size 23.76, line height 24, pad 29 × 15, margin 14, radius 13.
    float const width = caption_text_width(text, 23.76f);
    ASSERT_GT(width, 100.0f);
    // The width is rounded up to whole pixels and the box centred. The height comes from the
    // layout alone: 24 + 2 × 15 = 54, which puts the top at 1080 − 14 − 54 = 1012.
    std::int32_t const box_w = 2 * 29 + static_cast<std::int32_t>(std::ceil(width));
    CaptionBox const box { (1920 - box_w) / 2, 1080 - 14 - 54, box_w, 54 };
    EXPECT_EQ(box.y, 1012);

    auto picture = RgbaFrame::filled(1920, 1080, Rgba { 200, 200, 200, 255 });
    // The blanks and the line break around the text must be trimmed, or the box would not match
    // the one computed from the bare text.
    draw_caption(picture, "  " + text + "\n", 0);
    // 96 is 200 × 0.48, the grey that a black layer of 52 % leaves.
    constexpr Rgba DARK { 96, 96, 96, 255 };
    constexpr Rgba PLAIN { 200, 200, 200, 255 };
    expect_pixels(picture,
                  {
                      { std::uint32_t(box.x + 2), std::uint32_t(box.y + 20), DARK, "left padding" },
                      { std::uint32_t(box.x - 1), std::uint32_t(box.y + 20), PLAIN, "left of the box" },
                      { std::uint32_t(box.x + box.width), std::uint32_t(box.y + 20), PLAIN, "right of it" },
                      { std::uint32_t(box.x + 20), 1011, PLAIN, "above it" },
                      { std::uint32_t(box.x + 20), 1065, DARK, "its last row" },
                      { std::uint32_t(box.x + 20), 1066, PLAIN, "below it" },
                      { std::uint32_t(box.x), std::uint32_t(box.y), PLAIN, "rounded corner" },
                  });
    // The search covers the 24 rows of the text line inside the padding. One nearly white pixel is
    // enough, as the glyph shapes depend on the font.
    bool white_glyph = false;
    for (std::int32_t y = box.y + 15; y < box.y + 39; ++y)
        for (std::int32_t x = box.x + 29; x < box.x + box.width - 29; ++x)
            white_glyph = white_glyph || picture.at(std::uint32_t(x), std::uint32_t(y)).r >= 250;
    EXPECT_TRUE(white_glyph);

    // The inset lifts the box; one larger than the picture puts it at the top.
    auto lifted = RgbaFrame::filled(1920, 1080, Rgba { 200, 200, 200, 255 });
    // An inset of 5000 would put the box far above the picture. It stops at row 0, so row 20 is
    // the same spot in the box as box.y + 20 above.
    draw_caption(lifted, text, 5000);
    EXPECT_EQ(lifted.at(std::uint32_t(box.x + 2), 20), DARK);
}

TEST(Caption, ChineseTextDrawsItsOwnGlyphs)
{
    ASSERT_TRUE(caption_font_available());
    auto first = RgbaFrame::filled(800, 600, Rgba { 40, 40, 40, 255 });
    auto second = first;
    draw_caption(first, "\xE6\x89\x93\xE5\xBC\x80", 0);  // 打开
    draw_caption(second, "\xE5\xBC\x80\xE6\x89\x93", 0); // 开打
    // The font's missing-glyph box would look the same in either order.
    EXPECT_NE(first, second);
    // The background's red is 40, so a value above 200 has to come from a glyph. Stepping by 4
    // reads the red bytes alone.
    int bright = 0;
    for (std::size_t i = 0; i < first.pixels.size(); i += 4)
        bright += first.pixels[i] > 200;
    EXPECT_GT(bright, 20);
}

TEST(Caption, LongTextWrapsIntoAtMostThreeLines)
{
    ASSERT_TRUE(caption_font_available());
    // 800 × 600: size 14, line height 14, pad 17 × 9, margin 8; limit 624 pixels a line.
    std::string words;
    for (int i = 0; i < 200; ++i)
        words += "word ";
    auto picture = RgbaFrame::filled(800, 600, Rgba { 200, 200, 200, 255 });
    // Two rows tell the line count: with four lines the top would be 518 and row 531 dark, with
    // two it would be 546 and row 532 plain. Row 532 lies in the padding, so no glyph can cover
    // it.
    draw_caption(picture, words, 0);
    // Three lines: the box is 2 × 9 + 3 × 14 = 60 rows high, its top at 600 − 8 − 60 = 532.
    EXPECT_EQ(picture.at(400, 531).r, 200);
    EXPECT_EQ(picture.at(400, 532).r, 96);

    auto blank = RgbaFrame::filled(80, 60, WHITE);
    auto const before = blank;
    draw_caption(blank, " \t\n ", 0);
    EXPECT_EQ(blank, before);
}

TEST(CaptionFontLoading, WithoutFontsOneWarningAndNoCaption)
{
    test::TempDir dir;
    auto const config = dir / "fonts.conf";
    // This configuration names no font folder, so the search finds nothing, whatever fonts the
    // machine has.
    ASSERT_TRUE(write_whole_file(config, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"));
    log::CaptureScope logs;
    auto const font = load_caption_font(config);
    EXPECT_EQ(font, nullptr);
    int warnings = 0;
    for (auto const& line : logs.lines())
        warnings += line.level == log::Level::warn;
    EXPECT_EQ(warnings, 1);
    // The space after the last escape has to stay: c is a hex digit and would otherwise be read as
    // part of it.
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "[export] no usable caption font found \xE2\x80\x94 captions will be skipped"));
    auto picture = RgbaFrame::filled(400, 300, WHITE);
    auto const before = picture;
    // The loader's null result is passed on as it is; drawing must accept it and leave the picture
    // alone.
    draw_caption_with(picture, "Some caption", 0, font.get());
    EXPECT_EQ(picture, before);
}

} // namespace
} // namespace korivane
