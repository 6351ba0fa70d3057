/*
 * Drives the panel and overlay startup tasks on a fake app whose time the tests move by hand, then
 * checks the text of the boot timing line. In the overlay tests one OverlayReadiness is shared by
 * the startup task and the overlay_script_alive command, which is how the two events find out
 * about each other. The command must be in the table before a test invokes it. Outcomes are read
 * from the windows the fake app recorded as shown and from the captured log.
 */
#include <gtest/gtest.h>

#include "app/window_startup.h"
#include "support/fake_app_handle.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeAppHandle;

constexpr char const* WATCHDOG_TEXT =
    "overlay still hidden 45s after configure — its page did not load, so screen guidance will not draw this "
    "session "
    "(the window is deliberately NOT shown: an unloaded overlay is a full-screen always-on-top error page)";

// Plays the overlay page reporting that it is alive. The answer is read as soon as dispatch
// returns, so the command has to respond within that call; no answer and a refused one both come
// back as a failure. The responder writes to a local by reference and must not be called after
// this function ends.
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
    // 499 ms and then 1 ms pin the delay to exactly 500 ms: a panel shown earlier fails the first
    // check, a later one the second.
    app.advance(499ms);
    EXPECT_TRUE(app.shown.empty());
    app.advance(1ms);
    EXPECT_EQ(app.shown, std::vector<std::string> { "panel" });
    EXPECT_TRUE(logs.contains(log::Level::info, "[startup] panel window shown by setup"));
}

TEST(PanelTask, DoesNothingWithoutAPanelWindow)
{
    // Declared before the app, so the capture is in place for the whole run and is destroyed after
    // it.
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
        // Time from the start of the task at which the page reports in; empty means it never does.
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
        // The callback runs inside the advance calls below, while the table and app it refers to
        // are still alive. A failed ASSERT here leaves only the callback, not the test.
        if (c.page_alive_at)
            app.run_on_main_after(*c.page_alive_at, [&] { ASSERT_TRUE(invoke_alive(table, app)); });

        // Nothing may be configured in the first 1999 ms, so a page alive at 300 ms comes before
        // configure and one at 5 s after it. The further 48 s bring the total to 49.999 s, enough
        // for a watchdog that fires 45 s after a configure at about 2 s.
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

    // The watchdog only reports and does not give up on the overlay: the late page shows it at
    // once, with no further advance of the clock.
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

    // Without an overlay window the command still answers successfully with null, but it logs an
    // error and leaves the page marked as not alive.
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
    // The page is alive before configure, so the show is tried once configure is done, within the
    // 3 s below. When it fails, the success line must not be logged.
    ASSERT_TRUE(invoke_alive(table, app));
    app.advance(3s);
    EXPECT_FALSE(logs.contains("overlay shown (configured + script alive)"));
    EXPECT_TRUE(logs.contains(log::Level::error, "overlay show failed: no compositing manager is running"));
}

TEST(BootTiming, FiguresAreWholeMillisecondsRoundedHalfToEvenAfterTheProcessStart)
{
    // The process start is subtracted from the first figure: 1000250.4 - 1000000 = 250.4, printed
    // as 250. Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. -1 passes through
    // unchanged, and -0.4 rounds to -0 with its sign kept.
    BootTiming timing { "mount", 1'000'250.4, 2.5, 3.5, -1, -1, -0.4, 120.6 };
    EXPECT_EQ(
        boot_timing_line(timing, 1'000'000),
        "[boot:mount] process->navigationStart 250 ms | then, ms after navigationStart: connect 2 ttfb 4 "
        "domInteractive -1 DCL -1 loadEnd -0 report 121");
}

TEST(BootTiming, APhaseCannotStartALogLineOfItsOwn)
{
    // The carriage return and line feed are dropped, not replaced, so the text after them joins
    // "load" inside the brackets and the entry stays on one line.
    BootTiming timing { "load\r\n[startup] forged", 10, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(boot_timing_line(timing, 0),
              "[boot:load[startup] forged] process->navigationStart 10 ms | then, ms after navigationStart: "
              "connect 0 ttfb 0 domInteractive 0 DCL 0 loadEnd 0 report 0");
}

} // namespace
} // namespace korivane
