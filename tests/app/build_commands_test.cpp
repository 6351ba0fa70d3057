/*
 * Registers the build commands over a fake environment, calls them by name through one dispatch
 * helper, and checks both the JSON text they answer and the log lines they leave. The fake app
 * records the exit codes it is asked for, so the exit command can run without ending the test
 * program.
 */
#include <gtest/gtest.h>

#include "app/build_commands.h"
#include "platform/fake/fake_env.h"
#include "support/fake_app_handle.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::FakeAppHandle;

// The responder writes into a local by reference, so this suits only commands that answer before
// dispatch returns.
CommandAnswer run(CommandTable& table, FakeAppHandle& app, std::string const& command)
{
    CommandAnswer answer;
    table.dispatch({ command, nlohmann::json::object(), "panel" },
                   Responder([&](CommandAnswer a) { answer = std::move(a); }), app);
    return answer;
}

TEST(BuildCommands, AnswerWhatTheBuildIs)
{
    FakeEnv env;
    CommandTable table;
    add_build_commands(table, env);
    FakeAppHandle app;
    log::CaptureScope logs;

    auto dev = run(table, app, "is_dev_build");
    EXPECT_TRUE(dev.ok);
    EXPECT_EQ(dev.json, "false");

    auto packaged = run(table, app, "is_packaged");
    EXPECT_EQ(packaged.json, "false");
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[packaging] running_packaged=false (self-updater enabled )"));

    // The commands were added before this variable was set, so the change to "true" shows that the
    // environment is read when the command runs.
    ASSERT_TRUE(env.set("FLATPAK_ID", "com.korivane.app"));
    EXPECT_EQ(run(table, app, "is_packaged").json, "true");
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[packaging] running_packaged=true (self-updater DISABLED — Store build )"));
}

TEST(BuildCommands, ExitForUpdateEndsTheProgramWithZero)
{
    FakeEnv env;
    CommandTable table;
    add_build_commands(table, env);
    FakeAppHandle app;
    log::CaptureScope logs;
    run(table, app, "exit_for_update");
    EXPECT_EQ(app.exit_codes, std::vector<int> { 0 });
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "exit_for_update invoked — exiting so the installer can replace binary"));
}

} // namespace
} // namespace korivane
