/*
 * Drives a command from a test to its answer. start_command gives the dispatched command a promise
 * to fulfil, and wait_for_answer then alternates between running the fake handle's posted work and
 * polling the future, so a command that needs the main thread can finish while the test thread
 * waits. call_command joins the two, and answered_value and refusal_text add the expected outcome
 * on top of it.
 */
#include "support/command_calls.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace korivane::testing {

using namespace std::chrono_literals;

std::future<CommandAnswer> start_command(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                                         json::Value args)
{
    // Shared with the responder's callable, because the answer may come after this function has
    // returned. A second answer to the same command would make set_value throw std::future_error.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    commands.dispatch(Invocation { name, std::move(args), "panel" },
                      Responder([answered](CommandAnswer answer) { answered->set_value(std::move(answer)); }),
                      app);
    return future;
}

std::optional<CommandAnswer> wait_for_answer(FakeAppHandle& app, std::future<CommandAnswer>& answer,
                                             std::chrono::milliseconds limit)
{
    // Counts polling rounds of 5 ms, not clock time: 20 s is 4000 rounds, and time spent inside
    // the posted work is not counted. With a limit of 0 the future is not looked at.
    for (auto waited = 0ms; waited < limit; waited += 5ms) {
        // Advancing by zero runs what is due now and leaves the fake clock where it is, so work
        // posted with a delay stays pending.
        app.advance(0ms);
        if (answer.wait_for(5ms) == std::future_status::ready) {
            // Work the command posted just before it answered runs too, as the main loop would.
            app.advance(0ms);
            // Empties the caller's future, which cannot be waited on again after this.
            return answer.get();
        }
    }
    return std::nullopt;
}

CommandAnswer call_command(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                           json::Value args)
{
    auto future = start_command(commands, app, name, std::move(args));
    if (auto answer = wait_for_answer(app, future, 20s))
        return std::move(*answer);
    ADD_FAILURE() << name << " was never answered";
    return {};
}

json::Value answered_value(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                           json::Value args)
{
    auto answer = call_command(commands, app, name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return json::Value::parse(answer.json);
}

std::string refusal_text(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                         json::Value args)
{
    auto answer = call_command(commands, app, name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    return json::Value::parse(answer.json).get<std::string>();
}

} // namespace korivane::testing
