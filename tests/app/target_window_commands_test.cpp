// The target-window, monitor and pointer commands as the panel reaches them: through the program's
// command table, on the fake platform, with the state that start-up loads and tracking services
// whose overlay host records what is drawn.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "app/window_startup.h"
#include "guide/step_record.h"
#include "guide/target_window.h"
#include "platform/fake/fake_platform.h"
#include "session/session_bookkeeping.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/forwarding_windows.h"
#include "support/temp_dir.h"
#include "support/window_facts.h"
#include "util/json/json.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using json::Value;

constexpr WindowId PANEL = 11;
constexpr WindowId EDITOR = 0x2a;
constexpr WindowId BROWSER = 0x3b;
// A handle no window of the fake desktop has.
constexpr WindowId NO_SUCH_WINDOW = 999;
constexpr std::uint32_t EDITOR_PID = 77;
constexpr std::uint32_t BROWSER_PID = 88;

// A window manager that keeps a restore or an activation waiting until the test lets it go, as one
// does while a minimised window comes back.
class SlowWindowManager final : public testing::ForwardingWindows {
public:
    using ForwardingWindows::ForwardingWindows;

    bool restore(WindowId window) override
    {
        wait_for_release();
        return ForwardingWindows::restore(window);
    }
    void activate(WindowId window) override
    {
        wait_for_release();
        ForwardingWindows::activate(window);
    }

    // Until a call has reached the window manager (at most 20 s).
    bool wait_until_asked()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_asked; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void wait_for_release()
    {
        std::unique_lock lock(m_mutex);
        m_asked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_released = false;
};

class TargetWindowCommands : public ::testing::Test {
protected:
    TargetWindowCommands()
    {
        auto& desktop = platform.fake_desktop();
        for (auto const& rect : { Rect { 0, 0, 1920, 1080 }, Rect { 1920, 0, 1280, 1024 } }) {
            MonitorRecord monitor;
            monitor.rect = rect;
            monitor.primary = rect.x == 0;
            desktop.monitors.push_back(monitor);
        }
        desktop.root_rect = Rect { 0, 0, 3200, 1080 };
        desktop.work_area = Rect { 0, 0, 3200, 1040 };
        desktop.add_window(
            testing::app_window(PANEL, desktop.own_process_id, "Korivane", { 1500, 0, 400, 1040 }));
        desktop.add_window(
            testing::app_window(EDITOR, EDITOR_PID, "notes.txt - Editor", { 100, 100, 800, 600 }));
        desktop.add_window(testing::app_window(BROWSER, BROWSER_PID, "Start page", { 200, 50, 1000, 700 }));
        desktop.exe_paths[EDITOR_PID] = "/usr/bin/editor";
        desktop.exe_paths[BROWSER_PID] = "/usr/bin/browser";
        desktop.foreground = EDITOR;
        app.app_folders.data = dir.path();
        commands = make_program_commands(platform, std::make_shared<OverlayReadiness>());
        app.state().manage(fake_tracking_services());
    }

    // A pin or a changed target starts a background read of the window's elements: let it end
    // before the fake desktop it reads goes.
    ~TargetWindowCommands() override
    {
        auto const hooks = context_walk_hooks(tracking->services.context_cache);
        for (int tries = 0; tries < 2000; ++tries) {
            if (!hooks.walk_in_flight(EDITOR) && !hooks.walk_in_flight(BROWSER) &&
                !hooks.walk_in_flight(NO_SUCH_WINDOW))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<TrackingServices> fake_tracking_services()
    {
        return testing::fake_tracking_services(tracking);
    }

    AppState& start()
    {
        state = load_app_state(platform, dir.path(), fake_tracking_services());
        app.state().manage(state);
        return *state;
    }

    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(*commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(*commands, app, name, std::move(args));
    }

    // The app_changed payloads sent so far, parsed, and forgotten.
    std::vector<Value> take_app_changed()
    {
        std::vector<Value> payloads;
        for (auto const& e : app.emitted)
            if (e.event == "app_changed")
                payloads.push_back(Value::parse(e.payload_json));
        app.emitted.clear();
        return payloads;
    }
    // The overlay updates sent so far, parsed, and forgotten.
    std::vector<Value> take_overlay_updates()
    {
        std::vector<Value> updates;
        for (auto const& e : tracking->host.snapshot())
            if (e.event == "overlay:update")
                updates.push_back(Value::parse(e.payload));
        tracking->host.emits.clear();
        return updates;
    }

    TargetWindowState target() { return state->target_window.snapshot(); }

    // Puts a slow window manager between the commands and the fake desktop.
    SlowWindowManager& slow_window_manager()
    {
        auto slow = std::make_unique<SlowWindowManager>(std::move(platform.windows));
        auto& kept = *slow;
        platform.windows = std::move(slow);
        return kept;
    }

    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    std::shared_ptr<testing::FakeTracking> tracking = std::make_shared<testing::FakeTracking>(platform);
    std::shared_ptr<CommandTable> commands;
    std::shared_ptr<AppState> state;
    log::CaptureScope logs;
};

TEST_F(TargetWindowCommands, PinningRestoresTheWindowOutlinesItAndForgetsEveryCachedElementList)
{
    start();
    platform.fake_desktop().find_window(EDITOR)->facts.minimized = true;
    tracking->services.context_cache.bank(BROWSER, {}, std::nullopt, 5);

    EXPECT_EQ(ok("pin_target_window", { { "hwnd", EDITOR } }), true);
    EXPECT_TRUE(logs.contains(log::Level::info, "[target] pinned 0x2a (editor), usable=true"));
    auto const t = target();
    EXPECT_EQ(t.pinned_hwnd, EDITOR);
    EXPECT_EQ(t.followed_hwnd, EDITOR);
    EXPECT_EQ(t.last_target_hwnd, EDITOR);
    EXPECT_FALSE(t.full_screen);
    EXPECT_FALSE(tracking->services.context_cache.get(BROWSER));

    auto const changed = take_app_changed();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["hwnd"], EDITOR);
    EXPECT_EQ(changed[0]["exe_name"], "editor");
    auto const updates = take_overlay_updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["kind"], "app_boundary");
    EXPECT_EQ(updates[0]["bbox"], Value::parse(R"({"x":100,"y":100,"width":800,"height":600})"));
    EXPECT_EQ(updates[0]["text"], changed[0]["app_name"]);
}

TEST_F(TargetWindowCommands, AWindowThatStaysMinimisedOrIsNoWindowIsPinnedAllTheSame)
{
    start();
    auto& editor = *platform.fake_desktop().find_window(EDITOR);
    editor.facts.minimized = true;
    editor.refuses_restore = true;
    EXPECT_EQ(ok("pin_target_window", { { "hwnd", EDITOR } }), false);
    EXPECT_EQ(target().pinned_hwnd, EDITOR);
    take_app_changed();
    take_overlay_updates();

    EXPECT_EQ(ok("pin_target_window", { { "hwnd", NO_SUCH_WINDOW } }), false);
    EXPECT_EQ(target().pinned_hwnd, NO_SUCH_WINDOW);
    EXPECT_EQ(take_app_changed(), std::vector<Value> { nullptr });
    // The outline of the earlier window is taken away.
    auto const updates = take_overlay_updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["kind"], "app_boundary");
    EXPECT_EQ(updates[0]["bbox"], nullptr);
    EXPECT_EQ(updates[0]["text"], nullptr);
}

TEST_F(TargetWindowCommands, RefreshingFollowsTheWindowInFrontAndReportsOnEveryRefresh)
{
    start();
    auto const context = flow_context(*state, app, platform);
    refresh_target_window(context);
    auto first = take_app_changed();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["hwnd"], EDITOR);
    // The target changed from none, and no pointer is tracked: the overlay is emptied.
    auto updates = take_overlay_updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["kind"], "none");

    // Unchanged: reported again, nothing drawn.
    refresh_target_window(context);
    EXPECT_EQ(take_app_changed(), first);
    EXPECT_TRUE(take_overlay_updates().empty());

    // No eligible window in front any more.
    platform.fake_desktop().foreground.reset();
    platform.fake_desktop().windows.erase(platform.fake_desktop().windows.begin() + 1,
                                          platform.fake_desktop().windows.end());
    refresh_target_window(context);
    EXPECT_EQ(take_app_changed(), std::vector<Value> { nullptr });
    EXPECT_EQ(take_overlay_updates().size(), 1u);
    EXPECT_FALSE(target().followed_hwnd);
}

TEST_F(TargetWindowCommands, APointerTheTrackerKeepsIsLeftToIt)
{
    start();
    tracking->services.tracker.track_pointer_box({ 10, 10, 20, 20 }, OverlayKind::box, "Save", EDITOR, true,
                                                 {});
    take_overlay_updates();
    refresh_target_window(flow_context(*state, app, platform));
    EXPECT_TRUE(tracking->services.tracker.is_pointer_tracked());
    EXPECT_TRUE(take_overlay_updates().empty());
}

TEST_F(TargetWindowCommands, APinnedWindowThatIsGoneIsReportedAsNoneAndStaysPinned)
{
    start();
    ok("pin_target_window", { { "hwnd", BROWSER } });
    take_app_changed();
    platform.fake_desktop().find_window(BROWSER)->facts.visible = false;

    refresh_target_window(flow_context(*state, app, platform));
    EXPECT_EQ(take_app_changed(), std::vector<Value> { nullptr });
    EXPECT_EQ(ok("get_shared_app_info"), nullptr);
    EXPECT_EQ(target().pinned_hwnd, BROWSER);

    // Unpinning follows the window in front again.
    EXPECT_EQ(ok("unpin_target_window"), nullptr);
    EXPECT_TRUE(logs.contains(log::Level::info, "[target] unpinned: back to auto-detect"));
    auto const changed = take_app_changed();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["hwnd"], EDITOR);
    EXPECT_FALSE(target().pinned_hwnd);
}

TEST_F(TargetWindowCommands, FullScreenScopeOutlinesTheMonitorOrTheWholeDesktopAndClearsThePin)
{
    struct Case {
        Value index;
        std::string log_line;
        Value box;
        std::string text;
        std::optional<Rect> monitor;
    };
    std::vector<Case> const cases {
        { nullptr,
          "[target] full-screen scope = ENTIRE virtual desktop (index None) -- expected only on a "
          "single-monitor machine",
          Value::parse(R"({"x":0,"y":0,"width":3200,"height":1080})"), "Entire desktop", std::nullopt },
        { 1, "[target] full-screen scope = monitor index Some(1) at 1920,0 1280x1024",
          Value::parse(R"({"x":1920,"y":0,"width":1280,"height":1024})"), "Screen",
          Rect { 1920, 0, 1280, 1024 } },
        // One past the last monitor counts as the whole desktop, its index still written.
        { 2,
          "[target] full-screen scope = ENTIRE virtual desktop (index Some(2)) -- expected only on a "
          "single-monitor machine",
          Value::parse(R"({"x":0,"y":0,"width":3200,"height":1080})"), "Entire desktop", std::nullopt },
    };
    start();
    for (auto const& c : cases) {
        ok("pin_target_window", { { "hwnd", EDITOR } });
        take_app_changed();
        take_overlay_updates();

        EXPECT_EQ(ok("pin_full_screen_target", { { "monitorIndex", c.index } }), nullptr);
        EXPECT_TRUE(logs.contains(log::Level::info, c.log_line)) << c.log_line;
        auto const t = target();
        EXPECT_TRUE(t.full_screen);
        EXPECT_EQ(t.full_screen_monitor, c.monitor);
        EXPECT_FALSE(t.pinned_hwnd);
        EXPECT_EQ(t.followed_hwnd, EDITOR);
        EXPECT_TRUE(take_app_changed().empty());
        auto const updates = take_overlay_updates();
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0]["kind"], "app_boundary");
        EXPECT_EQ(updates[0]["bbox"], c.box);
        EXPECT_EQ(updates[0]["text"], c.text);
    }
}

TEST_F(TargetWindowCommands, FocusHandsTheFocusOverOnlyFromOurOwnPanelToAShownTarget)
{
    struct Case {
        char const* name;
        WindowId in_front;
        bool minimized;
        bool full_screen;
        bool activated;
    };
    std::vector<Case> const cases {
        { "panel in front", PANEL, false, false, true },
        { "another program in front", BROWSER, false, false, false },
        { "target minimised", PANEL, true, false, false },
        { "full-screen scope", PANEL, false, true, false },
    };
    start();
    for (auto const& c : cases) {
        auto& desktop = platform.fake_desktop();
        desktop.activations.clear();
        desktop.foreground = c.in_front;
        desktop.find_window(EDITOR)->facts.minimized = c.minimized;
        {
            auto t = state->target_window.lock();
            *t = TargetWindowState {};
            t->followed_hwnd = EDITOR;
            t->full_screen = c.full_screen;
        }
        EXPECT_EQ(ok("focus_target_window"), nullptr);
        EXPECT_EQ(desktop.activations,
                  c.activated ? std::vector<WindowId> { EDITOR } : std::vector<WindowId> {})
            << c.name;
        // A minimised target is not brought back either.
        EXPECT_EQ(desktop.find_window(EDITOR)->facts.minimized, c.minimized) << c.name;
    }
}

// The panel sends a pin and then, without waiting, an unpin. The pin of a minimised window waits for
// the window manager; the unpin still comes second, so the window ends up followed, as the panel
// shows it.
TEST_F(TargetWindowCommands, AnUnpinSentAfterASlowPinTakesEffectAfterIt)
{
    start();
    platform.fake_desktop().find_window(EDITOR)->facts.minimized = true;
    auto& window_manager = slow_window_manager();
    auto pin = testing::start_command(*commands, app, "pin_target_window", { { "hwnd", EDITOR } });
    ASSERT_TRUE(window_manager.wait_until_asked());
    auto unpin = testing::start_command(*commands, app, "unpin_target_window");
    auto const unpin_early = testing::wait_for_answer(app, unpin, std::chrono::milliseconds(200));
    window_manager.release();
    auto const pinned = testing::wait_for_answer(app, pin, std::chrono::seconds(20));
    auto const unpinned =
        unpin_early ? unpin_early : testing::wait_for_answer(app, unpin, std::chrono::seconds(20));
    ASSERT_TRUE(pinned && unpinned);
    EXPECT_FALSE(unpin_early) << "the unpin ran while the pin before it was still under way";
    EXPECT_EQ(pinned->json, "true");
    EXPECT_EQ(target().pinned_hwnd, std::nullopt);
    // The unpin's refresh reports the window in front last.
    auto const changed = take_app_changed();
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back()["hwnd"], EDITOR);
}

// The panel brings the target to the front and sends the task at once: the guide request starts only
// when the focus is done.
TEST_F(TargetWindowCommands, AGuideRequestStartsAfterTheFocusSentBeforeIt)
{
    start();
    platform.fake_desktop().foreground = PANEL;
    state->target_window.lock()->followed_hwnd = EDITOR;
    auto& window_manager = slow_window_manager();
    auto focus = testing::start_command(*commands, app, "focus_target_window");
    ASSERT_TRUE(window_manager.wait_until_asked());
    // Continuing without a session: the request ends early, but only once it has started.
    auto guide = testing::start_command(*commands, app, "guide", { { "task", "" }, { "isReply", false } });
    auto const guide_early = testing::wait_for_answer(app, guide, std::chrono::milliseconds(200));
    window_manager.release();
    auto const focused = testing::wait_for_answer(app, focus, std::chrono::seconds(20));
    auto const guided =
        guide_early ? guide_early : testing::wait_for_answer(app, guide, std::chrono::seconds(20));
    ASSERT_TRUE(focused && guided);
    EXPECT_FALSE(guide_early) << "the guide request ran while the focus before it was still under way";
    EXPECT_TRUE(focused->ok);
    EXPECT_FALSE(guided->ok);
    EXPECT_EQ(platform.fake_desktop().activations, std::vector<WindowId> { EDITOR });
}

TEST_F(TargetWindowCommands, SharedAppInfoFallsBackToTheWindowInFront)
{
    start();
    // Nothing pinned or followed: the window in front, its fields in their order.
    auto const answer = testing::call_command(*commands, app, "get_shared_app_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with(
        R"({"hwnd":42,"rect":{"x":100,"y":100,"width":800,"height":600},"app_name":)"))
        << answer.json;
    EXPECT_TRUE(answer.json.ends_with(R"(,"exe_name":"editor"})")) << answer.json;
    state->target_window.lock()->followed_hwnd = NO_SUCH_WINDOW;
    EXPECT_EQ(ok("get_shared_app_info")["hwnd"], EDITOR);
    state->target_window.lock()->followed_hwnd = BROWSER;
    EXPECT_EQ(ok("get_shared_app_info")["hwnd"], BROWSER);
}

TEST_F(TargetWindowCommands, ListsTheCandidateWindowsAndTheMonitorsWithoutTheState)
{
    auto const windows = ok("list_target_windows");
    ASSERT_TRUE(windows.is_array());
    std::vector<WindowId> listed;
    for (auto const& w : windows)
        listed.push_back(w["hwnd"].get<WindowId>());
    EXPECT_EQ(listed, (std::vector<WindowId> { EDITOR, BROWSER }));
    auto const monitors = ok("list_monitors");
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1]["x"], 1920);
    EXPECT_EQ(monitors[1]["index"], 1);
}

TEST_F(TargetWindowCommands, FlashMarksOneMonitorAndNoIndexTakesTheMarkAway)
{
    struct Case {
        Value index;
        Value box;
        Value text;
    };
    std::vector<Case> const cases {
        { 0, Value::parse(R"({"x":0,"y":0,"width":1920,"height":1080})"), "Screen" },
        { 1, Value::parse(R"({"x":1920,"y":0,"width":1280,"height":1024})"), "Screen" },
        { 2, nullptr, nullptr },
        { nullptr, nullptr, nullptr },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ok("flash_monitor", { { "monitorIndex", c.index } }), nullptr);
        auto const updates = take_overlay_updates();
        ASSERT_EQ(updates.size(), 1u) << c.index;
        EXPECT_EQ(updates[0]["kind"], "app_boundary");
        EXPECT_EQ(updates[0]["bbox"], c.box) << c.index;
        EXPECT_EQ(updates[0]["text"], c.text) << c.index;
    }
}

TEST_F(TargetWindowCommands, ClearingAndRestoringThePointer)
{
    start();
    // Nothing presented yet: nothing to draw.
    EXPECT_EQ(ok("restore_overlay"), nullptr);
    EXPECT_TRUE(take_overlay_updates().empty());

    *state->last_overlay.lock() = LastOverlay { EDITOR, "Click Save", Rect { 150, 120, 40, 20 },
                                                Rect { 140, 110, 60, 40 }, OverlayKind::box };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ok("clear_overlay"), nullptr);
        EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
        auto cleared = take_overlay_updates();
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(cleared[0]["kind"], "none");
        EXPECT_EQ(cleared[0]["bbox"], nullptr);
    }

    EXPECT_EQ(ok("restore_overlay"), nullptr);
    auto const restored = take_overlay_updates();
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored[0]["kind"], "box");
    EXPECT_EQ(restored[0]["text"], "Click Save");
    EXPECT_EQ(restored[0]["bbox"], Value::parse(R"({"x":150,"y":120,"width":40,"height":20})"));
    EXPECT_EQ(restored[0]["ai_bbox"], Value::parse(R"({"x":140,"y":110,"width":60,"height":40})"));
    auto const tracked = tracking->services.tracker.tracked();
    ASSERT_TRUE(tracked);
    EXPECT_EQ(tracked->window, EDITOR);
    EXPECT_EQ(tracked->text, "Click Save");

    // A drawing with only the model's box is drawn again but not tracked.
    ok("clear_overlay");
    take_overlay_updates();
    *state->last_overlay.lock() =
        LastOverlay { EDITOR, std::nullopt, std::nullopt, Rect { 1, 2, 3, 4 }, OverlayKind::none };
    EXPECT_EQ(ok("restore_overlay"), nullptr);
    auto const model_box_only = take_overlay_updates();
    ASSERT_EQ(model_box_only.size(), 1u);
    EXPECT_EQ(model_box_only[0]["ai_bbox"], Value::parse(R"({"x":1,"y":2,"width":3,"height":4})"));
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
}

// A page the shell could not bring back: without the overlay the panel says so; without the panel
// nothing can go on from the step on show, so its pointer and caption leave the screen.
TEST_F(TargetWindowCommands, APanelThatCannotComeBackTakesItsPointerOffTheScreen)
{
    start();
    *state->last_overlay.lock() =
        LastOverlay { EDITOR, "Click Save", Rect { 150, 120, 40, 20 }, std::nullopt, OverlayKind::box };
    ok("restore_overlay");
    ASSERT_FALSE(take_overlay_updates().empty());
    ASSERT_TRUE(tracking->services.tracker.is_pointer_tracked());

    report_page_lost(app, platform, OVERLAY_LABEL);
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].event, OVERLAY_LOST_EVENT);
    EXPECT_TRUE(take_overlay_updates().empty()) << "a lost overlay leaves the drawing as it is";

    report_page_lost(app, platform, PANEL_LABEL);
    std::vector<Value> cleared;
    for (int tries = 0; tries < 2000 && cleared.empty(); ++tries) {
        app.advance(std::chrono::milliseconds(0));
        cleared = take_overlay_updates();
        if (cleared.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0]["kind"], "none");
    EXPECT_EQ(cleared[0]["text"], nullptr);
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
}

TEST_F(TargetWindowCommands, WithoutAnOverlayWindowBothPointerCommandsFailButTheTrackerIsCleared)
{
    start();
    tracking->services.tracker.track_pointer_box({ 10, 10, 20, 20 }, OverlayKind::box, "Save", EDITOR, true,
                                                 {});
    *state->last_overlay.lock() =
        LastOverlay { EDITOR, "Save", Rect { 10, 10, 20, 20 }, std::nullopt, OverlayKind::box };
    tracking->host.exists = false;
    EXPECT_EQ(rejected("clear_overlay"), "overlay window not found");
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
    EXPECT_EQ(rejected("restore_overlay"), "overlay window not found");
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

// A plan of three steps as an answer left it with its first step on show, the editor followed, and
// the plan's recorded turn holding those steps, each with a pointer shown.
void leave_plan(AppState& state)
{
    std::vector<GuidanceStep> steps;
    for (auto const& [instruction, target] :
         { std::pair { "Click Save", "Save" }, std::pair { "Click Open", "Open" },
           std::pair { "Click Print", "Print" } }) {
        GuidanceStep step;
        step.instruction = instruction;
        step.target_text = target;
        step.target_bbox = BBox { 100, 100, 200, 300 };
        steps.push_back(step);
    }
    {
        auto target = state.target_window.lock();
        target->followed_hwnd = EDITOR;
        target->plan_steps = steps;
        target->show_step(0);
        target->previous_request_id = "request-1";
        target->last_frame_rect = Rect { 100, 100, 800, 600 };
    }
    RecordedTurn turn;
    turn.steps = recorded_steps_from_guidance(steps);
    for (auto& step : turn.steps)
        step.pointer = PointerHit { MarkBox { 1, 2, 3, 4 } };
    auto record = state.export_record.lock();
    turn.seq = ++record->turn_counter;
    state.target_window.lock()->plan_turn = RecordedTurnId { record->generation, turn.seq };
    record->turns.push_back(std::move(turn));
}

Value retry_args(std::uint64_t index, std::optional<std::string> request_id = std::nullopt)
{
    auto args = Value::parse(fmt::format(R"({{"stepIndex":{},"avoidBboxes":[]}})", index));
    if (request_id)
        args["requestId"] = *request_id;
    return args;
}

// Waits until a retry for the first step, started while a guidance request holds the router, has
// begun: it marks that step's pointer as rejected before it waits for the router.
bool retry_began(AppState& state)
{
    auto const marked = [&] {
        return !std::holds_alternative<PointerHit>(state.export_record.lock()->turns.back().steps[0].pointer);
    };
    for (int tries = 0; tries < 4000 && !marked(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return marked();
}

} // namespace

TEST_F(TargetWindowCommands, ARelocationIsForTheStepOnShowAndDrawsNothingForAnother)
{
    auto& started = start();
    leave_plan(started);
    ok("next_step", Value::parse(R"({"stepIndex":1})"));
    take_overlay_updates();
    auto const pointer_of = [&](std::size_t index) {
        return started.export_record.lock()->turns.back().steps[index].pointer;
    };

    // Another step, or the same index of another plan: refused before anything is touched.
    for (auto const& args : { retry_args(0), retry_args(0, "request-1"), retry_args(1, "request-0") }) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(rejected("retry_locate", args),
                  fmt::format("step_index {} is no longer shown", args["stepIndex"].get<std::uint64_t>()));
        EXPECT_TRUE(take_overlay_updates().empty()) << "nothing drawn";
        EXPECT_EQ(pointer_of(0), (PointerState { PointerHit { MarkBox { 1, 2, 3, 4 } } }));
    }
    auto const tracked = tracking->services.tracker.tracked();
    ASSERT_TRUE(tracked);
    EXPECT_EQ(tracked->text, "Click Open");

    // The step on show, named with its plan or (as an older panel does) by its index alone.
    for (auto const& args : { retry_args(1, "request-1"), retry_args(1) }) {
        SCOPED_TRACE(args.dump());
        auto const reply = ok("retry_locate", args);
        EXPECT_EQ(reply["instruction"], "Click Open");
        auto const drawn = take_overlay_updates();
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back()["text"], "Click Open");
    }
}

TEST_F(TargetWindowCommands, ARelocationOvertakenByNextWhileItWaitsDrawsNothing)
{
    auto& started = start();
    leave_plan(started);
    take_overlay_updates();
    // A running guidance request holds the router: both commands wait for it.
    std::unique_lock router(started.router_lock);
    auto retry = testing::start_command(*commands, app, "retry_locate", retry_args(0, "request-1"));
    ASSERT_TRUE(retry_began(started));
    auto next = testing::start_command(*commands, app, "next_step", Value::parse(R"({"stepIndex":1})"));
    for (int tries = 0; tries < 4000 && target().shown_step_index != 1; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(target().shown_step_index, 1u);
    router.unlock();

    auto const retried = testing::wait_for_answer(app, retry, std::chrono::seconds(20));
    auto const stepped = testing::wait_for_answer(app, next, std::chrono::seconds(20));
    ASSERT_TRUE(retried && stepped);
    ASSERT_FALSE(retried->ok);
    EXPECT_EQ(Value::parse(retried->json).get<std::string>(), "step_index 0 is no longer shown");
    ASSERT_TRUE(stepped->ok) << stepped->json;
    for (auto const& update : take_overlay_updates())
        EXPECT_NE(update["text"], "Click Save") << "the retry drew its step over the one on show";
    auto const tracked = tracking->services.tracker.tracked();
    ASSERT_TRUE(tracked);
    EXPECT_EQ(tracked->text, "Click Open");
}

} // namespace korivane

namespace korivane {

// A panel page that starts again (its web process ended) asks what is on show.
TEST_F(TargetWindowCommands, APanelThatStartsAgainIsToldTheStepOnShowUntilAnotherTakesItsPlace)
{
    auto& started = start();
    leave_plan(started);
    started.router.session_store.set_current_session(start_session("Print the notes"));
    auto const guidance = [&] { return ok("current_guidance"); };

    // A plan whose step no command has put on show here gives nothing to take up.
    auto held = guidance();
    EXPECT_EQ(held["session"]["task_description"], "Print the notes");
    EXPECT_TRUE(held["step"].is_null());
    EXPECT_FALSE(held["drawing"].get<bool>());

    ok("next_step", Value::parse(R"({"stepIndex":1})"));
    held = guidance();
    ASSERT_TRUE(held["step"].is_object()) << held.dump();
    EXPECT_EQ(held["step"]["step_index"], 1);
    EXPECT_EQ(held["step"]["instruction"], "Click Open");
    EXPECT_EQ(held["step"]["steps"].size(), 3u);
    EXPECT_EQ(held["step"]["request_id"], "request-1");
    EXPECT_TRUE(held["step"]["chat_thumb_b64"].is_null());
    EXPECT_FALSE(held["pointer_hidden"].get<bool>());
    EXPECT_TRUE(held["drawing"].get<bool>());

    // Hidden by the user: the step stays, its pointer away.
    ok("clear_overlay");
    held = guidance();
    EXPECT_EQ(held["step"]["step_index"], 1);
    EXPECT_TRUE(held["pointer_hidden"].get<bool>());
    EXPECT_FALSE(held["drawing"].get<bool>());
    // Shown again with the next step.
    ok("next_step", Value::parse(R"({"stepIndex":2})"));
    held = guidance();
    EXPECT_EQ(held["step"]["instruction"], "Click Print");
    EXPECT_FALSE(held["pointer_hidden"].get<bool>());

    // A new session leaves nothing of the plan to take up.
    ok("new_session");
    held = guidance();
    EXPECT_TRUE(held["step"].is_null());
    EXPECT_TRUE(held["session"].is_null());
}

TEST_F(TargetWindowCommands, APanelThatStartsAgainIsAnsweredOnceTheStepCommandAtWorkHasAnswered)
{
    auto& started = start();
    leave_plan(started);
    // Next waits for a guidance request that holds the router; the panel starts again meanwhile.
    std::unique_lock router(started.router_lock);
    auto next = testing::start_command(*commands, app, "next_step", Value::parse(R"({"stepIndex":1})"));
    for (int tries = 0; tries < 4000 && target().shown_step_index != 1; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(target().shown_step_index, 1u);
    auto asked = testing::start_command(*commands, app, "current_guidance");
    router.unlock();

    auto const stepped = testing::wait_for_answer(app, next, std::chrono::seconds(20));
    auto const answered = testing::wait_for_answer(app, asked, std::chrono::seconds(20));
    ASSERT_TRUE(stepped && stepped->ok && answered && answered->ok);
    auto const held = Value::parse(answered->json);
    ASSERT_TRUE(held["step"].is_object()) << "answered before Next had put its step on show";
    auto const reply = Value::parse(stepped->json);
    EXPECT_EQ(held["step"]["step_index"], 1);
    EXPECT_EQ(held["step"]["instruction"], reply["instruction"]);
    EXPECT_EQ(held["step"]["located"], reply["located"]);
}

TEST_F(TargetWindowCommands, ARelocationWhosePointerIsClearedWhileItWaitsDrawsNothingAfterTheClear)
{
    auto& started = start();
    leave_plan(started);
    take_overlay_updates();
    std::unique_lock router(started.router_lock);
    auto retry = testing::start_command(*commands, app, "retry_locate", retry_args(0, "request-1"));
    ASSERT_TRUE(retry_began(started));
    // The panel's Cancel of the retry clears the pointer while the retry still waits.
    EXPECT_TRUE(ok("clear_overlay").is_null());
    auto const cleared = take_overlay_updates();
    ASSERT_FALSE(cleared.empty());
    router.unlock();

    auto const retried = testing::wait_for_answer(app, retry, std::chrono::seconds(20));
    ASSERT_TRUE(retried);
    ASSERT_FALSE(retried->ok);
    EXPECT_EQ(Value::parse(retried->json).get<std::string>(), "step_index 0 is no longer shown");
    for (auto const& update : take_overlay_updates())
        EXPECT_EQ(update["kind"], "none") << "the retry drew after the clear: " << update.dump();
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
    EXPECT_EQ(target().shown_step_index, 0u) << "the step stays on show";

    // The next retry for the same step, asked after the clear, is served as before.
    auto const again = ok("retry_locate", retry_args(0, "request-1"));
    EXPECT_EQ(again["instruction"], "Click Save");
}

} // namespace korivane

namespace korivane {

// The user's Cancel (its button, the pause hotkey, New task) ends the step on show: a panel page that
// starts again does not take it up, and nothing is left drawn. A cancelled second look at the step
// keeps it, its pointer away.
TEST_F(TargetWindowCommands, ACancelledStepIsNotTakenUpUnlessThePanelKeepsIt)
{
    auto& started = start();
    leave_plan(started);
    ok("next_step", Value::parse(R"({"stepIndex":1})"));
    take_overlay_updates();

    EXPECT_TRUE(ok("cancel_guidance").is_null());
    auto held = ok("current_guidance");
    EXPECT_TRUE(held["step"].is_null()) << held.dump();
    EXPECT_FALSE(held["drawing"].get<bool>());
    auto const cleared = take_overlay_updates();
    ASSERT_FALSE(cleared.empty());
    EXPECT_EQ(cleared.back()["kind"], "none");
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());

    // Next puts a step on show again; a cancelled second look keeps it.
    ok("next_step", Value::parse(R"({"stepIndex":2})"));
    EXPECT_TRUE(ok("cancel_guidance", Value::parse(R"({"keepStep":true})")).is_null());
    held = ok("current_guidance");
    EXPECT_EQ(held["step"]["instruction"], "Click Print");
    EXPECT_TRUE(held["pointer_hidden"].get<bool>());
}

// Next waits for a guidance request that holds the router; the user cancels it meanwhile. It draws
// nothing when its turn comes, is refused as cancelled and leaves nothing to take up. A Next sent
// after the Cancel is served as before.
TEST_F(TargetWindowCommands, AStepCommandCancelledWhileItWaitsDrawsNothingAndIsNotTakenUp)
{
    auto& started = start();
    leave_plan(started);
    take_overlay_updates();
    std::unique_lock router(started.router_lock);
    auto next = testing::start_command(*commands, app, "next_step", Value::parse(R"({"stepIndex":1})"));
    for (int tries = 0; tries < 4000 && target().shown_step_index != 1; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(target().shown_step_index, 1u);
    EXPECT_TRUE(ok("cancel_guidance").is_null());
    router.unlock();

    auto const stepped = testing::wait_for_answer(app, next, std::chrono::seconds(20));
    ASSERT_TRUE(stepped);
    ASSERT_FALSE(stepped->ok);
    EXPECT_EQ(Value::parse(stepped->json).get<std::string>(), "cancelled by the user");
    for (auto const& update : take_overlay_updates())
        EXPECT_EQ(update["kind"], "none") << "the cancelled Next drew: " << update.dump();
    EXPECT_FALSE(tracking->services.tracker.is_pointer_tracked());
    auto const held = ok("current_guidance");
    EXPECT_TRUE(held["step"].is_null()) << held.dump();
    EXPECT_TRUE(held["failure"].is_null()) << "a cancel is no failure to show";

    auto const again = ok("next_step", Value::parse(R"({"stepIndex":1})"));
    EXPECT_EQ(again["instruction"], "Click Open");
    EXPECT_EQ(ok("current_guidance")["step"]["instruction"], "Click Open");
}

// A panel page that starts while a step command is at work hears of it at once, without waiting for
// the router that the command holds; once the command has failed it hears the failure, until the
// user cancels or another command starts.
TEST_F(TargetWindowCommands, APanelThatStartsAgainHearsOfTheCommandAtWorkAndOfItsFailure)
{
    auto& started = start();
    leave_plan(started);
    std::unique_lock router(started.router_lock);
    auto next = testing::start_command(*commands, app, "next_step", Value::parse(R"({"stepIndex":1})"));
    for (int tries = 0; tries < 4000 && target().shown_step_index != 1; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto const at_once = ok("current_guidance", Value::parse(R"({"waitForWork":false})"));
    EXPECT_EQ(at_once["at_work"]["kind"], "next") << at_once.dump();
    EXPECT_EQ(at_once["at_work"]["step_index"], 1);
    EXPECT_TRUE(at_once["session"].is_null()) << "the router is busy: the session comes later";
    router.unlock();
    ASSERT_TRUE(testing::wait_for_answer(app, next, std::chrono::seconds(20)));
    EXPECT_TRUE(ok("current_guidance", Value::parse(R"({"waitForWork":false})"))["at_work"].is_null());

    struct Case {
        char const* command;
        char const* args;
        char const* kind;
        char const* error;
    };
    for (auto const& c :
         { Case { "next_step", R"({"stepIndex":7})", "next", "step_index 7 out of range (3)" },
           Case { "guide", R"({"task":"and then?","isReply":true})", "guide",
                  "No active session to continue" } }) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(rejected(c.command, Value::parse(c.args)), c.error);
        auto const held = ok("current_guidance");
        ASSERT_TRUE(held["failure"].is_object()) << held.dump();
        EXPECT_EQ(held["failure"]["work"]["kind"], c.kind);
        EXPECT_EQ(held["failure"]["error"], c.error);
    }
    auto const failed = ok("current_guidance");
    EXPECT_EQ(failed["failure"]["work"]["task"], "and then?");
    EXPECT_TRUE(failed["failure"]["work"]["is_reply"].get<bool>());
    ok("cancel_guidance");
    EXPECT_TRUE(ok("current_guidance")["failure"].is_null());
}

} // namespace korivane
