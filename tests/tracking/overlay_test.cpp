#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fake/fake_desktop.h"
#include "support/fake_overlay_host.h"
#include "tracking/overlay.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::FakeOverlayHost;

MonitorRecord monitor(Rect rect, bool primary = false, std::string name = {})
{
    MonitorRecord record;
    record.rect = rect;
    record.primary = primary;
    record.device_name = std::move(name);
    return record;
}

constexpr Rect LEFT { 0, 0, 1920, 1080 };
constexpr Rect RIGHT { 1920, 56, 1280, 1024 };

struct OverlayFixture : ::testing::Test {
    OverlayFixture()
    {
        desktop.monitors = { monitor(LEFT, true), monitor(RIGHT) };
        desktop.root_rect = Rect { 0, 0, 3200, 1080 };
        desktop.work_area = Rect { 0, 0, 3200, 1040 };
        host.size = { 3200, 1080 };
        desktop.overlay.emplace();
        desktop.overlay->id = 0x999;
    }

    Overlay::Ports ports() { return { desktop.displays, desktop.overlay_control, host, clock }; }

    FakeDesktop desktop;
    FakeOverlayHost host;
    ManualClock clock;
    Overlay overlay { ports() };
};

TEST(OverlayPayload, WritesEveryFieldInOrderWithNulls)
{
    OverlayUpdate update;
    update.kind = OverlayKind::app_boundary;
    update.virtual_origin = { -1920, 0 };
    update.virtual_size = { 3840, 1080 };
    update.candidates = { Rect { 1, 2, 3, 4 } };
    EXPECT_EQ(
        to_json(update),
        R"({"kind":"app_boundary","bbox":null,"text":null,"virtual_origin":[-1920,0],"virtual_size":[3840,1080],)"
        R"("active_screen":null,"work_area":null,"ai_bbox":null,"candidates":[{"x":1,"y":2,"width":3,"height":4}],"serial":0})");
    update.bbox = Rect { -5, 6, 7, 8 };
    update.text = "Click \"OK\"";
    auto const parsed = nlohmann::json::parse(to_json(update));
    EXPECT_EQ(parsed["bbox"]["x"], -5);
    EXPECT_EQ(parsed["text"], "Click \"OK\"");

    EXPECT_EQ(to_json(OverlayTheme { "#ff8800", 3, false }),
              R"({"color":"#ff8800","thickness":3,"subtitle_enabled":false})");
}

TEST(OverlayPayload, KindNames)
{
    struct Case {
        OverlayKind kind;
        std::string_view wire;
        std::string_view log;
    };
    for (auto const& c : std::vector<Case> { { OverlayKind::box, "box", "Box" },
                                             { OverlayKind::subtitle, "subtitle", "Subtitle" },
                                             { OverlayKind::app_boundary, "app_boundary", "AppBoundary" },
                                             { OverlayKind::hint, "hint", "Hint" },
                                             { OverlayKind::candidates, "candidates", "Candidates" },
                                             { OverlayKind::none, "none", "None" } }) {
        EXPECT_EQ(to_wire(c.kind), c.wire);
        EXPECT_EQ(log_name(c.kind), c.log);
    }
}

TEST_F(OverlayFixture, VirtualDesktopIsTheRootAndIsCachedFor30Seconds)
{
    EXPECT_EQ(overlay.virtual_desktop_rect(), (Rect { 0, 0, 3200, 1080 }));
    desktop.root_rect = Rect { 0, 0, 1920, 1080 };
    clock.advance(std::chrono::milliseconds(29'999));
    EXPECT_EQ(overlay.virtual_desktop_rect()->width, 3200u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(overlay.virtual_desktop_rect()->width, 1920u);
}

TEST_F(OverlayFixture, WithoutARootTheMonitorsUnionStandsIn)
{
    desktop.root_rect.reset();
    desktop.monitors = { monitor({ -1280, -100, 1280, 1024 }), monitor(LEFT, true) };
    EXPECT_EQ(overlay.virtual_desktop_rect(), (Rect { -1280, -100, 3200, 1180 }));
}

TEST_F(OverlayFixture, NoMonitorsIsAnErrorAndKeepsTheCache)
{
    desktop.monitors.clear();
    EXPECT_EQ(overlay.virtual_desktop_rect().error().message(), "no monitors found");
    EXPECT_EQ(overlay.make_update(OverlayKind::box, Rect {}, "x", std::nullopt, {}).error().message(),
              "no monitors found");
}

TEST_F(OverlayFixture, AnchorsToTheMonitorHoldingTheBoxCentre)
{
    struct Case {
        std::optional<Rect> bbox;
        std::optional<Rect> ai_bbox;
        Rect expected;
    };
    // Fresh process: no box → the monitor nearest the origin.
    EXPECT_EQ(overlay.make_update(OverlayKind::subtitle, std::nullopt, "hi", std::nullopt, {})->active_screen,
              LEFT);
    for (auto const& c : std::vector<Case> {
             { Rect { 2000, 100, 10, 10 }, std::nullopt, RIGHT },
             // No box: the last monitor that held one.
             { std::nullopt, std::nullopt, RIGHT },
             { std::nullopt, Rect { 100, 100, 10, 10 }, LEFT },
             // Centre exactly on the left monitor's right edge belongs to the right one.
             { Rect { 1910, 100, 20, 10 }, std::nullopt, RIGHT },
             // Centre on no monitor (below the right one's top): the last active screen, not the nearest.
             { Rect { 3000, 10, 10, 10 }, std::nullopt, RIGHT },
         }) {
        auto const update = overlay.make_update(OverlayKind::box, c.bbox, std::nullopt, c.ai_bbox, {});
        ASSERT_TRUE(update);
        EXPECT_EQ(update->active_screen, c.expected)
            << fmt::format("{}", c.bbox.value_or(c.ai_bbox.value_or(Rect {})));
    }
}

TEST_F(OverlayFixture, AnUnpluggedLastScreenIsNotUsedAgain)
{
    ASSERT_EQ(overlay.make_update(OverlayKind::box, Rect { 2000, 100, 10, 10 }, {}, {}, {})->active_screen,
              RIGHT);
    desktop.monitors = { monitor(LEFT, true) };
    EXPECT_EQ(overlay.make_update(OverlayKind::subtitle, {}, "x", {}, {})->active_screen, LEFT);
}

// A caption shown alone stays on the monitor that last held the pointer when that monitor moves or
// changes size: it is known by its name, not by its old rectangle.
TEST_F(OverlayFixture, ACaptionAloneFollowsItsMonitorByNameWhenItMovesOrChangesSize)
{
    desktop.monitors = { monitor(LEFT, true, "DP-1"), monitor(RIGHT, false, "HDMI-1") };
    ASSERT_TRUE(overlay.configure());
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::box, Rect { 2000, 100, 10, 10 }, {}, {}, {})));
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::subtitle, {}, "Open the menu", {}, {})));
    for (Rect const moved : { Rect { 1920, 0, 1280, 1024 }, Rect { 1920, 56, 1600, 900 } }) {
        desktop.monitors = { monitor(LEFT, true, "DP-1"), monitor(moved, false, "HDMI-1") };
        overlay.reconfigure_after_display_change();
        auto const sent = nlohmann::json::parse(host.emits.back().payload);
        EXPECT_EQ(sent["kind"], "subtitle");
        EXPECT_EQ(sent["active_screen"]["x"], moved.x) << fmt::format("{}", moved);
        EXPECT_EQ(sent["active_screen"]["y"], moved.y) << fmt::format("{}", moved);
        EXPECT_EQ(sent["active_screen"]["width"], moved.width) << fmt::format("{}", moved);
    }
}

TEST_F(OverlayFixture, WorkAreaAndTheOneTimeAnchorLine)
{
    log::CaptureScope logs;
    auto const update = overlay.make_update(OverlayKind::box, Rect { 10, 10, 10, 10 }, {}, {}, {});
    EXPECT_EQ(update->work_area, (Rect { 0, 0, 1920, 1040 }));
    // What the pointer can reach, on the desktop.
    EXPECT_EQ(update->virtual_origin, (std::array<std::int32_t, 2> { 0, 0 }));
    EXPECT_EQ(update->virtual_size, (std::array<std::uint32_t, 2> { 145, 145 }));
    (void)overlay.make_update(OverlayKind::box, Rect { 10, 10, 10, 10 }, {}, {}, {});
    std::size_t anchors = 0;
    for (auto const& text : logs.texts())
        if (text.starts_with("[overlay] caption anchor:"))
            ++anchors;
    EXPECT_EQ(anchors, 1u);
    EXPECT_TRUE(logs.contains("[overlay] caption anchor: monitor 1920x1080 at 0,0 -> work area 1920x1040 at "
                              "0,0 (taskbar reserves 40px at bottom)"));
}

TEST_F(OverlayFixture, EmitLogsAndRaisesOnlyWhenTheTripleChanges)
{
    log::CaptureScope logs;
    auto emit = [&](OverlayKind kind, std::optional<Rect> box, std::optional<std::string> text) {
        auto update = overlay.make_update(kind, box, std::move(text), {}, {});
        ASSERT_TRUE(update);
        ASSERT_TRUE(overlay.emit_update(std::move(*update)));
    };
    emit(OverlayKind::none, std::nullopt, "gone");
    EXPECT_EQ(desktop.raises, 0) << "kind none never raises, even with text";
    emit(OverlayKind::box, Rect { 1, 1, 5, 5 }, "a");
    emit(OverlayKind::box, Rect { 9, 9, 5, 5 }, "b");
    EXPECT_EQ(desktop.raises, 1);
    std::size_t lines = 0;
    for (auto const& text : logs.texts())
        if (text == "[overlay] emit kind=Box bbox=true text=true")
            ++lines;
    EXPECT_EQ(lines, 1u);
    emit(OverlayKind::subtitle, std::nullopt, "x");
    EXPECT_EQ(desktop.raises, 2);
    EXPECT_EQ(host.emits.size(), 4u);
    EXPECT_EQ(host.emits.back().event, "overlay:update");
}

TEST_F(OverlayFixture, EmitFailures)
{
    auto update = overlay.make_update(OverlayKind::box, Rect { 1, 1, 5, 5 }, {}, {}, {});
    host.fail_emit = true;
    EXPECT_EQ(overlay.emit_update(*update).error().message(), "emit overlay:update: page gone");
    host.exists = false;
    EXPECT_EQ(overlay.emit_update(*update).error().message(), "overlay window not found");
}

Rect window_of(FakeOverlayHost const& host)
{
    return { static_cast<std::int32_t>(host.position.x), static_cast<std::int32_t>(host.position.y),
             static_cast<std::uint32_t>(host.size.x), static_cast<std::uint32_t>(host.size.y) };
}

TEST_F(OverlayFixture, DriftedWindowIsRealignedAtMostEvery500ms)
{
    ASSERT_TRUE(overlay.configure());
    EXPECT_EQ(host.configures, 1);
    EXPECT_EQ(window_of(host), (Rect { 0, 0, 3200, 1080 })) << "the window spans the desktop";
    auto update = *overlay.make_update(OverlayKind::box, Rect { 1, 1, 5, 5 }, {}, {}, {});
    ASSERT_TRUE(overlay.emit_update(update));
    EXPECT_EQ(host.configures, 1) << "drawing puts the view, not the window, over the pointer";
    clock.advance(REALIGN_INTERVAL);
    host.minimized = true;
    host.position = { -32000, -32000 };
    ASSERT_TRUE(overlay.emit_update(update));
    EXPECT_EQ(host.unminimizes, 1);
    EXPECT_EQ(host.configures, 2);
    EXPECT_EQ(window_of(host), (Rect { 0, 0, 3200, 1080 }));

    host.size = { 100, 100 };
    clock.advance(std::chrono::milliseconds(499));
    ASSERT_TRUE(overlay.emit_update(update));
    EXPECT_EQ(host.configures, 2) << "within 500 ms the window is left as it is";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(overlay.emit_update(update));
    EXPECT_EQ(host.configures, 3);
}

Rect sent_area(FakeOverlayHost::Emit const& emit)
{
    auto const sent = nlohmann::json::parse(emit.payload);
    return { sent["virtual_origin"][0], sent["virtual_origin"][1], sent["virtual_size"][0],
             sent["virtual_size"][1] };
}

Rect sent_area(FakeOverlayHost const& host)
{
    return sent_area(host.emits.back());
}

// The view covers what is drawn, with a row above it for the frame's tag, and the payload maps onto
// it; the view is put there before the update naming its area is sent. The window stays over the
// desktop.
TEST_F(OverlayFixture, TheViewCoversWhatIsDrawn)
{
    struct Case {
        char const* name;
        OverlayKind kind;
        std::optional<Rect> bbox;
        std::optional<std::string> text;
        std::vector<Rect> candidates;
        Rect expected;
    };
    ASSERT_TRUE(overlay.configure());
    log::CaptureScope logs;
    for (auto const& c : std::vector<Case> {
             // The pointer up to the desktop's corner (no room above it for the tag's row: the row
             // comes out of the pointer's glow), the caption's place at the bottom of the left
             // monitor's work area.
             { "a box and its caption on the left",
               OverlayKind::box,
               Rect { 100, 100, 40, 20 },
               "Click Save",
               {},
               Rect { 0, 0, 1484, 1030 } },
             { "a box and its caption on the right",
               OverlayKind::box,
               Rect { 2500, 500, 40, 20 },
               "Click Save",
               {},
               Rect { 2036, 367, 1048, 663 } },
             { "a clear leaves the view where it is",
               OverlayKind::none,
               std::nullopt,
               std::nullopt,
               {},
               Rect { 2036, 367, 1048, 663 } },
             { "a pointer at the bottom: the caption may stand at the top",
               OverlayKind::hint,
               Rect { 900, 980, 40, 20 },
               "Click Save",
               {},
               Rect { 436, 9, 1048, 1071 } },
             { "candidates on both monitors",
               OverlayKind::candidates,
               std::nullopt,
               "Which one?",
               { Rect { 100, 100, 40, 20 }, Rect { 2500, 500, 40, 20 } },
               Rect { 69, 68, 2502, 962 } },
         }) {
        auto update = overlay.make_update(c.kind, c.bbox, c.text, std::nullopt, c.candidates);
        ASSERT_TRUE(update) << c.name;
        ASSERT_TRUE(overlay.emit_update(*update)) << c.name;
        EXPECT_EQ(host.drawing, c.expected) << c.name;
        EXPECT_EQ(host.emits.back().drawing, sent_area(host)) << c.name;
        EXPECT_EQ(sent_area(host), c.expected) << c.name;
        EXPECT_EQ(overlay.window_area(), c.expected) << c.name;
        EXPECT_EQ(window_of(host), (Rect { 0, 0, 3200, 1080 })) << c.name;
    }
    EXPECT_EQ(host.placements, 4) << "the clear put the view nowhere";
    for (auto const& text : logs.texts())
        EXPECT_FALSE(text.starts_with("overlay geometry drifted")) << text;
}

// At two physical pixels a logical one, an area between logical pixels cannot be placed: it is
// widened to whole ones, so the same drawing sent again finds everything where it was put.
TEST_F(OverlayFixture, AtScaleTwoTheViewAndTheWindowStandOnWholeLogicalPixels)
{
    host.scale = 2;
    desktop.root_rect = Rect { 0, 0, 3201, 1081 };
    ASSERT_TRUE(overlay.configure());
    EXPECT_EQ(window_of(host), (Rect { 0, 0, 3202, 1082 }));
    log::CaptureScope logs;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(overlay.emit_update(
            *overlay.make_update(OverlayKind::box, Rect { 301, 207, 41, 23 }, "Click Save", {}, {})));
    ASSERT_TRUE(host.drawing);
    for (auto const value : { host.drawing->x, host.drawing->y })
        EXPECT_EQ(value % 2, 0) << fmt::format("{}", *host.drawing);
    for (auto const value : { host.drawing->width, host.drawing->height })
        EXPECT_EQ(value % 2, 0u) << fmt::format("{}", *host.drawing);
    EXPECT_EQ(host.placements, 1);
    EXPECT_EQ(host.configures, 1);
    for (auto const& text : logs.texts())
        EXPECT_FALSE(text.starts_with("overlay geometry drifted")) << text;
}

// A boundary flash runs beside the pointer: the view covers both until the flash is over, the
// pointer's updates in the meantime keep it in, and when it ends the view comes back to what is
// drawn and the drawing is sent again for it.
TEST_F(OverlayFixture, ABoundaryFlashWidensTheViewWhileItRuns)
{
    auto emit = [&](OverlayKind kind, std::optional<Rect> box, std::optional<std::string> text) {
        auto update = overlay.make_update(kind, box, std::move(text), std::nullopt, {});
        ASSERT_TRUE(update);
        ASSERT_TRUE(overlay.emit_update(*update));
    };
    emit(OverlayKind::box, Rect { 100, 100, 40, 20 }, "Click Save");
    EXPECT_EQ(host.drawing, (Rect { 0, 0, 1484, 1030 }));
    EXPECT_EQ(overlay.flash_deadline(), std::nullopt);
    // The flash glows 24 around its box, clipped to the right monitor it is on.
    emit(OverlayKind::app_boundary, Rect { 1800, 100, 400, 300 }, "Screen");
    EXPECT_EQ(host.drawing, (Rect { 0, 0, 2226, 1030 }));
    EXPECT_EQ(sent_area(host), (Rect { 0, 0, 2226, 1030 }));
    auto const ends = clock.steady_now() + BOUNDARY_FLASH;
    EXPECT_EQ(overlay.flash_deadline(), ends);
    clock.advance(std::chrono::milliseconds(1000));
    emit(OverlayKind::box, Rect { 200, 200, 40, 20 }, "Next");
    EXPECT_EQ(host.drawing, (Rect { 68, 67, 2158, 963 }));

    auto const emits = host.emits.size();
    overlay.settle_flash();
    EXPECT_EQ(host.emits.size(), emits) << "the flash still runs";
    clock.advance(std::chrono::milliseconds(1200));
    overlay.settle_flash();
    EXPECT_EQ(overlay.flash_deadline(), std::nullopt);
    EXPECT_EQ(host.drawing, (Rect { 68, 67, 1416, 963 })) << "the flash is over";
    ASSERT_EQ(host.emits.size(), emits + 1);
    auto const sent = nlohmann::json::parse(host.emits.back().payload);
    EXPECT_EQ(sent["kind"], "box");
    EXPECT_EQ(sent["text"], "Next");
    EXPECT_EQ(sent_area(host), (Rect { 68, 67, 1416, 963 }));
}

// The shell applies a configuration on its main thread and reports the new geometry later: an emit
// in between sees the old geometry, which is not a drift to repair.
TEST_F(OverlayFixture, AConfigurationIsNotRepairedBeforeTheShellReportsIt)
{
    host.position = { LEFT.x, LEFT.y };
    host.size = { LEFT.width, LEFT.height };
    ASSERT_TRUE(overlay.configure());
    host.position = { LEFT.x, LEFT.y };
    host.size = { LEFT.width, LEFT.height };
    int const configures = host.configures;
    ASSERT_TRUE(
        overlay.emit_update(*overlay.make_update(OverlayKind::box, Rect { 2500, 500, 40, 20 }, {}, {}, {})));
    EXPECT_EQ(host.configures, configures);
}

TEST_F(OverlayFixture, UnreadableGeometrySkipsTheDriftCheck)
{
    host.geometry_readable = false;
    host.minimized = true;
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::box, Rect { 1, 1, 5, 5 }, {}, {}, {})));
    EXPECT_EQ(host.configures, 0);
}

TEST_F(OverlayFixture, ConfigureFailsOnlyWithoutClickThrough)
{
    host.refuse_click_through = true;
    EXPECT_EQ(overlay.configure().error().message(), "set_ignore_cursor_events: refused");
    host.refuse_click_through = false;
    EXPECT_TRUE(overlay.configure());
}

// After a display change the window spans the new desktop, and what was drawn is sent again, laid
// out for the monitors that are left.
TEST_F(OverlayFixture, ReconfigureRestoresReadsTheNewDesktopAndSendsTheDrawingAgain)
{
    ASSERT_TRUE(overlay.configure());
    ASSERT_TRUE(overlay.emit_update(
        *overlay.make_update(OverlayKind::box, Rect { 300, 200, 40, 20 }, "Click Save", {}, {})));
    auto const before = host.emits.size();
    // The right monitor is unplugged.
    desktop.monitors = { monitor(LEFT, true) };
    desktop.root_rect = Rect { 0, 0, 1920, 1080 };
    host.minimized = true;
    log::CaptureScope logs;
    overlay.reconfigure_after_display_change();
    EXPECT_EQ(host.unminimizes, 1);
    EXPECT_EQ(window_of(host), (Rect { 0, 0, 1920, 1080 }));
    EXPECT_TRUE(logs.contains("overlay reconfigured after display change"));
    ASSERT_EQ(host.emits.size(), before + 1);
    auto const sent = nlohmann::json::parse(host.emits.back().payload);
    EXPECT_EQ(sent["kind"], "box");
    EXPECT_EQ(sent["text"], "Click Save");
    EXPECT_EQ(sent["bbox"]["x"], 300);
    EXPECT_EQ(host.emits.back().drawing, sent_area(host));
}

// A dock that changes its struts rewrites the work area: a caption shown alone (no pointer is
// tracked, so nothing else sends it) is sent again for the new work area, at full size.
TEST_F(OverlayFixture, AWorkAreaChangeSendsACaptionAloneAgainForTheNewWorkArea)
{
    ASSERT_TRUE(overlay.configure());
    ASSERT_TRUE(overlay.emit_update(
        *overlay.make_update(OverlayKind::subtitle, std::nullopt, "Open the File menu", {}, {})));
    EXPECT_EQ(host.drawing, (Rect { 436, 935, 1048, 95 }));
    desktop.work_area = Rect { 0, 0, 3200, 1000 };
    overlay.reconfigure_after_display_change();
    auto const sent = nlohmann::json::parse(host.emits.back().payload);
    EXPECT_EQ(sent["kind"], "subtitle");
    EXPECT_EQ(sent["text"], "Open the File menu");
    EXPECT_EQ(sent["work_area"]["height"], 1000);
    EXPECT_EQ(host.drawing, (Rect { 436, 895, 1048, 95 }));
    EXPECT_EQ(sent_area(host), (Rect { 436, 895, 1048, 95 }));
}

// Every update sent gets a serial of its own, one more than the last, and the view is put over its
// area for that serial first; an overlay page that starts again gets the last drawing once more
// under a new serial, and nothing when nothing was drawn.
TEST_F(OverlayFixture, EachUpdateHasTheNextSerialAndARestartedPageGetsTheDrawingAgain)
{
    ASSERT_TRUE(overlay.configure());
    overlay.page_ready();
    EXPECT_TRUE(host.emits.empty()) << "nothing was drawn yet";
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::box, Rect { 300, 200, 40, 20 }, "Click Save", {}, {})));
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::none, {}, {}, {}, {})));
    ASSERT_TRUE(overlay.emit_update(*overlay.make_update(OverlayKind::box, Rect { 300, 200, 40, 20 }, "Click Save", {}, {})));
    overlay.page_ready();
    ASSERT_EQ(host.emits.size(), 4u);
    EXPECT_EQ(host.serials, (std::vector<std::uint32_t> { 1, 2, 3, 4 }));
    for (std::size_t i = 0; i < host.emits.size(); ++i)
        EXPECT_EQ(nlohmann::json::parse(host.emits[i].payload)["serial"], i + 1);
    auto const again = nlohmann::json::parse(host.emits.back().payload);
    EXPECT_EQ(again["kind"], "box");
    EXPECT_EQ(again["text"], "Click Save");
    EXPECT_EQ(host.emits.back().drawing, host.emits[2].drawing);
}

TEST_F(OverlayFixture, SaysWhetherTheLastDrawingPutsAnythingOnTheScreen)
{
    ASSERT_TRUE(overlay.configure());
    EXPECT_FALSE(overlay.has_drawing()) << "nothing was drawn yet";
    Rect const box { 300, 200, 40, 20 };
    struct Case {
        OverlayKind kind;
        std::optional<Rect> bbox;
        std::optional<std::string> text;
        std::optional<Rect> ai_bbox;
        bool drawing;
    };
    for (auto const& c : std::vector<Case> { { OverlayKind::box, box, "Click Save", {}, true },
                                             { OverlayKind::none, {}, {}, {}, false },
                                             { OverlayKind::none, {}, "Click Save", {}, true },
                                             { OverlayKind::none, {}, "", {}, false },
                                             { OverlayKind::none, {}, {}, box, true },
                                             { OverlayKind::hint, box, {}, {}, true },
                                             { OverlayKind::none, {}, {}, {}, false },
                                             // A flash beside nothing draws nothing that stays.
                                             { OverlayKind::app_boundary, box, {}, {}, false } }) {
        ASSERT_TRUE(overlay.emit_update(*overlay.make_update(c.kind, c.bbox, c.text, c.ai_bbox, {})));
        EXPECT_EQ(overlay.has_drawing(), c.drawing)
            << log_name(c.kind) << " " << c.text.value_or("<no text>");
    }
}

} // namespace
} // namespace korivane
