#include "support/command_calls.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace korivane::testing {

using namespace std::chrono_literals;

CommandAnswer call_command(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                           json::Value args)
{
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    commands.dispatch(Invocation { name, std::move(args), "panel" },
                      Responder([answered](CommandAnswer answer) { answered->set_value(std::move(answer)); }),
                      app);
    for (auto waited = 0ms; waited < 20s; waited += 5ms) {
        app.advance(0ms);
        if (future.wait_for(5ms) == std::future_status::ready)
            return future.get();
    }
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
