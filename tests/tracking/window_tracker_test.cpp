/*
 * Drives a window tracker with hand-built desktop events and checks what it emits to the overlay
 * host, logs, counts and schedules. A test edits the fake desktop, then passes an event to the
 * tracker, which reads the desktop again; changing the fake alone triggers nothing. The tracker,
 * the overlay and the click state share one manual clock, so a timer fires only after the clock
 * has been advanced and the due timers are run. Results are read back from the host's recorded
 * emits, the refresh counter and captured log lines.
 */
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fake/fake_desktop.h"
#include "support/fake_overlay_host.h"
#include "support/window_facts.h"
#include "tracking/window_tracker.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeOverlayHost;

constexpr WindowId TARGET = 0x100;
constexpr WindowId OTHER = 0x200;
constexpr std::uint32_t TARGET_PID = 100;
constexpr std::uint32_t OTHER_PID = 200;
constexpr Rect TARGET_RECT { 100, 100, 800, 600 };
constexpr Rect BOX { 150, 160, 40, 20 };

// The window defaults to TARGET; pass std::nullopt for an event that names no window, as the
// stacking and display events here mostly do.
DesktopEvent event(DesktopEvent::Kind kind, std::optional<WindowId> window = TARGET)
{
    return { kind, window, {} };
}

// Member order matters: the overlay, the click state and the tracker are constructed from the
// ports, host and clock declared above them. The constructor body runs after all of them exist, so
// the monitor, the overlay window and TARGET are filled in behind an already built tracker.
struct TrackerFixture : ::testing::Test {
    TrackerFixture()
    {
        MonitorRecord monitor;
        monitor.rect = { 0, 0, 1920, 1080 };
        monitor.primary = true;
        desktop.monitors = { monitor };
        desktop.root_rect = monitor.rect;
        desktop.overlay.emplace();
        desktop.overlay->id = 0x999;
        host.size = { 1920, 1080 };
        desktop.add_window(testing::app_window(TARGET, TARGET_PID, "Target", TARGET_RECT));
        tracker.attach_app([this] { ++refreshes; });
    }

    // Dereferences the lookup, so call it only while TARGET is still in the fake's window list.
    FakeWindow& target() { return *desktop.find_window(TARGET); }
    // Shifts position without changing size, and keeps the frame rectangle equal to the window
    // rectangle so that both describe the same move.
    void move_target(std::int32_t dx, std::int32_t dy)
    {
        auto& facts = target().facts;
        facts.window_rect->x += dx;
        facts.window_rect->y += dy;
        facts.frame_rect = facts.window_rect;
    }
    // Parses the payloads of overlay updates in the order they were sent; other events, such as
    // pointer_occluded, are left to count().
    std::vector<nlohmann::json> updates() const
    {
        std::vector<nlohmann::json> out;
        for (auto const& e : host.emits)
            if (e.event == "overlay:update")
                out.push_back(nlohmann::json::parse(e.payload));
        return out;
    }
    std::size_t count(std::string_view name) const
    {
        std::size_t n = 0;
        for (auto const& e : host.emits)
            n += e.event == name ? 1 : 0;
        return n;
    }

    // Inserts at the front of the list, which is the top of the stacking order, so the new window
    // can cover TARGET.
    void add_on_top(WindowFacts facts)
    {
        FakeWindow window;
        window.facts = std::move(facts);
        desktop.windows.insert(desktop.windows.begin(), window);
    }

    FakeDesktop desktop;
    FakeOverlayHost host;
    ManualClock clock;
    Overlay overlay { { desktop.displays, desktop.overlay_control, host, clock } };
    LastClickState clicks { clock };
    WindowTracker tracker { { desktop.windows_port, desktop.overlay_control, overlay, host, clicks, clock } };
    int refreshes = 0;
};

TEST_F(TrackerFixture, DraggingReEmitsThePointerAtTheNewPlace)
{
    // Without a hint window the tracker picks the window under the box. BOX spans x 150 to 190 and
    // y 160 to 180, inside TARGET's 100 to 900 by 100 to 700.
    tracker.track_pointer_box(BOX, OverlayKind::box, "Click here", std::nullopt, true,
                              { Rect { 300, 300, 10, 10 } });
    ASSERT_EQ(tracker.tracked()->window, TARGET);
    tracker.handle(event(DesktopEvent::Kind::location));
    EXPECT_TRUE(updates().empty()) << "not moved: nothing to re-emit";
    move_target(50, -20);
    tracker.handle(event(DesktopEvent::Kind::location));
    move_target(5, 5);
    tracker.handle(event(DesktopEvent::Kind::location));
    auto const sent = updates();
    ASSERT_EQ(sent.size(), 2u);
    // The box moves by the window's own shift: 150 + 50 = 200 and 160 - 20 = 140, with the size
    // unchanged.
    EXPECT_EQ(sent[0]["bbox"],
              (nlohmann::json { { "x", 200 }, { "y", 140 }, { "width", 40 }, { "height", 20 } }));
    // The second move adds to the first: 150 + 50 + 5 = 205. Candidates travel along with the box,
    // so 300 + 50 + 5 = 355.
    EXPECT_EQ(sent[1]["bbox"]["x"], 205);
    EXPECT_EQ(sent[1]["candidates"][0]["x"], 355);
    EXPECT_EQ(sent[1]["text"], "Click here");
    EXPECT_EQ(refreshes, 0) << "location events only recompute";
}

TEST_F(TrackerFixture, CoveringAndUncoveringThePoint)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    auto cover = testing::app_window(OTHER, OTHER_PID, "Cover", Rect { 0, 0, 500, 500 });
    add_on_top(cover);
    // The cover spans 0 to 500 on both axes and so contains the whole box. The second identical
    // event must add nothing, because the occlusion is announced on the change and not on each
    // pass.
    tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    EXPECT_EQ(count("pointer_occluded"), 1u);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0]["kind"], "none");
    // Takes the cover away again; it was inserted at the front.
    desktop.windows.erase(desktop.windows.begin());
    tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    // pointer_restored comes last, so the update that draws the box again has to be sent before
    // it.
    EXPECT_EQ(host.emits.back().event, "pointer_restored");
    EXPECT_EQ(updates().back()["kind"], "box");
}

// Minimising goes through the same occluded and restored events as being covered, though no other
// window is involved.
TEST_F(TrackerFixture, MinimisingHidesAndRestoringShows)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    target().facts.minimized = true;
    tracker.handle(event(DesktopEvent::Kind::minimize_change));
    EXPECT_EQ(count("pointer_occluded"), 1u);
    target().facts.minimized = false;
    tracker.handle(event(DesktopEvent::Kind::minimize_change));
    EXPECT_EQ(count("pointer_restored"), 1u);
}

TEST_F(TrackerFixture, ClosingTheWindowDismissesOnceAndLogsOnce)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    desktop.windows.clear();
    // Capturing starts after tracking began, so the count below concerns only the passes that find
    // the window gone.
    log::CaptureScope logs;
    for (int i = 0; i < 3; ++i)
        tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    EXPECT_EQ(count("target_dismissed"), 1u);
    std::size_t gone_lines = 0;
    for (auto const& text : logs.texts())
        gone_lines += text.find("treating as gone") != std::string::npos ? 1 : 0;
    EXPECT_EQ(gone_lines, 1u);
    EXPECT_TRUE(tracker.is_pointer_tracked()) << "the record stays";

    // Naming a window that is no longer listed does not clear the tracker either.
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", TARGET, false, {});
    EXPECT_TRUE(tracker.is_pointer_tracked());
}

// The fifth argument says whether the pointer is shown. With false there is nothing on screen to
// dismiss, so the loss of the window stays silent.
TEST_F(TrackerFixture, HiddenPointerOfAClosedWindowEmitsNothing)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, false, {});
    desktop.windows.clear();
    tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    EXPECT_EQ(count("target_dismissed"), 0u);
}

// A caption has no box to shift, so a move gives no reason to send anything. A forced recompute
// still sends the text, with kind none.
TEST_F(TrackerFixture, CaptionOnlyTargetMovesOnlyWhenForced)
{
    tracker.track_window_overlay("caption", TARGET, true);
    move_target(30, 30);
    tracker.handle(event(DesktopEvent::Kind::location));
    EXPECT_TRUE(updates().empty());
    tracker.recompute_pointer(true);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0]["kind"], "none");
    EXPECT_EQ(updates()[0]["text"], "caption");

    // This differs from track_pointer_box, which keeps the earlier target when it finds no window.
    tracker.track_window_overlay("caption", 0x12345, true);
    EXPECT_FALSE(tracker.is_pointer_tracked()) << "an unknown window clears the tracker";
}

TEST_F(TrackerFixture, HintWindowOfAnotherProcessWins)
{
    // Our own panel lies over the box; the hint is the target.
    auto panel = testing::app_window(0x300, desktop.own_process_id, "Panel", Rect { 100, 100, 200, 200 });
    add_on_top(panel);
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", TARGET, true, {});
    EXPECT_EQ(tracker.tracked()->window, TARGET);
    // With no hint the topmost window under the box is taken, even when it belongs to our own
    // process.
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    EXPECT_EQ(tracker.tracked()->window, 0x300u);
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", 0x300, true, {});
    EXPECT_EQ(tracker.tracked()->window, 0x300u);
}

TEST_F(TrackerFixture, NoWindowLeavesTheEarlierTarget)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    // The point 5000, 5000 lies outside the monitor and both edges of TARGET, so no window is
    // found and the new text "y" is dropped with the box.
    tracker.track_pointer_box(Rect { 5000, 5000, 10, 10 }, OverlayKind::box, "y", std::nullopt, true, {});
    EXPECT_EQ(tracker.tracked()->text, "x");
}

// An event refreshes at once and again after a quiet 120 ms. The second event, at 100 ms, moves
// that deadline from 120 to 220 ms: at 219 ms the count is still 2, and 1 ms later it is 3.
TEST_F(TrackerFixture, WindowEventsRestartTheTimers)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    tracker.handle(event(DesktopEvent::Kind::foreground));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(tracker.next_timer(), clock.steady_now() + TRACKER_REFRESH_DELAY);
    clock.advance(100ms);
    tracker.handle(event(DesktopEvent::Kind::stacking, std::nullopt));
    clock.advance(119ms);
    tracker.run_due_timers();
    EXPECT_EQ(refreshes, 2);
    clock.advance(1ms);
    tracker.run_due_timers();
    EXPECT_EQ(refreshes, 3);
    int const raises = desktop.raises;
    // This brings the clock to 450 ms after the last event, by which time the separate raise timer
    // has run once and no timer is left.
    clock.advance(330ms);
    tracker.run_due_timers();
    EXPECT_EQ(desktop.raises, raises + 1) << "the raise timer lifts a shown pointer's overlay";
    EXPECT_FALSE(tracker.next_timer());
}

TEST_F(TrackerFixture, ALaterAttachReplacesTheRefreshCue)
{
    // Start-up attaches a stand-in before the application's own cue exists.
    int real_refreshes = 0;
    tracker.attach_app([&] { ++real_refreshes; });
    tracker.handle(event(DesktopEvent::Kind::foreground));
    clock.advance(TRACKER_REFRESH_DELAY);
    tracker.run_due_timers();
    EXPECT_EQ(real_refreshes, 2) << "the event and the 120 ms refresh call the newest cue";
    EXPECT_EQ(refreshes, 0);
}

// The injected starter throws as std::thread does when the system has no resources left. The
// constructor must absorb that, and wake() and the destructor must cope without a running thread;
// the inner block makes the destructor run before the checks.
TEST_F(TrackerFixture, ATrackerThreadThatCannotStartIsLoggedAndTheRunGoesOn)
{
    log::CaptureScope logs;
    bool events_made = false;
    {
        WindowTrackerThread thread(
            tracker,
            [&] {
                events_made = true;
                return std::unique_ptr<DesktopEvents>();
            },
            [](std::function<void()>) -> std::thread {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            });
        thread.wake();
    }
    EXPECT_FALSE(events_made);
    bool logged = false;
    for (auto const& line : logs.lines())
        logged |= line.level == log::Level::error && line.text.starts_with("window tracker thread");
    EXPECT_TRUE(logged);
}

TEST_F(TrackerFixture, TenDisplayChangesReconfigureOnce)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    log::CaptureScope logs;
    for (int i = 0; i < 10; ++i) {
        tracker.handle(event(DesktopEvent::Kind::display, std::nullopt));
        clock.advance(40ms);
        tracker.run_due_timers();
    }
    EXPECT_EQ(host.configures, 0);
    // The last display event was already 40 ms old when the loop ended, so this makes 500 ms since
    // it.
    clock.advance(460ms);
    tracker.run_due_timers();
    EXPECT_EQ(host.configures, 1);
    EXPECT_EQ(updates().size(), 1u) << "the forced recompute re-emits";
    // The display events themselves do not call the refresh cue; the one call comes with the
    // reconfiguration.
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(logs.contains("overlay reconfigured after display change"));
}

TEST_F(TrackerFixture, WithoutTheAppTheReconfigurationOnlyRecomputes)
{
    // A second tracker on the same overlay, host and clock, without attach_app. It waits the same
    // 500 ms, so the missing cue and not an early check explains the zero.
    WindowTracker detached { { desktop.windows_port, desktop.overlay_control, overlay, host, clicks,
                               clock } };
    detached.handle(event(DesktopEvent::Kind::work_area, std::nullopt));
    clock.advance(500ms);
    detached.run_due_timers();
    EXPECT_EQ(host.configures, 0);
}

TEST_F(TrackerFixture, AppBoundaryHold)
{
    tracker.hold_app_boundary(TARGET, APP_BOUNDARY_HOLD);
    tracker.handle(event(DesktopEvent::Kind::stacking));
    EXPECT_TRUE(updates().empty()) << "still there: left alone";
    desktop.windows.clear();
    // Two seconds is still within the hold, so the vanished window is answered with a boundary
    // update that has no box.
    clock.advance(2s);
    tracker.handle(event(DesktopEvent::Kind::stacking, TARGET));
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0]["kind"], "app_boundary");
    EXPECT_TRUE(updates()[0]["bbox"].is_null());

    tracker.hold_app_boundary(TARGET, APP_BOUNDARY_HOLD);
    // Past the hold the same event sends nothing, and the count stays at the one update from
    // before.
    clock.advance(2201ms);
    tracker.handle(event(DesktopEvent::Kind::stacking, TARGET));
    EXPECT_EQ(updates().size(), 1u) << "after the hold only drops it";
}

// A boundary flash widens the overlay's view while it runs; its end is one of the tracker's timers,
// which puts the view back over what is drawn (nothing else would: the page ends the flash by itself).
TEST_F(TrackerFixture, TheEndOfABoundaryFlashIsATimer)
{
    // Sends straight through the overlay with no target tracked, so the deadline checked below
    // comes from the overlay's flash. ASSERT_TRUE leaves just this lambda on failure, not the
    // test.
    auto emit = [&](OverlayKind kind, std::optional<Rect> box) {
        ASSERT_TRUE(overlay.emit_update(*overlay.make_update(kind, box, "Click Save", std::nullopt, {})));
    };
    emit(OverlayKind::box, BOX);
    auto const pointer_view = host.drawing;
    emit(OverlayKind::app_boundary, Rect { 1500, 100, 300, 200 });
    ASSERT_NE(host.drawing, pointer_view);
    EXPECT_EQ(tracker.next_timer(), clock.steady_now() + BOUNDARY_FLASH);
    // The flash lasts 2200 ms: at 2199 ms there are still the two updates sent above, and the next
    // millisecond adds a third that repeats the box.
    clock.advance(2199ms);
    tracker.run_due_timers();
    EXPECT_EQ(updates().size(), 2u);
    clock.advance(1ms);
    tracker.run_due_timers();
    EXPECT_EQ(host.drawing, pointer_view);
    ASSERT_EQ(updates().size(), 3u);
    EXPECT_EQ(updates().back()["kind"], "box");
    EXPECT_FALSE(tracker.next_timer());
}

TEST_F(TrackerFixture, LeftPressesOnTheWatchedProcessAreCounted)
{
    DesktopEvent press { DesktopEvent::Kind::left_press, TARGET, { 150, 150 } };
    tracker.handle(press);
    EXPECT_FALSE(clicks.last_click_time()) << "nothing watched";
    // The watch is by process, not by window: the same press that was ignored above counts once
    // TARGET's process is watched.
    clicks.set_click_watch(TARGET_PID);
    auto panel = testing::app_window(0x300, desktop.own_process_id, "Panel", Rect { 0, 0, 50, 50 });
    desktop.add_window(panel);
    tracker.handle({ DesktopEvent::Kind::left_press, 0x300, { 10, 10 } });
    EXPECT_FALSE(clicks.last_click_time()) << "our own panel";
    tracker.handle(press);
    EXPECT_TRUE(clicks.last_click_time());
    EXPECT_EQ(clicks.status(), ClickStatus::pending);
}

// Three passes over an unchanged desktop give the same signature, so the first writes the line and
// the other two stay quiet.
TEST_F(TrackerFixture, RecomputeLogsOnlyWhenTheSignatureChanges)
{
    tracker.track_pointer_box(BOX, OverlayKind::box, "x", std::nullopt, true, {});
    log::CaptureScope logs;
    for (int i = 0; i < 3; ++i)
        tracker.recompute_pointer(false);
    std::size_t lines = 0;
    for (auto const& text : logs.texts())
        lines += text.starts_with("recompute(force=false): target_rect=") ? 1 : 0;
    EXPECT_EQ(lines, 1u);
}

} // namespace
} // namespace korivane
