/*
 * Drives the routines that gather a prompt's text and checks both what they return and what they
 * log. The fixture puts one application window on a fake desktop and shares a clock, click state,
 * cursor and held-key cache between the calls of a test. A click made through click() lands in
 * that state, and the routines read it from there, either into a note for the model or through
 * record_clicks to the learned notes. Further tests cover session peeks that must not block, trace
 * labels, the window info block and the choice of user message form.
 */
#include <algorithm>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "guide/prompt_texts.h"
#include "guide/request_routines.h"
#include "platform/fake/fake_desktop.h"
#include "router_fixture.h"
#include "support/window_facts.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

constexpr WindowId TARGET = 0x500;
constexpr std::uint32_t PID = 500;

class RequestRoutines : public ::testing::Test {
protected:
    RequestRoutines()
    {
        desk.exe_paths[PID] = "/usr/bin/gnome-text-editor";
        desk.add_window(testing::app_window(TARGET, PID, "Notes"));
        // Keeps the stem and the number of clicks of each call, so a call that hands over no
        // clicks still leaves an entry with 0.
        hooks.record_clicks = [this](WindowIdentity const& identity, std::vector<ClickRecord> const& clicks) {
            fed.emplace_back(identity.exe_stem, clicks.size());
        };
    }

    // A click on a described button of the target, now.
    void click(std::string label)
    {
        // The watch is set anew for each click, since click_report_note drops it when called
        // without a window.
        clicks.set_click_watch(PID);
        // count_click gives back the key under which the description is filed, so counting has to
        // come first.
        auto const counted = clicks.count_click(PID, Point { 10, 10 });
        ASSERT_TRUE(counted);
        clicks.record_description(*counted, ClickDescription { "Button", std::move(label), "" });
    }

    PromptSources sources() { return { desk.windows_port, clicks, cursor, held, hooks, clock }; }

    // Declared before clicks, which is built over it: members are initialised in declaration
    // order.
    ManualClock clock;
    FakeDesktop desk;
    LastClickState clicks { clock };
    ClickCursor cursor;
    HeldComboCache held;
    PromptHooks hooks;
    std::vector<std::pair<std::string, std::size_t>> fed;
};

TEST_F(RequestRoutines, ClickIsReportedUpToTwoMinutesOld)
{
    // The note for the prompt is wrapped in newlines, while the log line checked below carries the
    // same sentence without them.
    std::string const note =
        "\n[Last user action] The user clicked Button \"Save\". Treat this as what they just "
        "did — if it is not what you asked for, say so and correct course instead of "
        "assuming your previous step succeeded.\n";
    click("Save");
    // Exactly 120 s is still reported; the extra second further down makes 121 s and ends it.
    clock.advance(120s);
    {
        log::CaptureScope logs;
        EXPECT_EQ(click_report_note(desk.windows_port, clicks, TARGET, true), note);
        EXPECT_TRUE(
            logs.contains(std::string("[click] reported to AI: ") +
                          "[Last user action] The user clicked Button \"Save\". Treat this as what they "
                          "just did — if it is not what you asked for, say so and correct course instead "
                          "of assuming your previous step succeeded."));
    }
    {
        // A fresh capture, so that the count of one log line leaves out the report logged above.
        log::CaptureScope logs;
        // With false as the last argument the click is withheld although it is still recent
        // enough, and the reason goes to the log.
        EXPECT_EQ(click_report_note(desk.windows_port, clicks, TARGET, false), std::nullopt);
        ASSERT_EQ(logs.texts().size(), 1u);
        EXPECT_TRUE(
            logs.texts()[0].starts_with("[click] not reported, a new task has asked for nothing yet: "));
    }
    clock.advance(1s);
    EXPECT_EQ(click_report_note(desk.windows_port, clicks, TARGET, true), std::nullopt);
    // Without a window the watch is dropped.
    EXPECT_EQ(click_report_note(desk.windows_port, clicks, std::nullopt, true), std::nullopt);
    EXPECT_EQ(clicks.watched_process(), 0u);
}

TEST_F(RequestRoutines, ClickCursorHandsEachClickOverOnce)
{
    WindowIdentity const identity { "gnome-text-editor", "Notes", std::nullopt, "Notes" };
    // Zero sets where the cursor starts and is not handed over: three clicks give a first batch of
    // 2 and leave the position at 2.
    click("Zero");
    click("One");
    click("Two");
    feed_recent_clicks(cursor, clicks, hooks, identity);
    EXPECT_EQ(cursor.position(), 2u);
    // Nothing is new here, yet the hook is still called, with an empty list.
    feed_recent_clicks(cursor, clicks, hooks, identity);
    click("Three");
    // Skipping moves the cursor past Three without calling the hook, so the feed after it hands
    // over 0 clicks.
    skip_recent_clicks(cursor, clicks);
    EXPECT_EQ(cursor.position(), 3u);
    feed_recent_clicks(cursor, clicks, hooks, identity);
    // The learned notes hear of every request, with or without clicks.
    EXPECT_EQ(fed, (std::vector<std::pair<std::string, std::size_t>> {
                       { "gnome-text-editor", 2 }, { "gnome-text-editor", 0 }, { "gnome-text-editor", 0 } }));
}

// Two requests reach prompt assembly at once: each click goes to the learned notes exactly once.
TEST_F(RequestRoutines, TwoFeedersAtOnceHandEachClickOverOnce)
{
    WindowIdentity const identity { "gnome-text-editor", "Notes", std::nullopt, "Notes" };
    // The hook runs on both feeder threads, so the vector needs a lock of its own.
    std::mutex fed_lock;
    std::vector<std::uint64_t> handed;
    // Replaces the fixture's hook, which keeps counts, where this test needs sequence numbers to
    // spot a duplicate.
    hooks.record_clicks = [&](WindowIdentity const&, std::vector<ClickRecord> const& records) {
        std::lock_guard lock(fed_lock);
        for (auto const& record : records)
            handed.push_back(record.sequence);
    };
    // The cursor starts on the first click the process records.
    click("Zero");
    // Zero is left out of this count because it is not handed over: after the first round the
    // total is 3, after the last one 6000.
    std::size_t recorded = 0;
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 3; ++i, ++recorded)
            click("Button " + std::to_string(recorded));
        // A latch can be used once, so each round makes its own. Both threads wait until the
        // second arrives, which gives the two feeds a real chance to overlap.
        std::latch start(2);
        auto feed = [&] {
            start.arrive_and_wait();
            feed_recent_clicks(cursor, clicks, hooks, identity);
        };
        std::thread first(feed);
        std::thread second(feed);
        // Both joins come before handed is read without its lock and before the latch goes out of
        // scope.
        first.join();
        second.join();
        ASSERT_EQ(handed.size(), recorded) << "round " << round;
    }
    // The totals alone would miss one click lost and another handed over twice. The threads may
    // append out of order, so equal numbers are neighbours only after sorting.
    std::ranges::sort(handed);
    EXPECT_EQ(std::ranges::adjacent_find(handed), handed.end());
}

TEST_F(RequestRoutines, SessionSummaryReadNeverWaits)
{
    test::RouterFixture fx;
    EXPECT_EQ(peek_session_goal(fx.router_lock, fx.router), "");
    Session const started = begin_session(fx.router.session_store, "Rename the file", clock);
    // Written without the router lock, as no other thread uses the router yet.
    fx.router.session_store.current_session()->plan_outline = { "Open", "Rename" };
    fx.router.session_store.current_session()->plan_completed_count = 1;
    EXPECT_EQ(fx.router.session_store.current_session()->id, started.id);
    EXPECT_EQ(peek_session_goal(fx.router_lock, fx.router), "Rename the file");
    EXPECT_EQ(peek_session_plan_outline(fx.router_lock, fx.router),
              (std::vector<std::string> { "Open", "Rename" }));
    EXPECT_EQ(peek_session_plan_completed(fx.router_lock, fx.router), 1u);

    std::lock_guard busy(fx.router_lock);
    // Starting values that differ from the fallbacks, so the checks at the end prove that the
    // peeks ran and returned empty results.
    std::string goal = "unset";
    std::vector<std::string> outline { "unset" };
    std::uint64_t completed = 9;
    // Read from another thread: the lock is held here, by a request in flight.
    std::thread([&] {
        // The lock stays held until join returns, so a peek that waited for it would hang the test
        // here.
        goal = peek_session_goal(fx.router_lock, fx.router);
        outline = peek_session_plan_outline(fx.router_lock, fx.router);
        completed = peek_session_plan_completed(fx.router_lock, fx.router);
    }).join();
    // A busy lock reads just like a router with no session: the caller gets an empty goal, not an
    // error.
    EXPECT_EQ(goal, "");
    EXPECT_TRUE(outline.empty());
    EXPECT_EQ(completed, 0u);
}

TEST_F(RequestRoutines, TraceAppNameAndScopeLabel)
{
    // Replaces the path set by the constructor. Both the folder and the .bin ending are dropped
    // from the name.
    desk.exe_paths[PID] = "/usr/lib/libreoffice/program/soffice.bin";
    EXPECT_EQ(trace_app_name(desk.windows_port, TARGET), "soffice");
    EXPECT_EQ(trace_app_name(desk.windows_port, std::nullopt), std::nullopt);
    // An id that no window on the desktop has gives no name, just as a missing id does.
    EXPECT_EQ(trace_app_name(desk.windows_port, WindowId { 0x999 }), std::nullopt);
    EXPECT_EQ(screen_scope_label(Rect { 0, 0, 1920, 1080 }), "Screen");
    EXPECT_EQ(screen_scope_label(std::nullopt), "Entire desktop");
}

TEST_F(RequestRoutines, WindowInfoBlockOfANewTaskCarriesNoNotes)
{
    click("Save");
    held.add({ "ctrl+shift+p" });
    // The pack text follows the title line directly, and the system line comes last.
    hooks.pack_block = [](std::string_view title) {
        return std::string("\n[Pack for ") + std::string(title) + "]";
    };
    log::CaptureScope logs;
    // This request counts as a new task, so neither the click nor the held keys show in the block.
    auto const block = assemble_window_info_block(
        sources(), WindowInfoRequest { .text = "Print the page", .target_window = TARGET });
    EXPECT_EQ(block, "\n[Current Window Info]\nTitle: 'Notes'\n[Pack for Notes]" + system_line());
    EXPECT_TRUE(logs.contains("[click] not reported, a new task has asked for nothing yet: [Last user "
                              "action] The user clicked Button "
                              "\"Save\". Treat this as what they just did — if it is not what you asked for, "
                              "say so and correct course "
                              "instead of assuming your previous step succeeded."));

    // A reply carries both notes; a screen scope has no heading and no pack block.
    held.add({ "ctrl+shift+p" });
    auto const reply =
        assemble_window_info_block(sources(), WindowInfoRequest { .text = "yes", .is_reply = true });
    // The expected note comes from a second cache with the same combination; the "?" stands in if
    // that cache gives no note, so the comparison does not pass unnoticed.
    HeldComboCache same;
    same.add({ "ctrl+shift+p" });
    EXPECT_EQ(reply, system_line() + held_keys_prompt_note(same).value_or("?"));
}

TEST(UserMessage, FormFollowsTheKindOfRequest)
{
    std::vector<GuidanceStep> plan(1);
    plan[0].instruction = "Click Save";
    plan[0].expected_result = "Saved";
    // Varies the three inputs that decide the form and keeps the rest fixed.
    auto const build = [&](std::string_view text, bool is_reply, bool continuation) {
        return build_user_message(UserMessageInputs { .text = text,
                                                      .is_reply = is_reply,
                                                      .continuation = continuation,
                                                      .context = "CTX",
                                                      .goal = "Save it",
                                                      .voice_language = "auto",
                                                      .plan_steps = plan,
                                                      .expected_result = true,
                                                      .last_state_summary = "Editor open" });
    };
    std::string const completed = "[User completed: \"Click Save\"]";
    struct Case {
        std::string text;
        bool is_reply;
        bool continuation;
        std::string expected;
    };
    // The expected texts come from the prompt builders themselves, so the table tests which form
    // is chosen, not its wording. Empty text gives a continuation even when flagged as a reply,
    // and in the last row the continuation flag wins over the reply flag.
    std::vector<Case> const cases {
        { "Blue", true, false, reply_prompt("Blue", "CTX", "Save it", std::nullopt, "auto") },
        { "Save it", false, false, task_prompt("Save it", "CTX", std::nullopt, "auto") },
        { "", false, false, continuation_prompt("", "Editor open", "CTX", "Save it", std::nullopt, "auto") },
        { "", true, false, continuation_prompt("", "Editor open", "CTX", "Save it", std::nullopt, "auto") },
        { completed, true, true,
          continuation_prompt(expand_completion_note(completed, plan, true), "Editor open", "CTX", "Save it",
                              std::nullopt, "auto") },
    };
    for (auto const& c : cases)
        EXPECT_EQ(build(c.text, c.is_reply, c.continuation), c.expected) << c.text << c.is_reply;
    // Checked against literal text, because the table's last row builds its expectation with the
    // same expand_completion_note and would not notice this line going missing.
    EXPECT_NE(build(completed, false, true).find("[Expected after that step: Saved]"), std::string::npos);
}

} // namespace
} // namespace korivane
