// The panel's probes on fakes: the locate probes with their searches scripted, and the screen
// probes over the fake desktop.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "flow_fixture.h"
#include "gfx/image_format.h"
#include "guide/locate_probes.h"
#include "guide/screen_probes.h"
#include "support/window_facts.h"
#include "util/base64.h"

namespace korivane {
namespace {

// The id given to the fake's foreground window and to the followed window. It has to differ from
// the pinned 0x777 in the target cases, or they could not tell which of the two windows was read.
constexpr WindowId APP = 0x501;

LocatedElement element_at(Rect box)
{
    return LocatedElement { box, "Save", "Button", 0.9f };
}

// Collects what the panel was told to draw, in the order it was emitted. Emits of other events are
// skipped, so an empty result means that nothing was drawn, not that nothing was emitted. A
// payload that is not valid JSON throws out of the parse and fails the calling test.
std::vector<nlohmann::json> overlay_updates(test::FlowFixture& fixture)
{
    std::vector<nlohmann::json> updates;
    for (auto const& emit : fixture.tracking.host.emits)
        if (emit.event == "overlay:update")
            updates.push_back(nlohmann::json::parse(emit.payload));
    return updates;
}

// Gives the fake desktop one primary monitor at the origin and one flat colour over the same area.
// The monitor record and the pixels are set separately, so the two rectangles must stay equal when
// either one is changed.
void add_screen(FakePlatform& platform)
{
    auto& desktop = platform.fake_desktop();
    MonitorRecord monitor;
    monitor.rect = { 0, 0, 1920, 1080 };
    monitor.primary = true;
    desktop.monitors.push_back(monitor);
    desktop.set_screen({ 0, 0, 1920, 1080 }, Rgba { 40, 90, 160, 255 });
}

// An absent timeout takes the default passed by the caller, and a given one replaces it. Zero
// counts as given: with a default of 1500 it still yields a budget of 0.
TEST(LocateProbes, RequestTakesTheBudgetAndTheRoleAsGiven)
{
    struct Case {
        char const* name;
        std::optional<std::uint64_t> timeout_ms;
        std::uint64_t default_ms;
        std::uint64_t budget_ms;
    };
    // The expected budgets are plain numbers rather than the constants, so changing either default
    // fails a case here.
    std::vector<Case> const cases {
        { "accessibility probe default", std::nullopt, A11Y_PROBE_BUDGET_MS, 1500 },
        { "whole locator default", std::nullopt, LOCATE_PROBE_BUDGET_MS, 500 },
        { "zero stays zero", 0, A11Y_PROBE_BUDGET_MS, 0 },
        { "given budget", 2500, LOCATE_PROBE_BUDGET_MS, 2500 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The mixed capitals in the role show that it reaches the request without any change of
        // case.
        LocateProbeArgs args { "Save", "BuTTon", "File menu", c.timeout_ms };
        auto const request = locate_probe_request(args, c.default_ms);
        EXPECT_EQ(request.a11y_budget_ms, c.budget_ms);
        EXPECT_EQ(request.target_role, "BuTTon");
        EXPECT_EQ(request.nearby_text, "File menu");
        // The remaining fields have the same values in each case, whatever the timeout was.
        EXPECT_FALSE(request.target_window);
        EXPECT_FALSE(request.trust_ai_bbox);
        EXPECT_FALSE(request.icons_apply);
        EXPECT_TRUE(request.avoid.empty());
        EXPECT_FLOAT_EQ(request.ocr_min_confidence, 0.5f);
    }
}

// Only the accessibility search is scripted and the other is left unset, so the probe has to get
// its element from this one alone.
TEST(LocateProbes, AccessibilityProbeSearchesAloneAndDrawsWhatItFinds)
{
    test::FlowFixture fixture;
    add_screen(fixture.platform);
    auto flow = fixture.context();
    std::optional<LocateRequest> seen;
    ProbeSearches searches;
    searches.a11y = [&](LocateRequest const& request, std::string const& text) -> Result<A11yLocateOutcome> {
        // Keeps a copy for the checks after the call. If the search is never called this stays
        // empty, and the assertion below stops the test before it is dereferenced.
        seen = request;
        EXPECT_EQ(text, "Save");
        return A11yLocateOutcome { element_at({ 10, 20, 30, 40 }), {} };
    };
    auto const found = run_locate_a11y(flow, searches, { "Save", "button", "ignored", std::nullopt });
    ASSERT_TRUE(found) << found.error().render();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->bbox, (Rect { 10, 20, 30, 40 }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->a11y_budget_ms, A11Y_PROBE_BUDGET_MS);
    EXPECT_FALSE(seen->nearby_text) << "only the whole locator reads the nearby text";

    auto const updates = overlay_updates(fixture);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].at("kind"), "box");
    EXPECT_EQ(updates[0].at("bbox").at("x"), 10);
    // The keys must be present with a null value: at() throws on a missing key, so leaving them
    // out of the payload would fail as well.
    EXPECT_TRUE(updates[0].at("text").is_null());
    EXPECT_TRUE(updates[0].at("ai_bbox").is_null());
}

// Runs both probes through one table. A case with an error text expects a failed result with that
// text; a case without one expects a successful result that holds no element. A miss is therefore
// not an error, and neither outcome may draw anything.
TEST(LocateProbes, FailuresAndMisses)
{
    struct Case {
        char const* name;
        bool whole_locator;
        std::function<Result<A11yLocateOutcome>(LocateRequest const&, std::string const&)> a11y;
        std::function<LocateResult(LocateRequest const&, std::string const&)> locate;
        std::optional<std::string> error;
    };
    // Makes a locator search that sets just the decision and leaves the rest of the result at its
    // defaults, so the outcome depends on the decision alone.
    auto const decided = [](FinalDecision decision) {
        return [decision](LocateRequest const&, std::string const&) {
            LocateResult result;
            result.trace.final_decision = decision;
            return result;
        };
    };
    // The text of an error decision and of a search's own error comes through unchanged. An
    // exception becomes an error too, with "task join: " put before its message: "panicked" turns
    // into "task join: panicked".
    std::vector<Case> const cases {
        { "the locator's error decision", true, {},
          decided(FinalDecision { FinalDecision::Kind::error, "ocr engine unavailable" }),
          "ocr engine unavailable" },
        { "the locator found nothing", true, {}, decided(FinalDecision {}), std::nullopt },
        { "the locator's job broke", true, {},
          [](LocateRequest const&, std::string const&) -> LocateResult { throw std::runtime_error("panicked"); },
          "task join: panicked" },
        { "the search's own error", false,
          [](LocateRequest const&, std::string const&) -> Result<A11yLocateOutcome> {
              return fail("invalid pattern");
          },
          {}, "invalid pattern" },
        { "the search found nothing", false,
          [](LocateRequest const&, std::string const&) -> Result<A11yLocateOutcome> {
              return A11yLocateOutcome {};
          },
          {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because emits pile up in the host and one drawn by an
        // earlier case would spoil the check for an empty list.
        test::FlowFixture fixture;
        add_screen(fixture.platform);
        auto flow = fixture.context();
        ProbeSearches const searches { c.a11y, c.locate };
        LocateProbeArgs const args { "Save", std::nullopt, std::nullopt, std::nullopt };
        auto const found =
            c.whole_locator ? run_locate_element(flow, searches, args) : run_locate_a11y(flow, searches, args);
        if (c.error) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().render(), *c.error);
        } else {
            ASSERT_TRUE(found) << found.error().render();
            EXPECT_FALSE(*found);
        }
        EXPECT_TRUE(overlay_updates(fixture).empty()) << "nothing drawn";
    }
}

// Counterpart of the accessibility probe's hit: the whole locator gets its own default budget and
// does receive the nearby text, and a hit leads to exactly one box.
TEST(LocateProbes, WholeLocatorDrawsAHit)
{
    test::FlowFixture fixture;
    add_screen(fixture.platform);
    auto flow = fixture.context();
    ProbeSearches searches;
    searches.locate = [](LocateRequest const& request, std::string const&) {
        EXPECT_EQ(request.a11y_budget_ms, LOCATE_PROBE_BUDGET_MS);
        EXPECT_EQ(request.nearby_text, "File");
        LocateResult result;
        result.located = element_at({ 5, 6, 7, 8 });
        result.trace.final_decision = FinalDecision { FinalDecision::Kind::hit_ocr, {} };
        return result;
    };
    auto const found = run_locate_element(flow, searches, { "Save", std::nullopt, "File", std::nullopt });
    ASSERT_TRUE(found && *found);
    auto const updates = overlay_updates(fixture);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].at("kind"), "box");
}

// An absent count gives 16. A given count is held between 4 and 200: 0 rises to 4, 5 stays 5 and
// 1000 drops to 200.
TEST(ScreenChange, ThresholdFromTheCount)
{
    struct Case {
        std::optional<std::uint32_t> min_cells;
        std::uint32_t threshold;
    };
    for (auto const& c : std::vector<Case> {
             { std::nullopt, 16 }, { 0, 4 }, { 4, 4 }, { 5, 5 }, { 200, 200 }, { 1000, 200 } })
        EXPECT_EQ(screen_change_threshold(c.min_cells), c.threshold)
            << (c.min_cells ? std::to_string(*c.min_cells) : "absent");
}

TEST(ScreenChange, CountsCellsThatMovedByTwentyFiveOrMore)
{
    // A middle value, so that 25 can be taken away and 100 added without leaving the range of a
    // byte.
    std::vector<std::uint8_t> const base(1024, 100);
    // Changes the given number of cells, each seven places after the last. The grid has room for
    // 147 of them, since 146 * 7 = 1022 is the last such index below 1024; a larger count would
    // write past the end.
    auto const moved = [&](std::size_t cells, int by) {
        auto grid = base;
        for (std::size_t i = 0; i < cells; ++i)
            grid[i * 7] = static_cast<std::uint8_t>(100 + by);
        return grid;
    };
    struct Case {
        char const* name;
        std::optional<std::vector<std::uint8_t>> baseline;
        std::optional<std::vector<std::uint8_t>> current;
        std::uint32_t threshold;
        bool changed;
    };
    // Both limits are inclusive: a difference of 25 counts and 24 does not, and 16 counted cells
    // reach a threshold of 16 while 15 do not. The direction is ignored, so 100 to 75 counts like
    // 100 to 125. A missing grid or a different length gives false, even where the values are far
    // apart, as with 255 against 100.
    std::vector<Case> const cases {
        { "16 cells by 25", base, moved(16, 25), 16, true },
        { "16 cells darker by 25", base, moved(16, -25), 16, true },
        { "16 cells by 24", base, moved(16, 24), 16, false },
        { "15 cells by 25", base, moved(15, 25), 16, false },
        { "15 cells against a lower threshold", base, moved(15, 25), 5, true },
        { "no baseline", std::nullopt, moved(100, 100), 4, false },
        { "no current grid", base, std::nullopt, 4, false },
        { "grids of different length", base, std::vector<std::uint8_t>(16, 255), 4, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(screen_cells_changed(c.baseline, c.current, c.threshold), c.changed);
    }
}

// Full-screen scope comes before the pinned window, and the pinned window before the followed one.
// With full-screen scope the reader gets no window id, although both of the others are set.
TEST(ScreenChange, ReadsTheEffectiveTargetAndLeavesTheBaseline)
{
    struct Case {
        char const* name;
        bool full_screen;
        std::optional<WindowId> pinned;
        std::optional<WindowId> followed;
        std::optional<WindowId> read;
    };
    std::vector<Case> const cases {
        { "followed window", false, std::nullopt, APP, APP },
        { "pinned before followed", false, 0x777, APP, 0x777 },
        { "full-screen scope: the window in front", true, 0x777, APP, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::FlowFixture fixture;
        {
            // The inner block ends the lock on the target before the flow runs.
            auto state = fixture.target_window.lock();
            state->full_screen = c.full_screen;
            state->pinned_hwnd = c.pinned;
            state->followed_hwnd = c.followed;
        }
        *fixture.screen_baseline.lock() = std::vector<std::uint8_t>(1024, 0);
        std::vector<std::optional<WindowId>> reads;
        auto flow = fixture.context();
        auto const reader = [&](std::optional<WindowId> window) -> std::optional<std::vector<std::uint8_t>> {
            reads.push_back(window);
            // Differs from the baseline by 200 in all 1024 cells, which is enough even for the
            // highest threshold.
            return std::vector<std::uint8_t>(1024, 200);
        };
        EXPECT_TRUE(check_screen_changed(flow, std::nullopt, reader));
        // The count of 1000 is held to 200, so this call still reports a change.
        EXPECT_TRUE(check_screen_changed(flow, 1000, reader)) << "polling again still sees the change";
        // One read for each call, both with the same target.
        EXPECT_EQ(reads, (std::vector<std::optional<WindowId>> { c.read, c.read }));
        // The check must not store the grid it has just read. If it did, the second call would
        // compare equal grids and report no change.
        EXPECT_EQ(fixture.screen_baseline.snapshot(), std::vector<std::uint8_t>(1024, 0));
    }
    test::FlowFixture fixture;
    auto flow = fixture.context();
    EXPECT_FALSE(check_screen_changed(flow, 4, [](std::optional<WindowId>) -> std::optional<std::vector<std::uint8_t>> {
        throw std::runtime_error("capture gone");
    }));
}

TEST(ScreenCaptures, DescribeTheJpegTheyReturn)
{
    FakePlatform platform;
    add_screen(platform);
    platform.fake_desktop().add_window(testing::app_window(APP, 77, "Report - Editor", { 100, 100, 800, 600 }));
    platform.fake_desktop().foreground = APP;
    CapturePorts const ports { *platform.windows, *platform.displays, *platform.screen_grabber };

    auto const screen = capture_screen(ports, std::nullopt);
    ASSERT_TRUE(screen) << screen.error().render();
    // A capture of the whole screen carries no crop rectangle; the window capture below reports
    // the window's place on the screen.
    EXPECT_EQ(screen->crop_rect, std::nullopt);
    auto const screen_jpeg = base64_decode(screen->jpeg_base64);
    ASSERT_TRUE(screen_jpeg);
    EXPECT_EQ(screen->bytes, screen_jpeg->size());
    // Takes the size from the encoded image itself, so the reported width and height are checked
    // against the picture that is really returned.
    auto const size = claimed_image_size(*screen_jpeg);
    ASSERT_TRUE(size);
    EXPECT_EQ(screen->width, size->width);
    EXPECT_EQ(screen->height, size->height);
    // The fake screen is 1920 by 1080, over both limits, so these hold only when the picture has
    // been scaled down.
    EXPECT_LE(screen->width, 1536u);
    EXPECT_LE(screen->height, 768u);

    auto const window = capture_active_window(ports, 30);
    ASSERT_TRUE(window) << window.error().render();
    EXPECT_EQ(window->crop_rect, (Rect { 100, 100, 800, 600 }));
    // 800 by 600 lies within the limits, so the window keeps its own size.
    EXPECT_EQ(window->width, 800u);
    EXPECT_EQ(window->height, 600u);

    // No monitor is added here, so the capture has to come back as an error instead of an empty
    // picture.
    FakePlatform empty;
    auto const none = capture_screen(CapturePorts { *empty.windows, *empty.displays, *empty.screen_grabber }, 80);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().render(), "no primary monitor");
}

} // namespace
} // namespace korivane
