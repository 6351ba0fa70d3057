/*
 * Registers small bodies in a CommandTable, dispatches invocations to them, and compares the
 * serialised JSON text and the ok flag that reach the Responder. Where an answer may come from
 * another thread, the test takes it through a promise and waits at most ten seconds, so a lost
 * answer fails the test instead of hanging it. Many bodies capture the test's locals by reference,
 * so a test collects its answers before those locals go.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_dispatcher.h"
#include "support/fake_app_handle.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::FakeAppHandle;

// Collects answers without a lock, so it is for answers given on the test's own thread. Its
// responders hold a pointer to it, so it must stay in place until they have answered or been
// dropped.
struct Answers {
    std::vector<CommandAnswer> received;
    Responder responder()
    {
        return Responder([this](CommandAnswer answer) { received.push_back(std::move(answer)); });
    }
};

// Dispatches one invocation and waits (up to 10 s) for its one answer, from whichever thread.
CommandAnswer answer_of(CommandTable& table, FakeAppHandle& app, std::string command,
                        nlohmann::json args = nlohmann::json::object())
{
    // The responder shares ownership of the promise, so an answer that arrives after the wait has
    // run out still finds it alive.
    auto done = std::make_shared<std::promise<CommandAnswer>>();
    auto future = done->get_future();
    table.dispatch({ std::move(command), std::move(args), "panel" },
                   Responder([done](CommandAnswer answer) { done->set_value(std::move(answer)); }), app);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Calling get() here would block for as long as the answer stays away, so the helper
        // records the failure and hands back an empty answer.
        ADD_FAILURE() << "never answered";
        return {};
    }
    return future.get();
}

// A prepared task lets go of what it holds (a step command's place among the commands at work) as its
// body returns, before the answer goes: a page that asks as soon as it has the answer must not find
// the command still at work.
TEST(CommandTable, APreparedTaskLetsGoOfWhatItHoldsBeforeItsAnswerIsSent)
{
    struct Held {
        std::shared_ptr<std::atomic<bool>> alive;
        explicit Held(std::shared_ptr<std::atomic<bool>> flag) : alive(std::move(flag)) { *alive = true; }
        // Moving empties the source's pointer, so the destructor of a moved-from Held leaves the
        // flag alone. Without this, the first move on the way into the task body would clear the
        // flag while the body still needs it. Declaring the move also removes copying, so there is
        // one live holder at a time.
        Held(Held&& other) noexcept : alive(std::move(other.alive)) {}
        ~Held()
        {
            if (alive)
                *alive = false;
        }
    };
    auto const alive = std::make_shared<std::atomic<bool>>(false);
    CommandTable table;
    // The outer function prepares the task and returns the body that does the work. Held is
    // created during preparation and travels inside the body, so the flag is true from then until
    // the body is destroyed.
    table.add_prepared_task("step", [alive](Invocation const&, AppHandle&) -> Result<CommandTable::TaskBody> {
        return CommandTable::TaskBody(
            [held = Held(alive)]() -> Result<JsonReply> { return JsonReply::of(*held.alive ? 1 : 0); });
    });
    FakeAppHandle app;
    auto done = std::make_shared<std::promise<bool>>();
    auto held_when_answered = done->get_future();
    table.dispatch({ "step", nlohmann::json::object(), "panel" },
                   Responder([done, alive](CommandAnswer answer) {
                       EXPECT_EQ(answer.json, "1") << "the body ran without what it holds";
                       // The flag is read inside the responder, at the moment the answer arrives.
                       // Read after the wait, it could have been cleared in the meantime, and a
                       // release that came too late would go unnoticed.
                       done->set_value(*alive);
                   }),
                   app);
    ASSERT_EQ(held_when_answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(held_when_answered.get()) << "what the task holds was still there when its answer went";
}

TEST(CommandTable, AnswersEachInvocationOnceWithTheBodysResultOrError)
{
    CommandTable table;
    table.add_sync("double", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        // contains() is false for arguments that are null or lack the key, so the type check after
        // it reads only a member that exists. With n = 21 the body answers 42; with n = "x" the
        // type check refuses it.
        if (!invocation.args.contains("n") || !invocation.args["n"].is_number_integer())
            return fail("invalid args `n` for command `double`: expected an integer");
        return JsonReply::of(invocation.args["n"].get<int>() * 2);
    });
    table.add_sync("record", [](Invocation const&, AppHandle&) -> Result<JsonReply> {
        // Raw text goes out as written. Built as an nlohmann::json object, the same record would
        // come out with its keys sorted, as {"a":2,"z":1}.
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
        // Each case gets a fresh collector, so a size of one means this invocation was answered
        // exactly once.
        Answers answers;
        // Names match by exact case: "double" is registered and "Double" is not, and the unknown
        // name still gets an answer, a rejection.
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
        // The thread takes its own copy of the text and ownership of the responder. The join makes
        // the body wait for it, so the thread cannot outlive the test.
        std::thread([text = invocation.args.value("text", std::string()),
                     responder = std::move(responder)]() mutable {
            responder.resolve(JsonReply::of(text));
        }).join();
    });
    FakeAppHandle app;
    EXPECT_EQ(answer_of(table, app, "later", { { "text", "done" } }).json, R"("done")");
}

// Ordered bodies run off the calling thread, one at a time, in the order the invocations came; an
// asynchronous body starts only after the ordered ones delivered before it.
TEST(CommandTable, OrderedBodiesRunOneAtATimeInDeliveryOrderAndTasksStartAfterThem)
{
    CommandTable table;
    std::mutex mutex;
    std::vector<std::string> events;
    // Counts the steps that are inside their body at the same moment.
    std::atomic<int> running { 0 };
    auto const caller = std::this_thread::get_id();
    auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    table.add_ordered("step", [&](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        // fetch_add returns the count before the addition, so 0 means no other step was running. A
        // step that started beside another would get 1 and report false.
        bool const alone = running.fetch_add(1) == 0;
        auto const n = invocation.args.at("n").get<int>();
        // The first step is slow, as a window manager can be.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("step " + std::to_string(n));
        running.fetch_sub(1);
        // One boolean carries both checks: the answer is false if the step overlapped another or
        // ran on the thread that dispatched it.
        return JsonReply::of(alone && std::this_thread::get_id() != caller);
    });
    table.add_task("task", [&](Invocation const&, AppHandle&) -> Result<JsonReply> {
        // The task answers null, which passes the shared check against "false" below, since that
        // check is about the steps.
        note("task");
        return JsonReply::null();
    });
    FakeAppHandle app;
    std::vector<std::future<CommandAnswer>> answers;
    auto send = [&](std::string command, nlohmann::json args) {
        auto done = std::make_shared<std::promise<CommandAnswer>>();
        answers.push_back(done->get_future());
        table.dispatch({ std::move(command), std::move(args), "panel" },
                       Responder([done](CommandAnswer answer) { done->set_value(std::move(answer)); }), app);
    };
    // All four go out without waiting for an answer. The slow step 0 comes first, so steps run in
    // parallel would let 1 and 2 record themselves before it.
    send("step", { { "n", 0 } });
    send("task", nlohmann::json::object());
    send("step", { { "n", 1 } });
    send("step", { { "n", 2 } });
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto const received = answer.get();
        EXPECT_TRUE(received.ok);
        EXPECT_NE(received.json, "false") << "a step ran on the caller's thread or beside another";
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "step 0");
    std::vector<std::string> steps;
    // The task must follow step 0, which was sent before it, but may run before, between or after
    // steps 1 and 2. It is filtered out so that only the order of the steps is compared.
    std::ranges::copy_if(events, std::back_inserter(steps), [](auto const& e) { return e != "task"; });
    EXPECT_EQ(steps, (std::vector<std::string> { "step 0", "step 1", "step 2" }));
}

// A command that waits on something that never answers keeps the queue only until the hold limit
// has passed on the table's clock; the commands after it then run, and it still answers once its
// wait ends.
TEST(CommandTable, ACommandThatNeverEndsHoldsTheQueueOnlyForTheHoldLimit)
{
    // Lives as long as the program: the queue may look at it once more after the test has ended.
    static ManualClock clock;
    // The five-second hold limit is measured on the manual clock, so it passes only when the test
    // advances that clock.
    CommandTable table(clock, std::chrono::seconds(5));
    std::promise<void> unstuck;
    std::shared_future<void> const stuck = unstuck.get_future().share();
    std::atomic<bool> entered { false };
    table.add_ordered("stuck", [&](Invocation const&, AppHandle&) -> Result<JsonReply> {
        entered = true;
        stuck.wait();
        return JsonReply::of("late");
    });
    table.add_ordered("next",
                      [](Invocation const&, AppHandle&) -> Result<JsonReply> { return JsonReply::of(1); });
    table.add_task("task",
                   [](Invocation const&, AppHandle&) -> Result<JsonReply> { return JsonReply::of(2); });
    FakeAppHandle app;
    log::CaptureScope logs;
    std::vector<std::future<CommandAnswer>> answers;
    for (auto const* command : { "stuck", "next", "task" }) {
        auto done = std::make_shared<std::promise<CommandAnswer>>();
        answers.push_back(done->get_future());
        table.dispatch({ command, nlohmann::json::object(), "panel" },
                       Responder([done](CommandAnswer answer) { done->set_value(std::move(answer)); }), app);
    }
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The clock is left alone until the stuck body is running, so that the time added below counts
    // against its hold. The real-time limit, shared with the loop further down, keeps either from
    // spinning for ever.
    while (!entered && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Short of the limit, the commands after it still wait.
    clock.advance(std::chrono::milliseconds(4900));
    // The manual clock stands at 4900 of 5000 ms. The 300 ms of real time give a queue that let go
    // too early the chance to show it.
    EXPECT_EQ(answers[1].wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    bool went_ahead = false;
    while (!went_ahead && std::chrono::steady_clock::now() < limit) {
        // The first pass brings the hold to 5100 ms, just over the limit. The queue notices on its
        // own thread, so each pass also waits a little in real time before advancing again.
        clock.advance(std::chrono::milliseconds(200));
        went_ahead = answers[1].wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    }
    // The stuck body is released before the check, because a failed ASSERT leaves the test at once
    // and that body still uses its locals.
    unstuck.set_value();
    ASSERT_TRUE(went_ahead) << "the command after the stuck one never ran";
    EXPECT_EQ(answers[1].get().json, "1");
    ASSERT_EQ(answers[2].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers[2].get().json, "2");
    ASSERT_EQ(answers[0].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers[0].get().json, R"("late")");
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "[commands] stuck still runs after 5000 ms; the commands after it go ahead"));
}

TEST(CommandTable, ABodyThatThrowsRejectsOnlyItsOwnInvocation)
{
    CommandTable table;
    // nlohmann throws when a member is read from arguments that are not an object.
    table.add_sync("read", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(invocation.args.value("text", std::string()));
    });
    // An int is not a std::exception and carries no message, so the expected rejection names the
    // command and gives no reason.
    table.add_sync("odd", [](Invocation const&, AppHandle&) -> Result<JsonReply> { throw 42; });
    // The body owns its responder, which is destroyed unanswered when at() throws. The caller
    // therefore gets the dropped-answer text, and the exception is left to the log.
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
        // Capturing anew for each case makes the single error line below belong to this command
        // alone.
        log::CaptureScope logs;
        auto const received = answer_of(table, app, c.command, c.args);
        EXPECT_FALSE(received.ok) << c.command;
        EXPECT_EQ(received.json, c.json) << c.command;
        // An asynchronous body's dropped answer goes out while its failure is still being logged.
        for (int tries = 0; tries < 2000 && logs.lines().empty(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(logs.lines().size(), 1u) << c.command;
        EXPECT_EQ(logs.lines()[0].level, log::Level::error) << c.command;
    }
    // The same table and the same command still work after the three failures, so a throw leaves
    // nothing behind.
    EXPECT_EQ(answer_of(table, app, "read", { { "text", "still works" } }).json, R"("still works")");
}

TEST(CommandTable, TaskEntriesAnswerOnceFromThePoolEvenWhenTheBodyThrows)
{
    CommandTable table;
    auto const caller = std::this_thread::get_id();
    // The caller's id is captured by value, and the answer is true only when the body runs on a
    // different thread.
    table.add_task("where", [caller](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(std::this_thread::get_id() != caller);
    });
    table.add_task("plain_error",
                   [](Invocation const&, AppHandle&) -> Result<JsonReply> { return fail("no"); });
    // A task body never sees a responder, so its exception becomes the rejection itself, with the
    // command's name and the exception's text.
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
        // The future may be taken after the dispatch: a promise that has already been set keeps
        // its value until it is asked for.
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
    // \xC3 opens a two-byte sequence but a space follows, and \xFF never occurs in UTF-8. Each
    // becomes one U+FFFD, the bytes EF BF BD, while the space between them stays. By default
    // nlohmann's dump() throws on such text, so it has to be told to replace.
    std::string const bad = "caf\xC3 \xFF/x";
    Answers answers;
    // Both responders are temporaries that end right after answering. The count of two shows that
    // an answered responder adds no dropped answer when it is destroyed.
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
        // The second answer is ignored without an error, so the first one stands.
        responder.resolve(JsonReply::null());
        EXPECT_TRUE(responder.answered());
    }
    {
        auto dropped = answers.responder();
        // Both objects end with this block, but the duty to answer moved with the responder. The
        // emptied one must stay silent, or the total below would be three.
        auto moved = std::move(dropped);
    }
    ASSERT_EQ(answers.received.size(), 2u);
    EXPECT_FALSE(answers.received[0].ok);
    // The text is sent as a JSON string, so its quotes and its line break arrive escaped.
    EXPECT_EQ(answers.received[0].json, R"("first \"quoted\"\nline")");
    EXPECT_FALSE(answers.received[1].ok);
    EXPECT_EQ(answers.received[1].json, nlohmann::json(std::string(Responder::DROPPED_TEXT)).dump());
}

} // namespace
} // namespace korivane
