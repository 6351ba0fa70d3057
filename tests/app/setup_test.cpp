#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/state_registry.h"
#include "app/window_events.h"
#include "platform/fake/fake_paths.h"
#include "support/fake_app_handle.h"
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
    paths.data = temp.path() / "local" / "com.korivane.app";
    auto dir = prepare_data_dir(paths);
    EXPECT_EQ(dir, paths.data);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(logs.lines().empty());
}

TEST(Setup, StartsThePanelAndOverlayTasks)
{
    test::TempDir temp;
    FakeAppHandle app;
    FakePaths paths;
    paths.data = temp.path();
    auto readiness = std::make_shared<OverlayReadiness>();
    setup_app(app, SetupContext { readiness, paths });
    app.advance(2s);
    EXPECT_EQ(app.shown, std::vector<std::string> { "panel" });
    EXPECT_EQ(app.configured, std::vector<std::string> { "overlay" });
    EXPECT_TRUE(readiness->configured());
}

TEST(WindowEvents, OnlyClosingThePanelEndsTheProgram)
{
    struct Case {
        char const* label;
        WindowEvent event;
        std::vector<int> exits;
    };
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
    struct AppState {
        int value;
    };
    StateRegistry registry;
    auto missing = registry.require<AppState>("state", "backend_ready");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().render().starts_with(
        "state not managed for field `state` on command `backend_ready`"));

    EXPECT_TRUE(registry.manage(std::make_shared<AppState>(AppState { 1 })));
    EXPECT_FALSE(registry.manage(std::make_shared<AppState>(AppState { 2 })));
    auto found = registry.require<AppState>("state", "backend_ready");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->value, 1);
}

} // namespace
} // namespace korivane
