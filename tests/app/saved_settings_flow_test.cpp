// A save that lands while a step command waits for the router: the command runs every stage on the
// saved settings, from its intake on, as the program runs it (the command table, a local model
// stand-in, a fake desktop).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/program_step_commands.h"
#include "guide/model_answers.h"
#include "support/command_calls.h"
#include "support/fake_http_server.h"
#include "util/json/json.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

AiConfig model_config(std::string const& url, bool training_capture)
{
    AiConfig config = test::ollama_config(url);
    config.training_capture_enabled = training_capture;
    return config;
}

class SavedSettingsFlow : public ::testing::Test, protected test::ProgramStepCommands {
protected:
    SavedSettingsFlow() { reconfigure_router(state->router, model_config(model.url(""), true)); }

    // Runs `command` while another exchange holds the router: the command is at work and waits for
    // the router when the save that turns training capture off lands; then the router is let go.
    // The save is left in the handover alone, without the task that hands it over: that task would
    // race the command for the router, and the command must take the saved settings itself.
    std::optional<CommandAnswer> run_while_a_save_lands(std::string const& command, Value args)
    {
        std::unique_lock exchange(state->router_lock);
        auto answer = testing::start_command(commands, app, command, std::move(args));
        for (auto waited = 0ms; waited < 20s && !state->step_commands.newest(); waited += 5ms)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(state->step_commands.newest()) << command << " never started";
        state->router_handover.keep_settings(model_config(model.url(""), false));
        exchange.unlock();
        return testing::wait_for_answer(app, answer, 20s);
    }

    // What training capture writes: the pictures sent, and the prompt and locate logs kept for it.
    std::vector<std::string> training_records() const
    {
        std::vector<std::string> found;
        for (auto const* name : { "training", "prompt_log.jsonl", "locate_log.jsonl" })
            if (fs::exists(dir.path() / name))
                found.emplace_back(name);
        return found;
    }
    void forget_training_records() const
    {
        for (auto const* name : { "training", "prompt_log.jsonl", "locate_log.jsonl" })
            fs::remove_all(dir.path() / name);
    }

    test::FakeHttpServer model { { test::ollama_reply(test::answer_with(
        { test::answer_step("Click the Save button", "Save"), test::answer_step("Click OK", "OK") })) } };
};

TEST_F(SavedSettingsFlow, AGuidanceRequestWaitingForTheRouterKeepsNoTrainingRecordOnceCaptureIsTurnedOff)
{
    auto const answered =
        run_while_a_save_lands("guide", { { "task", "Save the file" }, { "isReply", false } });
    ASSERT_TRUE(answered) << "the request never answered";
    ASSERT_TRUE(answered->ok) << answered->json;
    EXPECT_EQ(Value::parse(answered->json)["instruction"], "Click the Save button");
    EXPECT_EQ(training_records(), std::vector<std::string> {});
}

TEST_F(SavedSettingsFlow, APlanStepWaitingForTheRouterKeepsNoTrainingRecordOnceCaptureIsTurnedOff)
{
    auto const guided = testing::answered_value(commands, app, "guide",
                                                { { "task", "Save the file" }, { "isReply", false } });
    ASSERT_EQ(guided["steps"].size(), 2u) << guided.dump();
    // Capture was on for the request that made the plan: it kept its records.
    ASSERT_NE(training_records(), std::vector<std::string> {});
    forget_training_records();

    auto const stepped = run_while_a_save_lands("next_step", Value::parse(R"({"stepIndex":1})"));
    ASSERT_TRUE(stepped) << "the step never answered";
    ASSERT_TRUE(stepped->ok) << stepped->json;
    EXPECT_EQ(Value::parse(stepped->json)["instruction"], "Click OK");
    EXPECT_EQ(training_records(), std::vector<std::string> {});
}

} // namespace
} // namespace korivane
