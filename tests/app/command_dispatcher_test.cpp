#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_dispatcher.h"
#include "support/fake_app_handle.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::FakeAppHandle;

struct Answers {
    std::vector<CommandAnswer> received;
    Responder responder()
    {
        return Responder([this](CommandAnswer answer) { received.push_back(std::move(answer)); });
    }
};

TEST(CommandTable, AnswersEachInvocationOnceWithTheBodysResultOrError)
{
    CommandTable table;
    table.add_sync("double", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        if (!invocation.args.contains("n") || !invocation.args["n"].is_number_integer())
            return fail("invalid args `n` for command `double`: expected an integer");
        return JsonReply::of(invocation.args["n"].get<int>() * 2);
    });
    table.add_sync("record", [](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::raw(R"({"z":1,"a":2})");
    });
    struct Case {
        std::string command;
        nlohmann::json args;
        bool ok;
        std::string json;
    };
    std::vector<Case> const cases {
        { "double", { { "n", 21 } }, true, "42" },
        { "double",
          { { "n", "x" } },
          false,
          R"("invalid args `n` for command `double`: expected an integer")" },
        // Records keep the field order their writer gave them.
        { "record", nullptr, true, R"({"z":1,"a":2})" },
        { "Double", nullptr, false, R"("Command Double not found")" },
    };
    FakeAppHandle app;
    for (auto const& c : cases) {
        Answers answers;
        EXPECT_EQ(table.handles(c.command), c.command != "Double");
        table.dispatch({ c.command, c.args, "panel" }, answers.responder(), app);
        ASSERT_EQ(answers.received.size(), 1u) << c.command;
        EXPECT_EQ(answers.received[0].ok, c.ok) << c.command;
        EXPECT_EQ(answers.received[0].json, c.json) << c.command;
    }
}

TEST(CommandTable, AsyncBodiesAnswerLaterFromAnotherThread)
{
    CommandTable table;
    table.add_async("later", [](Invocation invocation, Responder responder, AppHandle&) {
        std::thread([text = invocation.args.value("text", std::string()),
                     responder = std::move(responder)]() mutable {
            responder.resolve(JsonReply::of(text));
        }).join();
    });
    FakeAppHandle app;
    Answers answers;
    table.dispatch({ "later", { { "text", "done" } }, "panel" }, answers.responder(), app);
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0].json, R"("done")");
}

TEST(CommandTable, ABodyThatThrowsRejectsOnlyItsOwnInvocation)
{
    CommandTable table;
    // nlohmann throws when a member is read from arguments that are not an object.
    table.add_sync("read", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(invocation.args.value("text", std::string()));
    });
    table.add_sync("odd", [](Invocation const&, AppHandle&) -> Result<JsonReply> { throw 42; });
    table.add_async("later", [](Invocation const& invocation, Responder, AppHandle&) {
        (void)invocation.args.at("missing");
    });
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string json;
    };
    std::vector<Case> const cases {
        { "read", nlohmann::json::array({ 1 }),
          R"("command read failed: [json.exception.type_error.306] cannot use value() with array")" },
        { "odd", nullptr, R"("command odd failed")" },
        { "later", nlohmann::json::object(), nlohmann::json(std::string(Responder::DROPPED_TEXT)).dump() },
    };
    FakeAppHandle app;
    for (auto const& c : cases) {
        log::CaptureScope logs;
        Answers answers;
        table.dispatch({ c.command, c.args, "panel" }, answers.responder(), app);
        ASSERT_EQ(answers.received.size(), 1u) << c.command;
        EXPECT_FALSE(answers.received[0].ok) << c.command;
        EXPECT_EQ(answers.received[0].json, c.json) << c.command;
        ASSERT_EQ(logs.lines().size(), 1u) << c.command;
        EXPECT_EQ(logs.lines()[0].level, log::Level::error) << c.command;
    }
    Answers answers;
    table.dispatch({ "read", { { "text", "still works" } }, "panel" }, answers.responder(), app);
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0].json, R"("still works")");
}

TEST(CommandTable, TaskEntriesAnswerOnceFromThePoolEvenWhenTheBodyThrows)
{
    CommandTable table;
    auto const caller = std::this_thread::get_id();
    table.add_task("where", [caller](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(std::this_thread::get_id() != caller);
    });
    table.add_task("plain_error",
                   [](Invocation const&, AppHandle&) -> Result<JsonReply> { return fail("no"); });
    table.add_task("throws", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(invocation.args.at("missing"));
    });
    struct Case {
        std::string command;
        bool ok;
        std::string json;
    };
    std::vector<Case> const cases {
        { "where", true, "true" },
        { "plain_error", false, R"("no")" },
        { "throws", false,
          R"("command throws failed: [json.exception.out_of_range.403] key 'missing' not found")" },
    };
    FakeAppHandle app;
    for (auto const& c : cases) {
        log::CaptureScope logs;
        std::promise<std::vector<CommandAnswer>> done;
        table.dispatch({ c.command, nlohmann::json::object(), "panel" },
                       Responder([&done](CommandAnswer answer) { done.set_value({ std::move(answer) }); }),
                       app);
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.command;
        auto const received = future.get();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].ok, c.ok) << c.command;
        EXPECT_EQ(received[0].json, c.json) << c.command;
    }
}

TEST(CommandTable, AnswersWithTextThatIsNotUtf8ReplaceTheBadBytes)
{
    std::string const bad = "caf\xC3 \xFF/x";
    Answers answers;
    answers.responder().reject(bad);
    answers.responder().resolve(JsonReply::of(nlohmann::json { { "title", bad } }));
    ASSERT_EQ(answers.received.size(), 2u);
    EXPECT_EQ(answers.received[0].json, "\"caf\xEF\xBF\xBD \xEF\xBF\xBD/x\"");
    EXPECT_EQ(answers.received[1].json, "{\"title\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD/x\"}");
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered)
{
    Answers answers;
    {
        auto responder = answers.responder();
        responder.reject("first \"quoted\"\nline");
        responder.resolve(JsonReply::null());
        EXPECT_TRUE(responder.answered());
    }
    {
        auto dropped = answers.responder();
        auto moved = std::move(dropped);
    }
    ASSERT_EQ(answers.received.size(), 2u);
    EXPECT_FALSE(answers.received[0].ok);
    EXPECT_EQ(answers.received[0].json, R"("first \"quoted\"\nline")");
    EXPECT_FALSE(answers.received[1].ok);
    EXPECT_EQ(answers.received[1].json, nlohmann::json(std::string(Responder::DROPPED_TEXT)).dump());
}

} // namespace
} // namespace korivane
