#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/crop.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "locator/icon_template.h"
#include "util/file_io.h"

namespace korivane {
namespace {

// The real desktop capture the image tests share: a terminal full of text and a window of GTK
// controls, the clutter an icon has to be told apart from.
GreyFrame const& desktop()
{
    static GreyFrame const screen = [] {
        auto const text = read_file_if_exists(KORIVANE_TEST_DATA_DIR "/gfx/desktop_1920x1080.png");
        if (!text || !*text)
            throw std::runtime_error("desktop fixture missing");
        auto const& bytes = **text;
        auto grey =
            decode_gray_image(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
        if (!grey)
            throw std::runtime_error(grey.error().render());
        return *grey;
    }();
    return screen;
}

// The folder button's glyph in the capture, without the button's rim (which every button shares).
constexpr std::uint32_t ICON_X = 1060;
constexpr std::uint32_t ICON_Y = 756;
constexpr std::uint32_t ICON_SIDE = 24;

GreyFrame folder_icon()
{
    return crop(desktop(), ICON_X, ICON_Y, ICON_SIDE, ICON_SIDE);
}

void paste(GreyFrame& onto, GreyFrame const& picture, std::uint32_t left, std::uint32_t top)
{
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x)
            onto.set(left + x, top + y, picture.at(x, y));
}

void fill(GreyFrame& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
          std::uint8_t level)
{
    for (std::uint32_t y = top; y < top + height; ++y)
        for (std::uint32_t x = left; x < left + width; ++x)
            frame.set(x, y, level);
}

// Deterministic noise of the given amplitude, so that copies of an icon match less and less well.
GreyFrame with_noise(GreyFrame picture, int amplitude, std::uint32_t seed)
{
    std::uint32_t state = seed;
    for (auto& level : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        int const offset = static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
        level = static_cast<std::uint8_t>(std::clamp(int { level } + offset, 0, 255));
    }
    return picture;
}

GreyFrame grey_of(std::uint32_t width, std::uint32_t height, std::uint8_t level)
{
    return { width, height, std::vector<std::uint8_t>(std::size_t { width } * height, level) };
}

// A ring with a bar through it: edges in every direction, and no symmetry that would let a shifted
// position match as well as the right one.
GreyFrame glyph(std::uint32_t side)
{
    GreyFrame picture = grey_of(side, side, 230);
    float const centre = static_cast<float>(side) / 2.0f;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            float const dx = static_cast<float>(x) + 0.5f - centre;
            float const dy = static_cast<float>(y) + 0.5f - centre;
            float const r = std::sqrt(dx * dx + dy * dy) / centre;
            bool const ring = r > 0.55f && r < 0.85f;
            bool const bar = y > side / 3 && y < side / 2 && x > side / 4;
            if (ring || bar)
                picture.set(x, y, 30);
        }
    return picture;
}

// Scores are correlations of edge maps that are never negative, so any dense patch of edges (a run of
// terminal text) already scores about 0.94 against a sparse glyph: only the real icon comes near 1.
constexpr float CLUTTER_SCORE = 0.96f;

TEST(IconTemplate, FindsAnIconCutFromARealScreenWhereItIs)
{
    GreyFrame const edges = edge_map(desktop());
    auto const hits = template_match(edges, folder_icon(), -1.0f, 1.0f, edge_map);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0], (TemplateHit { ICON_X, ICON_Y, ICON_SIDE, ICON_SIDE, hits[0].score, 1.0f }));
    EXPECT_GT(hits[0].score, 0.999f);
    for (std::size_t i = 1; i < hits.size(); ++i)
        EXPECT_LT(hits[i].score, CLUTTER_SCORE) << "hit " << i << " at " << hits[i].x << "," << hits[i].y;
    EXPECT_TRUE(edge_contrast_ok(desktop(), static_cast<std::int32_t>(ICON_X),
                                 static_cast<std::int32_t>(ICON_Y), ICON_SIDE, ICON_SIDE, folder_icon()));
}

TEST(IconTemplate, ScoresTheScreenWithoutTheIconBelowAMatch)
{
    GreyFrame screen = desktop();
    GreyFrame const icon = folder_icon();
    // Paint the glyph over with the button's own face.
    fill(screen, ICON_X + 2, ICON_Y + 2, 20, 20, screen.at(ICON_X + 1, ICON_Y + 1));
    auto const hits = template_match(edge_map(screen), icon, -1.0f, 1.0f, edge_map);
    ASSERT_FALSE(hits.empty());
    for (auto const& hit : hits)
        EXPECT_LT(hit.score, CLUTTER_SCORE) << "at " << hit.x << "," << hit.y;
    EXPECT_TRUE(template_match(edge_map(screen), icon, CLUTTER_SCORE, 1.0f, edge_map).empty());
    // Where the icon was, the patch is now too flat to be taken for it.
    EXPECT_FALSE(edge_contrast_ok(screen, static_cast<std::int32_t>(ICON_X),
                                  static_cast<std::int32_t>(ICON_Y), ICON_SIDE, ICON_SIDE, icon));
}

TEST(IconTemplate, FindsAnEnlargedIconAtItsScaleWhateverThePrior)
{
    GreyFrame screen = desktop();
    GreyFrame const icon = folder_icon();
    fill(screen, ICON_X + 2, ICON_Y + 2, 20, 20, screen.at(ICON_X + 1, ICON_Y + 1));
    // Among the terminal's text, where letters give edges everywhere.
    paste(screen, resize(icon, 36, 36, ResampleFilter::lanczos3), 600, 120);
    GreyFrame const edges = edge_map(screen);
    for (float const prior : { 1.0f, 1.5f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity() }) {
        auto const hits = template_match(edges, icon, -1.0f, prior, edge_map);
        ASSERT_FALSE(hits.empty()) << prior;
        EXPECT_EQ(hits[0], (TemplateHit { 600, 120, 36, 36, hits[0].score, 1.5f })) << prior;
        EXPECT_GT(hits[0].score, 0.98f) << prior;
    }
    // A prior that is no number searches as if it were 1.
    EXPECT_EQ(template_match(edges, icon, -1.0f, std::numeric_limits<float>::quiet_NaN(), edge_map),
              template_match(edges, icon, -1.0f, 1.0f, edge_map));
}

TEST(IconTemplate, ReturnsEveryCopyBestFirst)
{
    GreyFrame screen = grey_of(800, 500, 235);
    GreyFrame const icon = glyph(32);
    struct Copy {
        std::uint32_t x, y;
        int noise;
    };
    // Found in the order of their places, scored in the order of their noise.
    std::vector<Copy> const copies { { 100, 100, 40 }, { 400, 300, 0 }, { 650, 80, 20 } };
    for (std::size_t i = 0; i < copies.size(); ++i)
        paste(screen, with_noise(icon, copies[i].noise, static_cast<std::uint32_t>(i + 7)), copies[i].x,
              copies[i].y);
    auto const hits = template_match(edge_map(screen), icon, 0.5f, 1.0f, edge_map);
    ASSERT_EQ(hits.size(), 3u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    for (auto const& hit : hits)
        places.emplace_back(hit.x, hit.y);
    EXPECT_EQ(places, (std::vector<std::pair<std::uint32_t, std::uint32_t>> {
                          { 400, 300 }, { 650, 80 }, { 100, 100 } }));
    EXPECT_GT(hits[0].score, hits[1].score);
    EXPECT_GT(hits[1].score, hits[2].score);
}

TEST(IconTemplate, SearchesSmallTemplatesDirectlyAtTheScalesThatReachFourteenPixels)
{
    GreyFrame const small = glyph(12);
    struct Case {
        std::uint32_t placed_side;
        float expected_scale;
    };
    // 12 pixels at 1.0, 0.8 and 0.67 are below 14, so only 15 (×1.25) and 18 (×1.5) are tried.
    for (auto const& c : std::vector<Case> { { 15, 1.25f }, { 18, 1.5f } }) {
        GreyFrame picture = grey_of(200, 120, 235);
        paste(picture, resize(small, c.placed_side, c.placed_side, ResampleFilter::lanczos3), 77, 41);
        auto const hits = template_match(edge_map(picture), small, -1.0f, 1.0f, edge_map);
        ASSERT_EQ(hits.size(), 1u) << c.placed_side;
        EXPECT_EQ(hits[0].scale, c.expected_scale);
        EXPECT_EQ(hits[0].width, c.placed_side);
        EXPECT_EQ(hits[0].x, 77u);
        EXPECT_EQ(hits[0].y, 41u);
    }
    // A 24-pixel template shrunk for the coarse pass would not be smaller than a 20-pixel picture
    // shrunk alike, so the picture is searched directly, where 0.8 × 24 = 19 pixels fits.
    GreyFrame tiny = grey_of(20, 20, 235);
    paste(tiny, resize(glyph(24), 19, 19, ResampleFilter::lanczos3), 0, 0);
    auto const fallback = template_match(edge_map(tiny), glyph(24), -1.0f, 1.0f, edge_map);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0], (TemplateHit { 0, 0, 19, 19, fallback[0].score, 0.8f }));

    GreyFrame const picture = grey_of(200, 120, 235);
    // 8 pixels stay below 14 at every scale; a template as large as the picture never fits.
    EXPECT_TRUE(template_match(edge_map(picture), glyph(8), -1.0f, 1.0f, edge_map).empty());
    EXPECT_FALSE(match_at_scales(picture, glyph(120), std::vector<float> { 1.0f }, -1.0f, {}).has_value());
    EXPECT_TRUE(template_match(edge_map(grey_of(60, 60, 9)), glyph(100), -1.0f, 1.0f, edge_map).empty());
}

TEST(IconTemplate, MatchesAtTheGivenScalesAboveTheMinimumScore)
{
    GreyFrame picture = grey_of(120, 90, 200);
    GreyFrame const icon = glyph(20);
    paste(picture, icon, 31, 17);
    std::vector<float> const scales { 1.0f, 1.25f };
    auto const hit = match_at_scales(picture, icon, scales, 0.99f, {});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(*hit, (TemplateHit { 31, 17, 20, 20, hit->score, 1.0f }));
    EXPECT_GT(hit->score, 0.999f);
    // A flat template has nothing to correlate: it scores 0 everywhere, never above a real match.
    auto const flat = match_at_scales(edge_map(picture), grey_of(20, 20, 0), scales, -1.0f, {});
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->score, 0.0f);
    EXPECT_FALSE(match_at_scales(edge_map(grey_of(120, 90, 200)), icon, scales, 0.5f, edge_map).has_value());
}

TEST(IconTemplate, EdgeMapNormalisesSobelMagnitudesAndThickensThem)
{
    // Steps of 100 and 50 between columns: Sobel gives 400 and 200 across them.
    GreyFrame picture = grey_of(9, 4, 0);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            picture.set(x, y, x < 2 ? 0 : x < 6 ? 100 : 150);
    // Magnitudes by column: 0 400 400 0 0 200 200 0 0; scaled to 255 and 127; then each pixel takes
    // the largest of its neighbours.
    std::vector<std::uint8_t> const row { 255, 255, 255, 255, 127, 127, 127, 127, 0 };
    GreyFrame const edges = edge_map(picture);
    ASSERT_EQ(edges.width, 9u);
    ASSERT_EQ(edges.height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(edges.at(x, y), row[x]) << x << "," << y;

    EXPECT_EQ(edge_map(grey_of(5, 5, 77)), grey_of(5, 5, 0));
    EXPECT_EQ(mean_gradient(picture), (2 * 400.0f + 2 * 200.0f) * 4 / 36);
    EXPECT_EQ(mean_gradient(GreyFrame {}), 0.0f);
    EXPECT_EQ(mean_gradient(grey_of(6, 3, 40)), 0.0f);
}

TEST(IconTemplate, EdgeContrastRefusesFlatPatchesAndPassesWhatItCannotCheck)
{
    GreyFrame frame = grey_of(100, 60, 210);
    paste(frame, glyph(20), 50, 20);
    GreyFrame const icon = glyph(20);
    struct Case {
        std::string name;
        std::int32_t x, y;
        std::uint32_t width, height;
        GreyFrame templ;
        bool expected;
    };
    for (auto const& c : std::vector<Case> {
             { "the icon itself", 50, 20, 20, 20, icon, true },
             { "a flat patch", 5, 5, 20, 20, icon, false },
             { "the icon enlarged over it", 48, 18, 24, 24, icon, true },
             { "one pixel past the right edge", 81, 5, 20, 20, icon, true },
             { "one pixel past the bottom", 5, 41, 20, 20, icon, true },
             { "negative x", -1, 5, 20, 20, icon, true },
             { "negative y", 5, -1, 20, 20, icon, true },
             { "no width", 5, 5, 0, 20, icon, true },
             { "a template without edges", 5, 5, 20, 20, grey_of(20, 20, 90), true },
         })
        EXPECT_EQ(edge_contrast_ok(frame, c.x, c.y, c.width, c.height, c.templ), c.expected) << c.name;
}

TEST(IconTemplate, KeepsHitsCentredInsideTheHalfOpenRegion)
{
    auto const named = [](std::string name, std::uint32_t x, std::uint32_t y) {
        return NamedTemplateHit { std::move(name), { x, y, 20, 10, 0.9f, 1.0f } };
    };
    // Centres at (x + 10, y + 5); the region is [100, 200) × [50, 80).
    std::vector<NamedTemplateHit> const hits {
        named("left edge", 90, 60),    named("right edge", 190, 60), named("top edge", 120, 45),
        named("bottom edge", 120, 75), named("inside", 150, 60),     named("above", 150, 10),
    };
    std::vector<std::string> names;
    for (auto const& hit : hits_in_region(hits, 100.0f, 200.0f, 50.0f, 80.0f))
        names.push_back(hit.name);
    EXPECT_EQ(names, (std::vector<std::string> { "left edge", "top edge", "inside" }));
}

std::vector<std::uint8_t> bmp_24(std::int32_t width, std::int32_t height,
                                 std::vector<std::uint8_t> const& bgr_rows)
{
    std::vector<std::uint8_t> bytes(54 + bgr_rows.size(), 0);
    auto const put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<std::uint32_t>(54 + bgr_rows.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    for (std::size_t i = 0; i < bgr_rows.size(); ++i)
        bytes[54 + i] = bgr_rows[i];
    return bytes;
}

RgbaFrame red_and_white()
{
    RgbaFrame frame = RgbaFrame::filled(2, 1, { 255, 0, 0, 255 });
    frame.set(1, 0, { 255, 255, 255, 255 });
    return frame;
}

TEST(IconTemplate, DecodesPngJpegAndBmpToLuminance)
{
    auto const png = encode_png_rgb(red_and_white());
    ASSERT_TRUE(png.has_value());
    auto const from_png = decode_gray_image(*png);
    ASSERT_TRUE(from_png.has_value());
    // Rec. 709 weights: pure red is 1063 × 255 / 5000.
    EXPECT_EQ(*from_png, (GreyFrame { 2, 1, { 54, 255 } }));

    // One row, bottom-up, padded to four bytes: blue-green-red order.
    auto const bmp = bmp_24(2, 1, { 0, 0, 255, 255, 255, 255, 0, 0 });
    auto const from_bmp = decode_gray_image(bmp);
    ASSERT_TRUE(from_bmp.has_value()) << from_bmp.error().render();
    EXPECT_EQ(*from_bmp, (GreyFrame { 2, 1, { 54, 255 } }));

    auto const jpeg = encode_jpeg_rgb(RgbaFrame::filled(16, 16, { 0, 255, 0, 255 }), 95);
    ASSERT_TRUE(jpeg.has_value());
    auto const from_jpeg = decode_gray_image(*jpeg);
    ASSERT_TRUE(from_jpeg.has_value());
    EXPECT_NEAR(from_jpeg->at(8, 8), 182, 2);

    std::vector<std::uint8_t> const garbage { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };
    auto const failed = decode_gray_image(garbage);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "decode image for template matching");
    EXPECT_EQ(failed.error().causes(), std::vector<std::string> { "unsupported image format" });
}

TEST(IconTemplate, LeavesOutIconFilesThatDoNotDecodeOrAreTooLarge)
{
    auto const png = *encode_png_rgb(red_and_white());
    auto const jpeg = *encode_jpeg_rgb(RgbaFrame::filled(16, 16, { 0, 255, 0, 255 }), 90);

    auto claiming = [](std::vector<std::uint8_t> bytes, std::size_t at,
                       std::vector<std::uint8_t> const& value) {
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    // The JPEG's frame header: find SOF0 and claim a width of 5000 (0x1388).
    std::size_t sof = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string refusal; // empty: accepted
    };
    std::vector<Case> const cases {
        { "png", png, "" },
        { "jpeg", jpeg, "" },
        { "bmp", bmp_24(2, 1, { 0, 0, 255, 255, 255, 255, 0, 0 }), "" },
        { "garbage", { 1, 2, 3 }, "" },
        { "huge file", std::vector<std::uint8_t>(MAX_ICON_FILE_BYTES + 1, 0),
          "icon file too large: 4194305 bytes" },
        { "png claiming 5000 wide", claiming(png, 16, { 0, 0, 0x13, 0x88 }),
          "icon picture too large: 5000×1 pixels" },
        { "jpeg claiming 5000 wide", claiming(jpeg, sof + 7, { 0x13, 0x88 }),
          "icon picture too large: 5000×16 pixels" },
        { "bmp claiming 5000 rows top-down", bmp_24(2, -5000, { 0, 0, 255, 255, 255, 255, 0, 0 }),
          "icon picture too large: 2×5000 pixels" },
        { "truncated png header", std::vector<std::uint8_t>(png.begin(), png.begin() + 20),
          "icon picture size unreadable" },
    };
    std::vector<IconTemplate> icons;
    for (auto const& c : cases) {
        auto const checked = check_icon_file(c.bytes);
        EXPECT_EQ(checked.has_value() ? "" : checked.error().render(), c.refusal) << c.name;
        icons.push_back({ c.name, c.bytes });
    }
    std::vector<std::string> names;
    for (auto const& decoded : decode_icon_templates(icons))
        names.push_back(decoded.name);
    EXPECT_EQ(names, (std::vector<std::string> { "png", "jpeg", "bmp" }));
}

} // namespace
} // namespace korivane
