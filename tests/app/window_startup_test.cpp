#include <gtest/gtest.h>

#include "app/window_startup.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeAppHandle;

constexpr char const* WATCHDOG_TEXT =
    "overlay still hidden 45s after configure — its page did not load, so screen guidance will not draw this "
    "session "
    "(the window is deliberately NOT shown: an unloaded overlay is a full-screen always-on-top error page)";

Result<JsonReply> invoke_alive(CommandTable& table, FakeAppHandle& app)
{
    std::optional<CommandAnswer> answer;
    table.dispatch({ "overlay_script_alive", nlohmann::json::object(), "overlay" },
                   Responder([&](CommandAnswer a) { answer = std::move(a); }), app);
    if (!answer || !answer->ok)
        return fail("not answered");
    return JsonReply::raw(answer->json);
}

TEST(PanelTask, ShowsThePanelHalfASecondAfterStart)
{
    log::CaptureScope logs;
    FakeAppHandle app;
    start_panel_task(app);
    app.advance(499ms);
    EXPECT_TRUE(app.shown.empty());
    app.advance(1ms);
    EXPECT_EQ(app.shown, std::vector<std::string> { "panel" });
    EXPECT_TRUE(logs.contains(log::Level::info, "[startup] panel window shown by setup"));
}

TEST(PanelTask, DoesNothingWithoutAPanelWindow)
{
    log::CaptureScope logs;
    FakeAppHandle app;
    app.windows = { "overlay" };
    start_panel_task(app);
    app.advance(1s);
    EXPECT_TRUE(app.shown.empty());
    EXPECT_TRUE(logs.lines().empty());
}

// The overlay shows only once it is configured and its page is alive, in either order; whichever
// comes second shows it. The 45 s watchdog reports an overlay that is still hidden.
TEST(OverlayTask, ShowsTheOverlayOnceConfiguredAndAliveInEitherOrder)
{
    struct Case {
        char const* name;
        std::optional<std::chrono::milliseconds> page_alive_at;
        std::optional<std::string> configure_failure;
        bool shown;
        bool watchdog_error;
    };
    std::vector<Case> const cases {
        { "page first", 300ms, std::nullopt, true, false },
        { "configure first", 5s, std::nullopt, true, false },
        { "page never loads", std::nullopt, std::nullopt, false, true },
        { "configure fails, page loads", 300ms, "the display went away", false, true },
    };
    for (auto const& c : cases) {
        log::CaptureScope logs;
        FakeAppHandle app;
        if (c.configure_failure)
            app.configure_failures["overlay"] = *c.configure_failure;
        CommandTable table;
        auto readiness = std::make_shared<OverlayReadiness>();
        add_window_startup_commands(table, readiness);
        start_overlay_task(app, readiness);
        if (c.page_alive_at)
            app.run_on_main_after(*c.page_alive_at, [&] { ASSERT_TRUE(invoke_alive(table, app)); });

        app.advance(1999ms);
        EXPECT_TRUE(app.configured.empty()) << c.name;
        app.advance(48s);

        EXPECT_EQ(app.shown == std::vector<std::string> { "overlay" }, c.shown) << c.name;
        EXPECT_EQ(logs.contains(log::Level::info, "overlay shown (configured + script alive)"), c.shown)
            << c.name;
        EXPECT_EQ(logs.contains(log::Level::error, WATCHDOG_TEXT), c.watchdog_error) << c.name;
        if (c.configure_failure)
            EXPECT_TRUE(logs.contains(log::Level::error,
                                      "overlay configure failed — NOT showing: " + *c.configure_failure));
        else
            EXPECT_TRUE(logs.contains(log::Level::info, "overlay window configured")) << c.name;
    }
}

// The shell's configure puts the window over the monitor it rests on; a pointer drawn on another
// monitor before that (a task answered within the first two seconds) gets the window back over it.
TEST(OverlayTask, APointerDrawnBeforeTheConfigureKeepsTheWindowOverIt)
{
    log::CaptureScope logs;
    FakePlatform platform;
    for (auto const& rect : { Rect { 0, 0, 1920, 1080 }, Rect { 1920, 0, 1280, 1024 } }) {
        MonitorRecord monitor;
        monitor.rect = rect;
        monitor.primary = rect.x == 0;
        platform.fake_desktop().monitors.push_back(monitor);
    }
    auto tracking = std::make_shared<testing::FakeTracking>(platform);
    FakeAppHandle app;
    app.state().manage(testing::fake_tracking_services(tracking));
    auto& overlay = tracking->services.overlay;
    auto update = overlay.make_update(OverlayKind::box, Rect { 2300, 100, 140, 30 }, "Click", {}, {});
    ASSERT_TRUE(update && overlay.emit_update(std::move(*update)));
    auto const drawn = overlay.window_area();
    ASSERT_TRUE(drawn);
    ASSERT_GE(drawn->x + static_cast<std::int32_t>(drawn->width), 2300);
    app.on_configure = [&](std::string_view) {
        tracking->host.position = { 0, 0 };
        tracking->host.size = { 1920, 1080 };
    };

    start_overlay_task(app, std::make_shared<OverlayReadiness>());
    app.advance(2s);
    ASSERT_EQ(app.configured, std::vector<std::string> { "overlay" });
    EXPECT_EQ(tracking->host.position.x, drawn->x);
    EXPECT_EQ(tracking->host.position.y, drawn->y);
    EXPECT_EQ(tracking->host.size.x, static_cast<std::int32_t>(drawn->width));
    EXPECT_EQ(tracking->host.size.y, static_cast<std::int32_t>(drawn->height));
}

TEST(OverlayTask, ShowsALatePageAfterTheWatchdogSpoke)
{
    log::CaptureScope logs;
    FakeAppHandle app;
    CommandTable table;
    auto readiness = std::make_shared<OverlayReadiness>();
    add_window_startup_commands(table, readiness);
    start_overlay_task(app, readiness);
    app.advance(60s);
    EXPECT_TRUE(logs.contains(log::Level::error, WATCHDOG_TEXT));
    EXPECT_TRUE(app.shown.empty());

    ASSERT_TRUE(invoke_alive(table, app));
    EXPECT_EQ(app.shown, std::vector<std::string> { "overlay" });
}

TEST(OverlayTask, ReportsAMissingOverlayWindowWithoutAWatchdog)
{
    log::CaptureScope logs;
    FakeAppHandle app;
    app.windows = { "panel" };
    CommandTable table;
    auto readiness = std::make_shared<OverlayReadiness>();
    add_window_startup_commands(table, readiness);
    start_overlay_task(app, readiness);
    app.advance(60s);
    EXPECT_TRUE(
        logs.contains(log::Level::error, "[startup] overlay window not found in the window configuration"));
    EXPECT_FALSE(logs.contains(log::Level::error, WATCHDOG_TEXT));

    auto reply = invoke_alive(table, app);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text(), "null");
    EXPECT_TRUE(logs.contains(log::Level::error, "overlay_script_alive: no overlay window"));
    EXPECT_FALSE(readiness->page_alive());
}

TEST(OverlayTask, KeepsTheWindowHiddenWhenShowingFails)
{
    log::CaptureScope logs;
    FakeAppHandle app;
    app.show_failures["overlay"] = "no compositing manager is running";
    CommandTable table;
    auto readiness = std::make_shared<OverlayReadiness>();
    add_window_startup_commands(table, readiness);
    start_overlay_task(app, readiness);
    ASSERT_TRUE(invoke_alive(table, app));
    app.advance(3s);
    EXPECT_FALSE(logs.contains("overlay shown (configured + script alive)"));
    EXPECT_TRUE(logs.contains(log::Level::error, "overlay show failed: no compositing manager is running"));
}

TEST(BootTiming, FiguresAreWholeMillisecondsRoundedHalfToEvenAfterTheProcessStart)
{
    BootTiming timing { "mount", 1'000'250.4, 2.5, 3.5, -1, -1, -0.4, 120.6 };
    EXPECT_EQ(
        boot_timing_line(timing, 1'000'000),
        "[boot:mount] process->navigationStart 250 ms | then, ms after navigationStart: connect 2 ttfb 4 "
        "domInteractive -1 DCL -1 loadEnd -0 report 121");
}

TEST(BootTiming, APhaseCannotStartALogLineOfItsOwn)
{
    BootTiming timing { "load\r\n[startup] forged", 10, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(boot_timing_line(timing, 0),
              "[boot:load[startup] forged] process->navigationStart 10 ms | then, ms after navigationStart: "
              "connect 0 ttfb 0 domInteractive 0 DCL 0 loadEnd 0 report 0");
}

} // namespace
} // namespace korivane
