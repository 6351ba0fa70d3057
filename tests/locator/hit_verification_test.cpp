/*
 * Pins down the rules that accept or refuse a place on the screen found by text or by icon: nearby
 * text, the size of the control around it, pixels changed since the frame was taken, a second OCR
 * pass on a crop, and template scores. The pure rules run on literal boxes, mostly against a 1000
 * x 800 picture, so each limit can be worked out by hand. The Freshness fixture adds a fake
 * desktop: a test takes a frame of the screen, changes the desktop, then has the two compared.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gfx/crop.h"
#include "locator/hit_verification.h"
#include "locator_fixture.h"

namespace korivane {
namespace {

using testing::LocatorFixture;

OcrItem line(std::string text, Rect box)
{
    return { std::move(text), box, OCR_LINE_WEIGHT };
}

TEST(CheckNearAnchor, TheNearbyTextMustStandApartFromTheTargetAndClose)
{
    // A 1000 x 800 picture: a quarter of its diagonal is about 320 pixels.
    Rect const hit { 200, 100, 40, 20 };
    // The target "Save" is part of this line, so what remains without it decides: "file:"
    // survives, while "save file" needs the word that was taken out.
    std::vector<OcrItem> const own_line { line("Save file: Save", { 100, 100, 200, 20 }) };
    std::vector<OcrItem> const far_line { line("Print preview", { 900, 700, 90, 20 }) };
    std::vector<OcrItem> const near_line { line("Print preview", { 300, 130, 90, 20 }) };
    struct Case {
        char const* what;
        std::string nearby;
        std::vector<OcrItem> items;
        bool expected;
    };
    // The centre of near_line (345, 140) is about 129 pixels from the hit's (220, 110), that of
    // far_line about 941, so they fall on either side of the 320 limit. " PRINT " also shows that
    // outer spaces and letter case do not count.
    for (auto const& c : std::vector<Case> {
             { "one character", "S", own_line, false },
             { "still there without the target", "file:", own_line, true },
             { "gone with the target", "save file", own_line, false },
             { "farther than a quarter of the diagonal", "print", far_line, false },
             { "a separate line close by", " PRINT ", near_line, true },
         })
        EXPECT_EQ(check_near_anchor(hit, c.nearby, "Save", c.items, 1000, 800), c.expected) << c.what;
}

TEST(BoxFitsReference, OnlyControlsSmallerThanANearFullWindowContainer)
{
    Rect const text { 400, 300, 40, 20 };
    struct Case {
        char const* what;
        Rect control;
        std::uint32_t width;
        std::uint32_t height;
        bool expected;
    };
    // Against 1000 x 800 the limits are 900 and 480 pixels, both inclusive: a height of 480 passes
    // and 481 fails. The text's centre is (420, 310), so the box ending at y = 300 misses it. With
    // a reference width of 0 the size limits are skipped, and even 2000 x 2000 passes because it
    // holds the centre.
    for (auto const& c : std::vector<Case> {
             { "0.95 of the width", { 10, 10, 950, 400 }, 1000, 800, false },
             { "0.8 x 0.5 holding the centre", { 100, 100, 800, 400 }, 1000, 800, true },
             { "0.9 x 0.6 exactly", { 100, 100, 900, 480 }, 1000, 800, true },
             { "taller than 0.6", { 100, 100, 800, 481 }, 1000, 800, false },
             { "not holding the centre", { 0, 0, 420, 300 }, 1000, 800, false },
             { "no reference size: centre only", { 0, 0, 2000, 2000 }, 0, 800, true },
         })
        EXPECT_EQ(box_fits_reference(c.control, text, c.width, c.height), c.expected) << c.what;
}

// The frame is the screen as it was; the hit area is repainted before the fresh look.
class Freshness : public ::testing::Test, public LocatorFixture {
protected:
    std::pair<bool, std::string> check(OcrFrame const& frame, Rect const& hit)
    {
        OcrTrace trace;
        bool const gone = verify_hit_freshness(ports(), trace, frame, hit, "Save");
        return { gone, trace.freshness.value_or("<none>") };
    }

    // Bounds and picture must agree in size here, one picture pixel per screen pixel, or the check
    // stops before it compares anything.
    OcrFrame screen_frame()
    {
        auto const& screen = platform.fake_desktop().screen;
        return { screen, { 0, 0, 1000, 800 }, screen.width, screen.height };
    }
};

TEST_F(Freshness, ChangedPixelsDecideWhetherTheTargetIsGone)
{
    auto const frame = screen_frame();
    Rect const hit { 100, 100, 20, 10 };
    auto& desk = platform.fake_desktop();
    EXPECT_EQ(check(frame, hit), std::pair(false, std::string("unchanged 0%")));

    // The tolerance is per channel and inclusive: a difference of 48 still counts as unchanged,
    // and 49 in a single channel is enough to change a pixel.
    desk.paint(hit, { 207, 207, 207, 255 }); // 48 below white in every channel
    EXPECT_EQ(check(frame, hit), std::pair(false, std::string("unchanged 0%")));
    desk.paint(hit, { 255, 206, 255, 255 }); // 49 in one channel
    EXPECT_EQ(check(frame, hit), std::pair(true, std::string("changed 100%: gone")));

    // Back to all white first, since the last paint left the whole hit changed. Then 10 x 10 of
    // the 20 x 10 area differs, 100 of 200 pixels, and 50% already means gone.
    desk.set_screen({ 0, 0, 1000, 800 }, WHITE);
    desk.paint({ 100, 100, 10, 10 }, { 0, 0, 0, 255 }); // exactly half
    EXPECT_EQ(check(frame, hit), std::pair(true, std::string("changed 50%: gone")));
}

TEST_F(Freshness, ASpotThatCannotBeComparedIsNeverGone)
{
    auto& desk = platform.fake_desktop();
    // The frames are taken from a black screen that turns white before the checks. A comparison
    // that did run would find every pixel changed, so a result of false can only come from the
    // refusal itself.
    desk.paint({ 0, 0, 1000, 800 }, { 0, 0, 0, 255 });
    auto frame = screen_frame();
    struct Case {
        char const* what;
        OcrFrame frame;
        Rect hit;
        std::string expected;
    };
    OcrFrame downscaled { crop(desk.screen, 0, 0, 500, 400), { 0, 0, 1000, 800 }, 500, 400 };
    OcrFrame unreadable { std::nullopt, { 0, 0, 1000, 800 }, 1000, 800 };
    desk.set_screen({ 0, 0, 1000, 800 }, WHITE);
    for (auto const& c : std::vector<Case> {
             { "downscaled", downscaled, { 10, 10, 20, 20 }, "not checked: frame not at screen scale" },
             { "outside", frame, { 1000, 10, 20, 20 }, "not checked: hit outside the frame" },
             { "unreadable", unreadable, { 10, 10, 20, 20 }, "not checked: frame unreadable" },
         })
        EXPECT_EQ(check(c.frame, c.hit), std::pair(false, c.expected)) << c.what;

    // Comes last because the overlay stays missing afterwards. The frame is at full scale and the
    // hit lies inside it, so the capture is the one step left to fail.
    desk.overlay.reset(); // no click-through window to take off the screen
    EXPECT_EQ(check(frame, { 10, 10, 20, 20 }),
              std::pair(false, std::string("not checked: could not capture without our overlays")));
}

TEST(RegionWindow, PaddedAroundTheModelBoxAndClampedToThePicture)
{
    // 40 x 20 at the top-left edge: padding 120 x 80 around its centre (20, 10).
    EXPECT_EQ(region_window({ 0, 0, 40, 20 }, 1000, 800), (Rect { 0, 0, 140, 90 }));
    // The centre is the corner (1000, 800): the window would span 880 to 1120 and 720 to 880, and
    // the picture cuts it to 120 x 80.
    EXPECT_EQ(region_window({ 980, 790, 40, 20 }, 1000, 800), (Rect { 880, 720, 120, 80 }));
    // Large boxes: the padding is capped at 250 + 100 and 180 + 70.
    EXPECT_EQ(region_window({ 100, 100, 800, 600 }, 1000, 800), (Rect { 150, 150, 700, 500 }));
    // Even with the padding this window starts far beyond the picture, so nothing is left after
    // clamping and there is no result.
    EXPECT_FALSE(region_window({ 2000, 2000, 40, 20 }, 1000, 800));
}

TEST_F(Freshness, RegionOcrMapsTheEnlargedHitBackToTheScreen)
{
    // The picture is half the screen's size; the crop around the model box starts at (0, 0).
    OcrFrame const frame {
        crop(platform.fake_desktop().screen, 0, 0, 500, 400), { 100, 50, 1000, 800 }, 500, 400
    };
    // These coordinates belong to the enlarged crop that OCR reads, not to the picture or the
    // screen.
    add_line({ { "Export", { 30, 60, 90, 30 } } });
    auto const hit =
        ocr_region_tier(ocr(), frame, { "Export", Rect { 10, 10, 40, 20 }, "button", std::nullopt });
    ASSERT_TRUE(hit);
    // (30 / 3 + 0) x 2 + 100 = 120; (60 / 3) x 2 + 50 = 90; 90 / 3 x 2 = 60; 30 / 3 x 2 = 20.
    EXPECT_EQ(hit->bbox, (Rect { 120, 90, 60, 20 }));
    EXPECT_EQ(hit->name, "Export");
    EXPECT_EQ(hit->role, "OcrRegion");
    // Without a model box there is nothing to crop around, and with one the name must still be
    // among the text read there.
    EXPECT_FALSE(ocr_region_tier(ocr(), frame, { "Export", std::nullopt, "button", std::nullopt }));
    EXPECT_FALSE(
        ocr_region_tier(ocr(), frame, { "Preferences", Rect { 10, 10, 40, 20 }, "button", std::nullopt }));
}

TEST(TemplateKeepRule, ScoresMustRiseAsEvidenceFalls)
{
    TemplateQuery query;
    NormalisedBox const region { 0.0f, 0.0f, 0.5f, 0.5f };
    query.hint_region = region;
    query.model_box = Rect { 100, 100, 20, 20 };
    auto const at = [](std::uint32_t x, float score, float scale) {
        return TemplateHit { x, 100, 20, 20, score, scale };
    };
    struct Case {
        char const* what;
        TemplateHit hit;
        bool expected;
    };
    // The region covers the left 500 and top 400 pixels, so x = 300 lies inside and x = 800
    // outside. Scale ratios are taken against the prior of 1.0. A score of 0.9 is enough at a near
    // scale inside the region, 0.86 needs the model box close by as well, and a far scale or a
    // place outside the region refuses 0.94.
    for (auto const& c : std::vector<Case> {
             { "far scale, in region, 0.97", at(300, 0.97f, 1.4f), true },
             { "far scale, in region, 0.94", at(300, 0.94f, 1.4f), false },
             { "near scale, in region, 0.9", at(300, 0.9f, 1.0f), true },
             { "near scale, 0.86, far from the model box", at(300, 0.86f, 1.0f), false },
             { "near scale, 0.86, by the model box", at(105, 0.86f, 1.0f), true },
             { "out of region, 0.94", at(800, 0.94f, 1.0f), false },
             { "out of region, 0.95", at(800, 0.95f, 1.0f), true },
             { "ratio 1.34 counts as near", at(300, 0.9f, 1.34f), true },
             { "ratio 0.74 is far", at(300, 0.94f, 0.74f), false },
         })
        EXPECT_EQ(keep_template_candidate(c.hit, 1.0f, query, 1000, 800), c.expected) << c.what;

    // The same 0.86 hit passed above only through its closeness to the model box, which no longer
    // counts.
    query.trust_ai_bbox = false;
    EXPECT_FALSE(keep_template_candidate(at(105, 0.86f, 1.0f), 1.0f, query, 1000, 800));
}

TEST(TemplateChoice, WithinTheBandTheOneNearestTheModelBoxWins)
{
    TemplateQuery query;
    // The best score is 0.93, so the band ends at 0.88. The 0.87 entry is just as near the model
    // box as the 0.90 one, 5 pixels, and loses by its score alone.
    std::vector<TemplateCandidate> const kept {
        { "gear", { 10, 10, 20, 20, 0.93f, 1.0f } },
        { "gear", { 400, 300, 20, 20, 0.90f, 1.0f } },
        { "gear", { 390, 300, 20, 20, 0.87f, 1.0f } }, // outside the 0.05 band
    };
    query.model_box = Rect { 395, 300, 20, 20 };
    EXPECT_EQ(choose_template_candidate(kept, query, 1000, 800)->hit.x, 400u);
    query.model_box.reset();
    EXPECT_EQ(choose_template_candidate(kept, query, 1000, 800)->hit.x, 10u);
    // The hint region narrows first when some lie in it.
    query.hint_region = NormalisedBox { 0.3f, 0.3f, 0.5f, 0.5f };
    // The 0.93 hit at (10, 10) is outside the region and drops out despite its score; of the two
    // left, 0.90 beats 0.87.
    EXPECT_EQ(choose_template_candidate(kept, query, 1000, 800)->hit.x, 400u);
    EXPECT_FALSE(choose_template_candidate({}, query, 1000, 800));
}

TEST_F(Freshness, TemplateScalePriorFallsBackToTheMonitorScale)
{
    // A 192-dpi monitor: scale 2.
    platform.fake_desktop().monitors.front().dpi = 192;
    std::vector<IconTemplate> const icons { { "gear", { 1, 2, 3 } } };
    OcrFrame const unreadable { std::nullopt, { 0, 0, 1000, 800 }, 1000, 800 };
    // Zero, not-a-number and negative priors all count as missing. The frame has no picture, so no
    // template is tried, yet the trace still reports the scale that was settled on.
    for (float prior : { 0.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f }) {
        TemplateQuery query;
        query.templates = icons;
        query.scale_prior = prior;
        auto const outcome = template_tier(*platform.displays, unreadable, query);
        ASSERT_TRUE(outcome.trace);
        EXPECT_EQ(outcome.trace->scale_prior, 2.0f);
        EXPECT_EQ(outcome.trace->templates_tried, 0u);
        EXPECT_FALSE(outcome.trace->accepted);
    }
    TemplateQuery tiny_prior;
    tiny_prior.templates = icons;
    // Small but positive, so it is not replaced by the monitor's 2.0; the trace reports 4.0.
    tiny_prior.scale_prior = 0.1f;
    EXPECT_EQ(template_tier(*platform.displays, unreadable, tiny_prior).trace->scale_prior, 4.0f);
    // With no templates the tier leaves no trace, so callers must test for one before reading it.
    EXPECT_FALSE(template_tier(*platform.displays, unreadable, TemplateQuery {}).trace);
}

} // namespace
} // namespace korivane
