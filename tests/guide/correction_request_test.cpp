// The Wrong button's correction on fakes: a local Ollama stand-in answers, the fake desktop holds
// the application window, and the prompt the model received is read back from the request.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "flow_fixture.h"
#include "guide/correction_request.h"
#include "guide/request_capture.h"
#include "guide/request_routines.h"
#include "model_answers.h"
#include "session/session_store.h"
#include "support/bounded_run.h"

namespace korivane {
namespace {

using test::answer_step;
using test::FakeHttpServer;

// The same id goes into followed_hwnd and pinned_hwnd and finds the window on the fake desktop, so
// the request and the fake agree on which window is meant.
constexpr WindowId APP = test::GUIDED_APP;

// Arguments come in the order instruction, target, reason. The reason is the short code that
// decides whether the step is listed for the model.
RejectedStep rejected(std::string instruction, std::string target, std::optional<std::string> reason)
{
    return RejectedStep { std::move(instruction), std::move(target), std::move(reason) };
}

// Calls correction_text directly, without a server or a desktop. The expected strings are built
// from CORRECTION_OPENING and rejected_steps_block themselves, so rewording either one keeps this
// test green; what it fixes is how the parts are joined.
TEST(CorrectionText, JoinsTheSentenceTheBlockAndTheNote)
{
    std::string const opening(CORRECTION_OPENING);
    std::vector<RejectedStep> const listed { rejected("Click Save", "Save", "wrong_instruction") };
    // Neither of these reasons puts a step in the block, so two rejected steps must give the same
    // text as an empty list.
    std::vector<RejectedStep> const unlisted { rejected("Click Save", "Save", "wrong_spot"),
                                               rejected("Click Open", "", "not_found") };
    auto const block = rejected_steps_block(listed);
    struct Case {
        char const* name;
        std::vector<RejectedStep> steps;
        std::optional<std::string> note;
        std::string expected;
    };
    // The separator depends on the block. Without one the note follows the opening after a space;
    // with one the block and the note each start a new line. A note is kept as typed: " use the
    // menu " after "User note: " leaves two spaces in the middle and one at the end. A note of
    // three spaces is dropped together with its label.
    std::vector<Case> const cases {
        { "nothing to add", {}, std::nullopt, opening },
        { "a note without a block", {}, "use the menu", opening + " User note: use the menu" },
        { "a note after the block", listed, " use the menu ",
          opening + "\n" + block + "\nUser note:  use the menu " },
        { "a note of spaces", listed, "   ", opening + "\n" + block },
        { "only pointer rejections: no block", unlisted, "x", opening + " User note: x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correction_text(c.steps, c.note), c.expected);
    }
}

// The plan [Click Save, Click Open] on screen, the editor followed, a session open.
struct CorrectionCase {
    char const* name = "";
    // Rejections already recorded before the request; the one made by args is added behind them.
    std::vector<RejectedStep> earlier {};
    // The cases fill this by position: the note first, the reason third, the index of the rejected
    // step fourth.
    CorrectionArgs args {};
    nlohmann::json answer {};
    // Decides only whether the router's store has a session. The session id in the target window
    // state is set either way.
    bool session = true;
    bool minimised_pin = false;
    bool full_screen = false;

    // When set, the request must fail with exactly this text and without a model call, and the
    // expectations about the prompt and the reply are skipped.
    std::optional<std::string> error {};
    // Checked for failing cases too, because a rejection is recorded even if the request then
    // stops.
    std::size_t rejected_after = 0;
    std::vector<std::string> prompt_has {};
    std::vector<std::string> prompt_lacks {};
    // Expected length of both the reply's steps and the stored plan.
    std::size_t steps = 1;
    // Set when the model's first step repeats the rejected one. It also implies needs_input, a
    // cleared overlay and the fixed assistant turn.
    bool no_new_step = false;
};

// Claims 9 completed steps for an outline of 3, so a count passed through unchecked would show up
// as 9 instead of 3.
nlohmann::json with_outline(nlohmann::json answer)
{
    answer["plan_outline"] = { "Open the menu", "Save", "Close" };
    answer["plan_completed_count"] = 9;
    return answer;
}

class Correction : public ::testing::Test {
protected:
    // What is left after one request, copied out as values because the fixture and its server are
    // destroyed when run returns.
    struct Run {
        // Starts as a failure, so a result that was not filled in cannot pass for a successful
        // reply.
        StepOutcome outcome = fail("not run");
        std::vector<std::string> prompts;
        std::vector<RejectedStep> rejected;
        std::vector<GuidanceStep> plan;
        std::optional<Session> session;
        std::vector<std::string> events;
        std::optional<std::string> last_overlay_kind;
    };

    // Builds a new server and fixture for each case, so rejections, plans and sessions do not
    // carry over. The state has to be in place before the request, and everything is read back
    // after it has returned.
    Run run(CorrectionCase const& c)
    {
        FakeHttpServer server({ test::ollama_reply(c.answer) });
        test::FlowFixture fixture(test::ollama_config(server.url("")));
        test::add_guided_desktop(fixture.platform, true);
        if (c.minimised_pin)
            fixture.platform.fake_desktop().find_window(APP)->facts.minimized = true;
        {
            // The enclosing braces release the state before the request starts, since the request
            // writes its rejections and its plan to the same block.
            auto state = fixture.target_window.lock();
            state->followed_hwnd = APP;
            if (c.minimised_pin)
                state->pinned_hwnd = APP;
            state->full_screen = c.full_screen;
            GuidanceStep save;
            save.instruction = "Click Save";
            save.target_text = "Save";
            GuidanceStep open;
            open.instruction = "Click Open";
            open.target_text = "Open";
            // Index 0 is Click Save and index 1 is Click Open, so index 2 is the first one past
            // the end.
            state->plan_steps = { save, open };
            state->rejected_steps = c.earlier;
            state->current_session_id = "session-1";
        }
        if (c.session) {
            // The session store belongs to the router, so it is changed under the router's lock,
            // which is released again before the request runs.
            std::lock_guard lock(fixture.router.router_lock);
            begin_session(fixture.router.router.session_store, "Save the report");
        }
        auto flow = fixture.context();
        Run result;
        result.outcome = run_correction_request(flow, test::inline_hooks(), c.args);
        for (auto const& request : server.requests()) {
            auto const body = nlohmann::json::parse(request.body);
            // The correction text is in the last message of the chat body. The at calls throw if
            // the body has another shape, which fails the test instead of comparing an empty
            // prompt.
            result.prompts.push_back(body.at("messages").back().at("content").get<std::string>());
        }
        {
            auto state = fixture.target_window.lock();
            result.rejected = state->rejected_steps;
            result.plan = state->plan_steps;
        }
        // The pointer leads into the fixture's store, so the session is cloned. With no session in
        // the store the optional stays empty.
        if (auto* session = fixture.router.router.session_store.current_session())
            result.session = clone_session(*session);
        // Each overlay update overwrites the one before, which leaves the kind that was on screen
        // at the end.
        for (auto const& emit : fixture.tracking.host.emits)
            if (emit.event == "overlay:update")
                result.last_overlay_kind = nlohmann::json::parse(emit.payload).at("kind").get<std::string>();
        for (auto const& event : fixture.app.emitted)
            result.events.push_back(event.event);
        return result;
    }
};

TEST_F(Correction, EdgeCases)
{
    // Shares neither its instruction nor its target with the planned steps, so it counts as new in
    // each case that uses it.
    auto const next_step = answer_step("Click the File menu", "File");
    // A repeat is found in two ways. "click   SAVE!" equals "Click Save" once case, spacing and
    // punctuation are ignored, even with the target "Other". With already_done, the target " save
    // " equals "Save" although the instruction differs. With no reason, the same target is
    // accepted as new, and after wrong_spot even an identical step is accepted, since there the
    // pointer was wrong and not the action.
    std::vector<CorrectionCase> const cases {
        { .name = "index absent: earlier rejections and the note still go",
          .earlier = { rejected("Click Print", "Print", "wrong_instruction") },
          .args = { "use the menu", std::nullopt, std::nullopt, std::nullopt },
          .answer = test::answer_with({ next_step }),
          .rejected_after = 1,
          .prompt_has = { "1. \"Click Print\" (target \"Print\"): the wrong action for the goal",
                          "\nUser note: use the menu" } },
        { .name = "index equal to the plan's length records nothing",
          .args = { std::nullopt, std::nullopt, "wrong_instruction", 2 },
          .answer = test::answer_with({ next_step }),
          .prompt_lacks = { "[Rejected steps]" } },
        { .name = "a step rejected twice is listed twice",
          .earlier = { rejected("Click Save", "Save", "wrong_instruction") },
          .args = { std::nullopt, std::nullopt, "wrong_instruction", 0 },
          .answer = test::answer_with({ next_step }),
          .rejected_after = 2,
          .prompt_has = { "1. \"Click Save\"", "2. \"Click Save\"" } },
        { .name = "a pointer rejection stays out of the block and never repeats",
          .args = { std::nullopt, std::nullopt, "wrong_spot", 0 },
          .answer = test::answer_with({ answer_step("Click Save", "Save") }),
          .rejected_after = 1,
          .prompt_has = { std::string(CORRECTION_OPENING) },
          .prompt_lacks = { "[Rejected steps]", "User note:" } },
        { .name = "a note of spaces adds nothing",
          .args = { "   ", std::nullopt, std::nullopt, std::nullopt },
          .answer = test::answer_with({ next_step }),
          .prompt_lacks = { "User note:" } },
        { .name = "a repeat in other case and punctuation",
          .args = { std::nullopt, std::nullopt, "wrong_instruction", 0 },
          .answer = test::answer_with({ answer_step("click   SAVE!", "Other") }),
          .rejected_after = 1,
          .steps = 0,
          .no_new_step = true },
        { .name = "the same target repeats a step already done",
          .args = { std::nullopt, std::nullopt, "already_done", 0 },
          .answer = test::answer_with({ answer_step("Press the disk icon", " save ") }),
          .rejected_after = 1,
          .steps = 0,
          .no_new_step = true },
        { .name = "the same target without a reason is new",
          .args = { std::nullopt, std::nullopt, std::nullopt, 0 },
          .answer = test::answer_with({ answer_step("Press the disk icon", "Save") }),
          .rejected_after = 1 },
        { .name = "only the first step is compared",
          .args = { std::nullopt, std::nullopt, "wrong_instruction", 0 },
          .answer = test::answer_with({ next_step, answer_step("Click Save", "Save") }),
          .rejected_after = 1,
          .steps = 2 },
        { .name = "no session in the router",
          .args = { std::nullopt, std::nullopt, std::nullopt, 1 },
          .answer = test::answer_with({ next_step }),
          .session = false,
          .rejected_after = 1 },
        { .name = "a minimised pinned window still records the rejection",
          .args = { std::nullopt, std::nullopt, "wrong_instruction", 0 },
          .answer = test::answer_with({ next_step }),
          .minimised_pin = true,
          .error = "pinned_window_minimized",
          .rejected_after = 1 },
        { .name = "full-screen scope",
          .args = { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
          .answer = test::answer_with({ next_step }),
          .full_screen = true,
          .prompt_lacks = { "[Current Window Info]" } },
        { .name = "the completed count is kept within the outline",
          .args = { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
          .answer = with_outline(test::answer_with({ next_step })) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = run(c);
        // Stands before the error branch so that the minimised window case is checked as well: its
        // rejection count must be 1 although the request failed.
        EXPECT_EQ(result.rejected.size(), c.rejected_after);
        if (c.error) {
            ASSERT_FALSE(result.outcome);
            EXPECT_EQ(result.outcome.error().render(), *c.error);
            EXPECT_TRUE(result.prompts.empty()) << "no model request";
            continue;
        }
        ASSERT_TRUE(result.outcome) << result.outcome.error().render();
        auto const& reply = *result.outcome;
        // One correction means one model request, also when the answer repeats the rejected step:
        // the request is not sent again. The assertion also protects the front call below.
        ASSERT_EQ(result.prompts.size(), 1u);
        auto const& prompt = result.prompts.front();
        EXPECT_NE(prompt.find(CORRECTION_OPENING), std::string::npos) << prompt;
        for (auto const& part : c.prompt_has)
            EXPECT_NE(prompt.find(part), std::string::npos) << part << "\nin\n" << prompt;
        for (auto const& part : c.prompt_lacks)
            EXPECT_EQ(prompt.find(part), std::string::npos) << part << "\nin\n" << prompt;

        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.session_id, "session-1");
        // The corrected plan starts over at its first step, whichever index was rejected; the case
        // without a session rejects index 1.
        EXPECT_EQ(reply.step_index, 0u);
        EXPECT_EQ(reply.steps.size(), c.steps);
        // The old plan had two steps, so 0 shows that a repeated answer empties it and 1 that the
        // new answer replaced it rather than being appended.
        EXPECT_EQ(result.plan.size(), c.steps);
        EXPECT_EQ(reply.no_new_step, c.no_new_step);
        EXPECT_EQ(reply.needs_input, c.no_new_step);
        EXPECT_EQ(reply.model, "llava");
        EXPECT_EQ(reply.provider, "ollama");
        EXPECT_EQ(reply.input_tokens, 120u);
        if (c.no_new_step) {
            EXPECT_EQ(result.last_overlay_kind, "none") << "the rejected step is taken off the screen";
        }
        if (c.steps == 0) {
            // With no step to show, the reply has no caption text and nothing was searched for on
            // the screen.
            EXPECT_EQ(reply.instruction, "");
            EXPECT_FALSE(reply.locate_trace);
        }
        bool const app_changed = std::ranges::count(result.events, std::string("app_changed")) > 0;
        // The followed application is announced except in full-screen scope, where the prompt has
        // no window section either.
        EXPECT_EQ(app_changed, !c.full_screen);

        // A missing session does not fail the correction: the steps were checked above, but there
        // is no goal to report and no conversation to store.
        if (!c.session) {
            EXPECT_FALSE(result.session);
            EXPECT_EQ(reply.goal, "");
            continue;
        }
        ASSERT_TRUE(result.session);
        auto const& turns = result.session->conversation;
        // The exchange is stored as a pair, the correction first and the answer second. The count
        // must hold before the turns are indexed.
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0].role, "correction");
        // Compares only the start, because the rejected steps and the note may follow the opening.
        EXPECT_TRUE(turns[0].content.starts_with(CORRECTION_OPENING));
        EXPECT_EQ(turns[1].role, "assistant");
        if (c.no_new_step) {
            EXPECT_EQ(turns[1].content, NO_NEW_STEP_TURN);
        }
        // The session was begun with "Save the report", so the reply carries a goal set during the
        // exchange and not the task the session started with.
        EXPECT_EQ(reply.goal, "Save the file");
        if (c.answer.contains("plan_completed_count")) {
            // 9 completed out of 3 outline entries becomes 3, both in the stored session and in
            // the reply.
            EXPECT_EQ(result.session->plan_completed_count, 3u);
            EXPECT_EQ(reply.plan_completed_count, 3u);
        }
    }
}

// Two early ends, each a failed outcome rather than a reply: first no session id in the target
// window state, then an id but a capture that returns nothing.
TEST_F(Correction, StopsBeforeTheModelWithoutASessionOrAPicture)
{
    {
        CorrectionCase c { .name = "no session id" };
        FakeHttpServer server({});
        test::FlowFixture fixture(test::ollama_config(server.url("")));
        test::add_guided_desktop(fixture.platform, true);
        auto flow = fixture.context();
        auto const outcome = run_correction_request(flow, test::inline_hooks(), c.args);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().render(), CORRECTION_NO_SESSION);
    }
    {
        FakeHttpServer server({});
        test::FlowFixture fixture(test::ollama_config(server.url("")));
        test::add_guided_desktop(fixture.platform, true);
        // The id alone gets the request past the session check; the router's store stays empty
        // here.
        fixture.target_window.lock()->current_session_id = "session-1";
        auto hooks = test::inline_hooks();
        // A default RequestCapture stands for a capture that failed. The desktop does have a
        // window, so the failure cannot be put down to an empty screen.
        hooks.run_capture = [](RequestCaptureInput const&) { return RequestCapture {}; };
        auto flow = fixture.context();
        auto const outcome = run_correction_request(flow, hooks, {});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().render(), CAPTURE_FAILED_MESSAGE);
        EXPECT_TRUE(server.requests().empty());
    }
}

// The debug switch is read again once the answer is back: switched while the model answered, the
// step's OCR picture follows the new setting.
TEST(CorrectionDebugPictures, TheOcrPictureFollowsTheSwitchAsItIsAfterTheAnswer)
{
    // Both directions are needed: a picture that was always written, or one that followed the old
    // setting, would pass one of them and fail the other.
    for (bool const switched_on : { true, false }) {
        SCOPED_TRACE(switched_on ? "switched on" : "switched off");
        FakeHttpServer server(
            { test::ollama_reply(test::answer_with({ answer_step("Click Save", "Save") })) });
        test::FlowFixture fixture(test::ollama_config(server.url("")));
        test::add_guided_desktop(fixture.platform, true);
        // Starts from the opposite of the setting the capture hook will switch to.
        fixture.router.router.config.debug_screenshot_enabled = !switched_on;
        {
            auto state = fixture.target_window.lock();
            state->followed_hwnd = APP;
            state->current_session_id = "session-1";
        }
        {
            std::lock_guard lock(fixture.router.router_lock);
            begin_session(fixture.router.router.session_store, "Save the report");
        }
        auto hooks = test::inline_hooks();
        // The hook is the point between the start of the request and the model's answer where the
        // test can act. It flips the switch, then runs the real capture job over the fake
        // platform, so there is a picture for text recognition.
        hooks.run_capture = [&](RequestCaptureInput const& input) {
            fixture.router.router.config.debug_screenshot_enabled = switched_on;
            RequestCaptureServices const services { { *fixture.platform.windows, *fixture.platform.displays,
                                                      *fixture.platform.screen_grabber } };
            return run_correction_capture_job(services, input);
        };
        auto flow = fixture.context();
        auto const outcome = run_correction_request(flow, hooks, {});
        ASSERT_TRUE(outcome) << outcome.error().render();
        bool ocr_picture = false;
        // With the switch off the debug folder may not exist. The error_code overload then gives
        // an end iterator instead of throwing, the loop does not run, and ocr_picture stays false.
        std::error_code ignored;
        for (auto const& entry :
             std::filesystem::directory_iterator(fixture.router.data_dir() / "debug", ignored))
            ocr_picture = ocr_picture || entry.path().filename().string().starts_with("ocr_");
        EXPECT_EQ(ocr_picture, switched_on);
    }
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

using namespace std::chrono_literals;

// The user cancels the correction once it has reached the model, which keeps its answer back: the
// exchange ends at once and lets the router go, nothing is shown (no caption, no pointer, nothing
// tracked, nothing on the clipboard), stored in the session or made the plan, the model is asked
// once, and the command is refused as cancelled.
TEST(CorrectionCancelled, WhileTheModelAnswersTheExchangeEndsAndNothingIsShownOrKept)
{
    // Copies of a stop_source share one stop state, so a stop requested through the server's copy
    // is seen by tokens from fixture.cancel.
    std::stop_source cancel;
    auto server = test::server_cancelled_while_answering(cancel);
    test::FlowFixture fixture(test::ollama_config(server->url("")));
    fixture.cancel = cancel;
    test::add_guided_desktop(fixture.platform, true);
    {
        auto state = fixture.target_window.lock();
        state->followed_hwnd = APP;
        GuidanceStep save;
        save.instruction = "Click Save";
        save.target_text = "Save";
        state->plan_steps = { save };
        state->current_session_id = "session-1";
    }
    {
        std::lock_guard lock(fixture.router.router_lock);
        begin_session(fixture.router.router.session_store, "Save the report");
    }
    // Must come after fixture.cancel is set, because context takes its token from the source at
    // this moment.
    auto flow = fixture.context();
    CorrectionArgs args;
    args.reason = "wrong_instruction";
    args.step_index = 0;

    // The request gets 30 seconds. The last callback drops the server, which is why the pointer is
    // tested again before its requests are counted.
    auto const [outcome, in_time] = test::run_within(
        30s, [&] { return run_correction_request(flow, test::inline_hooks(), args); },
        [&] { server.reset(); });

    EXPECT_TRUE(in_time) << "the exchange went on after the Cancel";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), "cancelled by the user");
    // try_to_lock reports a router that is still held instead of hanging the test, and the
    // temporary gives the lock back at the end of the statement.
    EXPECT_TRUE(std::unique_lock(fixture.router.router_lock, std::try_to_lock).owns_lock())
        << "the router is still held";
    if (server) {
        EXPECT_EQ(server->requests().size(), 1u);
    }
    // Step 0 was sent as rejected, yet it must still be the plan: the old plan is replaced only by
    // an answer.
    ASSERT_EQ(fixture.target_window.lock()->plan_steps.size(), 1u);
    EXPECT_EQ(fixture.target_window.lock()->plan_steps[0].instruction, "Click Save");
    {
        std::lock_guard lock(fixture.router.router_lock);
        auto const* session = fixture.router.router.session_store.current_session();
        ASSERT_NE(session, nullptr);
        EXPECT_TRUE(session->conversation.empty()) << "the cancelled exchange was stored";
    }
    for (auto const& emit : fixture.tracking.host.emits)
        if (emit.event == "overlay:update") {
            auto const kind = nlohmann::json::parse(emit.payload).at("kind").get<std::string>();
            // These two kinds do not show a step, so they may appear; any other kind would mean
            // the answer reached the screen.
            EXPECT_TRUE(kind == "none" || kind == "app_boundary") << "the answer was drawn: " << emit.payload;
        }
    EXPECT_EQ(fixture.last_overlay.snapshot(), std::nullopt) << "a step was drawn";
    for (auto const& event : fixture.app.emitted)
        EXPECT_NE(event.event, "stream_chunk");
    EXPECT_FALSE(fixture.tracking.services.tracker.is_pointer_tracked());
    // Moves no time on, but gives work that is already due its turn before the clipboard is
    // checked.
    fixture.app.advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(fixture.app.clipboard.empty());
}

} // namespace
} // namespace korivane
