// The panel's Cancel as the program runs it: guide requests through the command table, answered by a
// local model stand-in that can keep an answer back, on a fake desktop.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/program_step_commands.h"
#include "guide/model_answers.h"
#include "support/command_calls.h"
#include "util/json/json.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using json::Value;

Value task(std::string text)
{
    return Value { { "task", std::move(text) }, { "isReply", false } };
}

// A model that keeps back its answer to the first request it is sent and answers the others at once.
class ModelThatHangsOnce {
public:
    ModelThatHangsOnce()
        : m_server(std::vector<test::ScriptedResponse> {},
                   test::FakeHttpServer::Options { .route = [this](test::RecordedRequest const&) {
                       if (m_asked++ == 0) {
                           test::ScriptedResponse silent;
                           silent.never_answer = true;
                           return silent;
                       }
                       return test::ollama_reply(
                           test::answer_with({ test::answer_step("Click the Print button", "Print") }));
                   } })
    {}

    std::string url() const { return m_server.url(""); }
    int asked() const { return m_asked; }

private:
    std::atomic<int> m_asked = 0;
    test::FakeHttpServer m_server;
};

class CancelGuidance : public ::testing::Test, protected test::ProgramStepCommands {
protected:
    CancelGuidance() { reconfigure_router(state->router, test::ollama_config(model.url())); }

    bool model_asked(int times)
    {
        for (int tries = 0; tries < 4000 && model.asked() < times; ++tries)
            std::this_thread::sleep_for(5ms);
        return model.asked() >= times;
    }

    ModelThatHangsOnce model;
};

// The user cancels a task whose model never answers and types another: the first is refused as
// cancelled at once, without waiting for its model, and the new task, which that Cancel did not
// cancel, gets its step from the model as soon as it answers.
TEST_F(CancelGuidance, EndsTheHungExchangeSoTheNextTaskIsAnsweredAtOnce)
{
    auto hung = testing::start_command(commands, app, "guide", task("Save the file"));
    ASSERT_TRUE(model_asked(1)) << "the first task never reached the model";

    EXPECT_TRUE(testing::answered_value(commands, app, "cancel_guidance").is_null());
    auto const cancelled = testing::wait_for_answer(app, hung, 20s);
    ASSERT_TRUE(cancelled) << "the cancelled task still waits for its model";
    EXPECT_FALSE(cancelled->ok);
    EXPECT_EQ(Value::parse(cancelled->json).get<std::string>(), "cancelled by the user");

    auto next = testing::start_command(commands, app, "guide", task("Print it"));
    auto const answered = testing::wait_for_answer(app, next, 20s);
    ASSERT_TRUE(answered) << "the new task waited for the cancelled one";
    ASSERT_TRUE(answered->ok) << answered->json;
    auto const reply = Value::parse(answered->json);
    EXPECT_EQ(reply["instruction"], "Click the Print button") << answered->json;
    EXPECT_EQ(model.asked(), 2);
}

} // namespace
} // namespace korivane
