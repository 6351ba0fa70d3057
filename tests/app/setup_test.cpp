/*
 * Runs the start-up code against fakes: preparing and migrating the data folder, the window tasks
 * and background load that setup_app starts, the reaction to window events, and the registry that
 * holds loaded state. Each test builds its own fakes, and those that touch the disk use a
 * temporary folder, so no test relies on another. The folder tests judge by what is on disk and in
 * the captured log. The setup test has to advance the fake handle to run the window tasks, then
 * wait in real time for the loading thread.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/state_registry.h"
#include "app/window_events.h"
#include "platform/fake/fake_paths.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::FakeAppHandle;

TEST(Setup, CreatesTheIsolatedDataFolderAndSaysSo)
{
    test::TempDir temp;
    log::CaptureScope logs;
    FakePaths paths;
    // Both fields name the same folder, so the returned path alone can't tell the isolated case
    // from the ordinary one; the log line does.
    paths.isolated = temp.path() / "isolated";
    paths.data = *paths.isolated;
    auto dir = prepare_data_dir(paths);
    EXPECT_EQ(dir, temp.path() / "isolated");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(logs.contains(
        log::Level::info, fmt::format("[data] isolated data folder: {} (KORIVANE_DATA_DIR)", dir.string())));
}

TEST(Setup, CreatesThePerUserDataFolderQuietlyOtherwise)
{
    test::TempDir temp;
    log::CaptureScope logs;
    FakePaths paths;
    // Two levels deep, so the parent "local" has to be created as well.
    paths.data = temp.path() / "local" / "com.korivane.app";
    auto dir = prepare_data_dir(paths);
    EXPECT_EQ(dir, paths.data);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(logs.lines().empty());
}

TEST(Setup, StartsThePanelAndOverlayTasksAndRegistersTheLoadedState)
{
    test::TempDir temp;
    FakeAppHandle app;
    FakePlatform platform;
    platform.fake_paths().data = temp.path() / "data";
    auto readiness = std::make_shared<OverlayReadiness>();
    setup_app(app, SetupContext { readiness, platform, testing::fake_tracking_services(platform) });
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data"));
    // The window tasks run only as the handle is advanced. Comparing whole vectors also catches a
    // window shown or configured twice.
    app.advance(2s);
    EXPECT_EQ(app.shown, std::vector<std::string> { "panel" });
    EXPECT_EQ(app.configured, std::vector<std::string> { "overlay" });
    EXPECT_TRUE(readiness->configured());

    // The state is loaded off the main thread and registered once complete.
    std::shared_ptr<AppState> state;
    // Polls every 5 ms and stops at the first hit; 2000 tries give a slow machine at least 10 s
    // before the test fails.
    for (int tries = 0; tries < 2000 && !state; ++tries) {
        std::this_thread::sleep_for(5ms);
        state = app.state().get<AppState>();
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->env_path, temp.path() / "data" / ".env");
    EXPECT_EQ(state->stored_session_path, temp.path() / "data" / "supabase_session.json");
    EXPECT_EQ(state->usage_ledger->snapshot().path, temp.path() / "data" / "usage.json");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "sessions"));
    // The overlay page's sign of life is answered with the look the user saved.
    EXPECT_EQ(readiness->page_alive_answer().text(),
              R"({"color":"#FF6B35","thickness":4,"subtitle_enabled":true,"show_ai_bbox":false})");
}

TEST(Setup, TakesOverTheEarlierFolderOnlyWithoutAnIsolatedDataFolder)
{
    // The folder and log capture are new in each round, so a file or message from one can't
    // satisfy the other.
    for (bool const isolated : { true, false }) {
        test::TempDir temp;
        FakePaths paths;
        paths.data = temp.path() / "data";
        paths.legacy = temp.path() / "config" / "com.korivane.app";
        if (isolated)
            paths.isolated = paths.data;
        std::filesystem::create_directories(paths.data);
        std::filesystem::create_directories(*paths.legacy);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the migration looks for it. It is the one item the log message counts.
        std::ofstream(*paths.legacy / "usage.json") << "{}";
        log::CaptureScope logs;
        settle_data_folder(paths, paths.data);
        EXPECT_EQ(std::filesystem::exists(paths.data / "usage.json"), !isolated) << isolated;
        EXPECT_EQ(logs.contains(log::Level::info, "migrated 1 item(s) from $XDG_CONFIG_HOME to $XDG_DATA_HOME"),
                  !isolated);
    }
}

TEST(WindowEvents, OnlyClosingThePanelEndsTheProgram)
{
    struct Case {
        char const* label;
        WindowEvent event;
        std::vector<int> exits;
    };
    // { 0 } means exactly one exit, with code 0, and {} means none. The "Panel" row shows that
    // labels are matched by case.
    std::vector<Case> const cases {
        { "panel", WindowEvent::close_requested, { 0 } },
        { "overlay", WindowEvent::close_requested, {} },
        { "panel", WindowEvent::moved, {} },
        { "panel", WindowEvent::destroyed, {} },
        { "Panel", WindowEvent::close_requested, {} },
    };
    for (auto const& c : cases) {
        FakeAppHandle app;
        on_window_event(app, c.label, c.event);
        EXPECT_EQ(app.exit_codes, c.exits) << c.label;
    }
}

TEST(StateRegistry, KeepsTheFirstStateAndRefusesCommandsBeforeIt)
{
    // Hides the program's own AppState inside this test: the registry is keyed by type, so a bare
    // struct will do.
    struct AppState {
        int value;
    };
    StateRegistry registry;
    auto missing = registry.require<AppState>("state", "backend_ready");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().render().starts_with(
        "state not managed for field `state` on command `backend_ready`"));

    EXPECT_TRUE(registry.manage(std::make_shared<AppState>(AppState { 1 })));
    // The refused state holds 2, so reading 1 below proves that the first was not replaced.
    EXPECT_FALSE(registry.manage(std::make_shared<AppState>(AppState { 2 })));
    auto found = registry.require<AppState>("state", "backend_ready");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->value, 1);
}

} // namespace
} // namespace korivane
