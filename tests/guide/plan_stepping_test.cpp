// Next and the local retry over a stored plan, on the fake desktop, with the locator's answers
// scripted so that the candidate collection and the avoid lists can be followed call by call.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/window_capture.h"
#include "flow_fixture.h"
#include "guide/next_step.h"
#include "guide/request_routines.h"
#include "guide/retry_locate.h"
#include "guide/step_locate.h"
#include "guide/step_record.h"
#include "guide/turn_recording.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

constexpr WindowId APP = 0x501;
constexpr std::uint32_t APP_PROCESS = 77;
// The offset from the screen's origin matters: a box scaled to the frame but not shifted by
// 100,100 would fail the position checks below.
Rect const FRAME { 100, 100, 800, 600 };

GuidanceStep plan_step(std::string instruction, std::string target)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.target_text = std::move(target);
    // The edges are top, left, bottom, right in thousandths of the frame. In FRAME, left 100 and
    // right 300 become 180 and 340, top 100 and bottom 200 become 160 and 220, which gives the
    // rectangle 180,160 sized 160 by 60 that the Next test expects.
    step.target_bbox = BBox { 100, 100, 200, 300 };
    return step;
}

// What the scripted locator was asked, call by call.
struct LocateCall {
    std::string text;
    std::vector<Rect> avoid;
    std::optional<std::filesystem::path> debug_path;
    // Set when the caller names an entry of the captured element list; empty when the locator has
    // to search for the text.
    std::optional<std::uint32_t> element_id;
};

LocateResult hit_at(Rect box)
{
    // The located element and the trace carry the same box, so a reply built from either one
    // agrees with the other.
    LocateResult result;
    result.located = LocatedElement { box, "Save", "Button", 0.9f };
    result.trace.final_decision = FinalDecision { FinalDecision::Kind::hit_a11y, {} };
    result.trace.final_bbox = box;
    return result;
}

LocateResult missed()
{
    // A default result has no located element, which is how a miss is told from a hit.
    return LocateResult {};
}

// A plan of three steps left by an earlier answer, the editor window followed, a session open.
class PlanStepping : public ::testing::Test {
protected:
    PlanStepping()
    {
        auto& desktop = fixture.platform.fake_desktop();
        MonitorRecord monitor;
        monitor.rect = { 0, 0, 1920, 1080 };
        monitor.primary = true;
        desktop.monitors.push_back(monitor);
        desktop.set_screen({ 0, 0, 1920, 1080 }, Rgba { 40, 90, 160, 255 });
        desktop.add_window(testing::app_window(APP, APP_PROCESS, "Report - Editor", FRAME));
        desktop.exe_paths[APP_PROCESS] = "/usr/bin/editor";
        desktop.foreground = APP;

        // The guard is held to the end of the constructor. The values set under it are what Next
        // later answers from without a model: the session and request ids, the provider, the
        // needs-input flag and the frame that the step's box is scaled to.
        auto state = fixture.target_window.lock();
        state->followed_hwnd = APP;
        state->plan_steps = { plan_step("Click Save", "Save"), plan_step("Click Open", "Open"),
                              plan_step("Click Print", "Print") };
        state->current_session_id = "session-1";
        state->previous_request_id = "request-1";
        state->last_answer_provider = "ollama";
        state->last_needs_input = true;
        state->last_frame_rect = FRAME;
    }

    // The locator answers in turn from `answers` (a miss once they run out) and records each call.
    GuideHooks scripted_hooks()
    {
        GuideHooks hooks;
        // The lambda captures the fixture, so the hooks must not outlive the test that made them.
        hooks.run_locator = [this](std::string_view text, LocateRequest const& request, SentFrame const&) {
            std::lock_guard lock(m_calls_mutex);
            calls.push_back(
                { std::string(text), request.avoid, request.debug_ocr_image_path, request.element_id });
            // The current call is already recorded, so call number n takes answers[n - 1]; with
            // two answers the third call finds size 3 > 2 and misses. Since the position comes
            // from calls, a test that scripts new answers must clear calls as well, or it starts
            // in the middle of the list.
            if (calls.size() > answers.size())
                return missed();
            return answers[calls.size() - 1];
        };
        return hooks;
    }

    void keep_pending_set()
    {
        PendingCandidates set;
        set.target_window = APP;
        set.boxes = { { 1, 1, 10, 10 }, { 50, 50, 10, 10 } };
        // Stamped with the current time, so the set counts as just shown when the flow under test
        // meets it.
        set.created_ms = SystemClock::instance().unix_ms();
        fixture.target_window.lock()->pending_candidates = set;
    }

    // The plan's answer recorded for the export, as the guide flow records it: the plan knows its turn.
    void record_turn_with_pointer(PointerState pointer)
    {
        RecordedTurn turn;
        // The recorded steps are copied from the stored plan, so recorded index 0 and plan index 0
        // are the same step; the pointer is put on that one.
        turn.steps = recorded_steps_from_guidance(fixture.target_window.lock()->plan_steps);
        turn.steps[0].pointer = pointer;
        auto record = fixture.export_record.lock();
        turn.seq = ++record->turn_counter;
        // The plan is tied to its turn by generation and sequence number together. The counter is
        // raised before it is read, so the number stored here equals the one in the turn pushed
        // next. The target window is locked while the export record is still held, so code called
        // from here must not take the two in the opposite order.
        fixture.target_window.lock()->plan_turn = RecordedTurnId { record->generation, turn.seq };
        record->turns.push_back(std::move(turn));
    }

    PointerState stored_pointer() { return fixture.export_record.lock()->turns.back().steps[0].pointer; }

    std::optional<std::string> last_overlay_kind()
    {
        // Walks from the newest event back and skips other event names, so the result is the
        // overlay's latest state even when something else was emitted after it. With no overlay
        // update at all the result is empty.
        for (auto it = fixture.tracking.host.emits.rbegin(); it != fixture.tracking.host.emits.rend(); ++it)
            if (it->event == "overlay:update")
                return nlohmann::json::parse(it->payload).at("kind").get<std::string>();
        return std::nullopt;
    }

    test::FlowFixture fixture;
    std::vector<LocateResult> answers;
    std::vector<LocateCall> calls;

private:
    std::mutex m_calls_mutex;
};

TEST_F(PlanStepping, NextPresentsTheStoredStepWithoutTheModel)
{
    {
        std::lock_guard lock(fixture.router.router_lock);
        // The reply's goal is read from this session and not from the plan, which is why the text
        // differs from all three step instructions. The router lock is released before Next runs.
        begin_session(fixture.router.router.session_store, "Print the report");
    }
    answers = { hit_at({ 300, 200, 80, 30 }) };
    auto flow = fixture.context();
    // Index 1 is the second of the three steps, so a flow that presented the first step again
    // would fail on the instruction and on the text given to the locator.
    auto const reply = run_next_step(flow, scripted_hooks(), 1);
    ASSERT_TRUE(reply) << reply.error().render();

    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->session_id, "session-1");
    EXPECT_EQ(reply->request_id, "request-1");
    EXPECT_EQ(reply->steps.size(), 3u);
    EXPECT_EQ(reply->step_index, 1u);
    EXPECT_EQ(reply->instruction, "Click Open");
    EXPECT_TRUE(reply->needs_input);
    EXPECT_EQ(reply->goal, "Print the report");
    EXPECT_EQ(reply->provider, "ollama");
    // No model produced this reply, so model and token count stay empty; the trace below still
    // names the configured model, because it describes the setup the plan was located under.
    EXPECT_EQ(reply->model, std::nullopt);
    EXPECT_EQ(reply->last_click, std::nullopt);
    EXPECT_EQ(reply->input_tokens, std::nullopt);
    EXPECT_EQ(reply->debug_screenshot_path, std::nullopt);
    EXPECT_TRUE(reply->suggested_tasks.empty());
    EXPECT_FALSE(reply->no_new_step);
    // This is the step's own box mapped into the last frame, kept apart from the place the locator
    // found, which is checked on the next line.
    EXPECT_EQ(reply->ai_bbox, (Rect { 180, 160, 160, 60 }));
    EXPECT_EQ(reply->located->bbox, (Rect { 300, 200, 80, 30 }));
    ASSERT_TRUE(reply->locate_trace);
    EXPECT_EQ(reply->locate_trace->request_id, "request-1");
    EXPECT_EQ(reply->locate_trace->provider, "ollama");
    EXPECT_EQ(reply->locate_trace->model, resolve_model_name(fixture.router.router.config));
    // The name matches the last part of the executable path given for the process in the fixture,
    // not the window title.
    EXPECT_EQ(reply->locate_trace->app_name, "editor");
    EXPECT_FALSE(reply->locate_trace->local_retry);

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Open");
    EXPECT_TRUE(calls[0].avoid.empty());
    EXPECT_EQ(last_overlay_kind(), "box");
    EXPECT_TRUE(fixture.screen_baseline.snapshot().has_value()) << "the baseline follows the shown step";
}

// The element list of the answer's capture holds the step's target: Next names it to the locator,
// which checks it at its point, while the window still looks as it did; once the window changed, the
// user clicked in it or the list is old, Next leaves the locator to search the bus.
TEST_F(PlanStepping, NextTakesTheTargetFromTheCapturesElementListWhileItIsFresh)
{
    struct Case {
        char const* what;
        bool clicked_since = false;
        bool window_changed = false;
        std::chrono::seconds age { 0 };
        std::optional<std::uint32_t> element_id;
    };
    Rgba const shown { 40, 90, 160, 255 };
    // Each row after the first breaks exactly one condition, so a failure points at the check that
    // is missing. An age of 121 seconds is one second past the two-minute limit.
    for (auto const& c :
         { Case { "fresh", false, false, std::chrono::seconds(1), 2u },
           Case { "the user clicked in the app since", true, false, std::chrono::seconds(1), std::nullopt },
           Case { "the window changed", false, true, std::chrono::seconds(1), std::nullopt },
           Case { "older than two minutes", false, false, std::chrono::seconds(121), std::nullopt } }) {
        auto& desktop = fixture.platform.fake_desktop();
        // The row with the changed window leaves another colour on the screen, so each round
        // starts by restoring the original one before the cells are taken.
        desktop.set_screen({ 0, 0, 1920, 1080 }, shown);
        auto& clicks = fixture.tracking.services.clicks;
        // The clicks of an earlier row are wiped before the process is watched again; otherwise
        // the click of the second row would make the later rows fail for the wrong reason.
        clicks.reset_click_state();
        clicks.set_click_watch(APP_PROCESS);
        // Taken while the screen still has its original colour, so these cells stand for the
        // window as it looked at the capture; the change further down then differs from them.
        auto const cells = screen_cells(
            { *fixture.platform.windows, *fixture.platform.displays, *fixture.platform.screen_grabber }, APP);
        ASSERT_TRUE(cells);
        {
            auto state = fixture.target_window.lock();
            // "Open recent" is there to show that a name which merely begins with the target is
            // not taken: the target "Open" must give id 2.
            state->element_snapshot =
                std::make_shared<std::vector<ScreenElement> const>(std::vector<ScreenElement> {
                    { 1, "Button", "Save", { 120, 120, 60, 24 }, true, false, std::nullopt },
                    { 2, "Button", "Open", { 200, 120, 60, 24 }, true, false, std::nullopt },
                    { 3, "MenuItem", "Open recent", { 300, 120, 90, 24 }, true, false, std::nullopt } });
            state->element_snapshot_cells = cells;
            // Ageing the list by moving its timestamp back avoids any waiting.
            state->element_snapshot_taken_at = SystemClock::instance().steady_now() - c.age;
            state->element_snapshot_window = APP;
        }
        if (c.clicked_since) {
            // The point lies inside FRAME and inside the box of "Open". The assertion makes sure
            // that the click was really counted, since an ignored one would leave the row
            // identical to the fresh case.
            ASSERT_TRUE(clicks.count_click(APP_PROCESS, { 210, 130 }));
        }
        if (c.window_changed)
            desktop.set_screen({ 0, 0, 1920, 1080 }, Rgba { 230, 230, 230, 255 });

        calls.clear();
        answers = { hit_at({ 200, 120, 60, 24 }) };
        auto flow = fixture.context();
        auto const reply = run_next_step(flow, scripted_hooks(), 1);
        ASSERT_TRUE(reply) << c.what << ": " << reply.error().render();
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].element_id, c.element_id) << c.what;
    }
}

TEST(ListedTargetId, OnlyOneEntryNamedAsTheTargetIsTaken)
{
    // The names cover letter case, the single ellipsis character against three dots, and one name
    // shared by two roles. The whole name has to match: "save" gives 1 although entry 2 begins
    // with the same word.
    std::vector<ScreenElement> const list { { 1, "Button", "Save", {}, true, false, std::nullopt },
                                            { 2, "Button", "Save as…", {}, true, false, std::nullopt },
                                            { 3, "TabItem", "Layout", {}, true, false, std::nullopt },
                                            { 4, "Button", "Layout", {}, true, false, std::nullopt } };
    EXPECT_EQ(listed_target_id(list, "save"), 1u);
    EXPECT_EQ(listed_target_id(list, "Save as..."), 2u);
    // Differing roles do not settle it, so two equal names give no id instead of the first match.
    EXPECT_EQ(listed_target_id(list, "Layout"), std::nullopt) << "two entries: the search tells them apart";
    EXPECT_EQ(listed_target_id(list, "Print"), std::nullopt);
}

TEST_F(PlanStepping, NextWithTheRouterBusyLeavesTheSessionSummaryEmpty)
{
    {
        std::lock_guard lock(fixture.router.router_lock);
        begin_session(fixture.router.router.session_store, "Print the report");
    }
    // Another request takes the router while the step is being located and keeps it past the reply.
    std::mutex gate;
    // One condition variable serves both directions: taken tells the locator that the router is
    // held, release tells the holder to let go. Each wait tests its own flag, so a notification
    // meant for the other side or a spurious wakeup does no harm.
    std::condition_variable changed;
    bool taken = false;
    bool release = false;
    std::thread holder;
    auto hooks = scripted_hooks();
    hooks.run_locator = [&](std::string_view, LocateRequest const&, SentFrame const&) {
        // The holder takes the router first and the gate second. Waiting on changed gives up the
        // gate but keeps the router, so the test can set release while the router stays busy.
        holder = std::thread([&] {
            std::lock_guard router(fixture.router.router_lock);
            std::unique_lock lock(gate);
            taken = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        std::unique_lock lock(gate);
        // The locator returns only once the other thread owns the router, so the rest of Next is
        // sure to meet a busy lock and the outcome does not depend on timing.
        changed.wait(lock, [&] { return taken; });
        return hit_at({ 300, 200, 80, 30 });
    };
    auto flow = fixture.context();
    // The holder lets go only after this call returns, so a Next that waited for the router to
    // fill in the summary would never come back.
    auto const reply = run_next_step(flow, hooks, 0);
    {
        std::lock_guard lock(gate);
        release = true;
    }
    changed.notify_all();
    // The join comes before the assertions because a failed ASSERT returns at once, and destroying
    // a thread that is still joinable ends the process.
    holder.join();

    ASSERT_TRUE(reply && reply->ok);
    // Only what comes from the session is left out; the instruction comes from the plan in the
    // target window, and the trace is still delivered.
    EXPECT_EQ(reply->goal, "");
    EXPECT_TRUE(reply->plan_outline.empty());
    EXPECT_EQ(reply->plan_completed_count, 0u);
    EXPECT_EQ(reply->instruction, "Click Save");
    EXPECT_TRUE(reply->locate_trace);
}

TEST_F(PlanStepping, AnIndexPastThePlanChangesNothing)
{
    // Both entry points share the rule that a bad index is refused before anything is touched, so
    // the same state is set up and compared for each.
    for (bool const retry : { false, true }) {
        SCOPED_TRACE(retry ? "retry_locate" : "next_step");
        keep_pending_set();
        fixture.export_record.lock()->turns.clear();
        record_turn_with_pointer(PointerHit { MarkBox { 1, 2, 3, 4 } });
        fixture.tracking.services.context_cache.bank(APP, {}, std::nullopt, 10);
        fixture.tracking.host.emits.clear();

        auto flow = fixture.context();
        // The newest turn has a step at the refused index: even so its pointer stays.
        auto const index = 3u;
        // The plan has three steps but the recorded turn now has four. A flow that checked the
        // index against the recorded steps, or marked the pointer before checking, would change
        // this entry.
        fixture.export_record.lock()->turns.back().steps.push_back(RecordedStep {});
        fixture.export_record.lock()->turns.back().steps.back().pointer =
            PointerHit { MarkBox { 5, 6, 7, 8 } };
        auto const reply = retry ? run_retry_locate(flow, scripted_hooks(), RetryArgs { index, {}, {} })
                                 : run_next_step(flow, scripted_hooks(), index);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().render(), "step_index 3 out of range (3)");
        EXPECT_TRUE(fixture.target_window.lock()->pending_candidates.has_value());
        EXPECT_TRUE(fixture.tracking.services.context_cache.get(APP).has_value());
        EXPECT_EQ(fixture.export_record.lock()->turns.back().steps[3].pointer,
                  (PointerState { PointerHit { MarkBox { 5, 6, 7, 8 } } }));
        EXPECT_TRUE(fixture.tracking.host.emits.empty()) << "nothing drawn";
        EXPECT_TRUE(calls.empty());
    }
    // With an empty plan even index 0 is past the end, and the message gives the count as 0.
    fixture.target_window.lock()->plan_steps.clear();
    auto flow = fixture.context();
    auto const empty = run_next_step(flow, scripted_hooks(), 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().render(), "step_index 0 out of range (0)");
}

TEST_F(PlanStepping, NextSettlesTheShownCandidatesAndDropsTheCachedList)
{
    keep_pending_set();
    fixture.tracking.services.context_cache.bank(APP, {}, std::nullopt, 10);
    auto flow = fixture.context();
    // No answer is scripted, so the locator misses, yet Next succeeds: the candidates and the
    // cached list are dropped whether or not the new step is found.
    ASSERT_TRUE(run_next_step(flow, scripted_hooks(), 0));
    EXPECT_FALSE(fixture.target_window.lock()->pending_candidates.has_value());
    EXPECT_FALSE(fixture.tracking.services.context_cache.get(APP).has_value());
}

TEST(RejectShownPointer, MarksTheBoxTheUserSaw)
{
    MarkBox const a { 1, 2, 3, 4 };
    MarkBox const b { 5, 6, 7, 8 };
    struct Case {
        char const* name;
        PointerState stored;
        PointerState expected;
    };
    // The box to reject is the one last on screen. For a correction that is the accepted box when
    // there is one, so { a, b } becomes a rejected b and a is forgotten. Without an accepted box
    // the rejected one stays as it is, and states that showed no box pass through unchanged.
    std::vector<Case> const cases {
        { "hit", PointerHit { a }, PointerCorrected { a, std::nullopt } },
        { "hint", PointerHint { a }, PointerCorrected { a, std::nullopt } },
        { "corrected with an accepted box", PointerCorrected { a, b }, PointerCorrected { b, std::nullopt } },
        { "corrected without one", PointerCorrected { a, std::nullopt },
          PointerCorrected { a, std::nullopt } },
        { "miss", PointerMiss {}, PointerMiss {} },
        { "off frame", PointerOffFrame {}, PointerOffFrame {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reject_shown_pointer(c.stored), c.expected);
    }
}

TEST_F(PlanStepping, RetryCollectsCandidatesAwayFromWhatItFound)
{
    Rect const a { 300, 200, 80, 30 };
    Rect const b { 500, 200, 80, 30 };
    Rect const c { 300, 400, 80, 30 };
    // Overlaps `a` with an IoU of 0.6.
    Rect const near_a { 310, 200, 80, 30 };
    struct Case {
        char const* name;
        // Scripted in call order; entries after the point where the retry stops are deliberately
        // left over and show that it did not ask again.
        std::vector<LocateResult> answers;
        std::size_t locates;
        std::vector<Rect> candidates;
        std::string kind;
        bool pending;
    };
    // The retry asks at most three times and stops at the first miss. A set is shown only when at
    // least two separate boxes remain: a hit followed by a miss is drawn as a plain box with no
    // candidates. near_a shares 70 of its 80 pixels of width with a, so it is dropped, but the
    // third call still takes place and the set becomes a and c. When the first call misses, the
    // step falls back to a hint.
    std::vector<Case> const cases {
        { "three places", { hit_at(a), hit_at(b), hit_at(c) }, 3, { a, b, c }, "candidates", true },
        { "the second finds nothing", { hit_at(a), missed(), hit_at(c) }, 2, {}, "box", false },
        { "an overlapping box is dropped",
          { hit_at(a), hit_at(near_a), hit_at(c) },
          3,
          { a, c },
          "candidates",
          true },
        { "nothing found at all", { missed(), hit_at(b) }, 1, {}, "hint", false },
    };
    for (auto const& t : cases) {
        SCOPED_TRACE(t.name);
        calls.clear();
        answers = t.answers;
        // A set left by the previous row would otherwise still be pending and hide a row that
        // should store none.
        fixture.target_window.lock()->pending_candidates.reset();
        auto flow = fixture.context();
        auto const reply = run_retry_locate(flow, scripted_hooks(), RetryArgs { 0, {}, {} });
        ASSERT_TRUE(reply) << reply.error().render();
        EXPECT_EQ(calls.size(), t.locates);
        EXPECT_EQ(reply->candidates, t.candidates);
        EXPECT_EQ(last_overlay_kind(), t.kind);
        auto const pending = fixture.target_window.lock()->pending_candidates;
        // The stored set has to mirror the reply: present with the same boxes when candidates are
        // offered, absent when a single box or a hint is drawn.
        EXPECT_EQ(pending.has_value(), t.pending);
        if (pending) {
            EXPECT_EQ(pending->boxes, t.candidates);
            EXPECT_EQ(pending->request_id, "request-1");
            EXPECT_EQ(pending->target_text, "Save");
        }
        // Each repeated locate also avoids every box found before it.
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].avoid.size(), i);
        ASSERT_TRUE(reply->locate_trace);
        EXPECT_TRUE(reply->locate_trace->local_retry);
        EXPECT_EQ(reply->model, std::nullopt);
        // Later candidates do not replace the main result; the reply's located element exists
        // exactly when the first call found something.
        EXPECT_EQ(reply->located.has_value(), t.answers.front().located.has_value());
    }
}

TEST_F(PlanStepping, RetryAvoidsOnlyTheBoxesOfItsOwnTarget)
{
    // The target is "Save". Names are compared without surrounding blanks and letter case, so the
    // second and third entries count, while "Save as" is another target and "Open" belongs to
    // another step.
    std::vector<AvoidEntry> const avoid {
        { { 10, 10, 5, 5 }, "Open" },
        { { 20, 20, 5, 5 }, "  SAVE " },
        { { 30, 30, 5, 5 }, "save" },
        { { 40, 40, 5, 5 }, "Save as" },
    };
    // A miss ends the retry after one call, so the avoid list seen there holds only the boxes
    // passed in and none found along the way.
    answers = { missed() };
    auto flow = fixture.context();
    ASSERT_TRUE(run_retry_locate(flow, scripted_hooks(), RetryArgs { 0, avoid, {} }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].avoid, (std::vector<Rect> { { 20, 20, 5, 5 }, { 30, 30, 5, 5 } }));

    // Clearing the calls also takes the script back to its first answer, so this second retry
    // misses at once like the first.
    calls.clear();
    auto const others = std::vector<AvoidEntry>(avoid.begin(), avoid.begin() + 1);
    ASSERT_TRUE(run_retry_locate(flow, scripted_hooks(), RetryArgs { 0, others, {} }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].avoid.empty());
}

TEST_F(PlanStepping, RetryMarksThePointerAndEscalatesTheShownSet)
{
    record_turn_with_pointer(PointerHit { MarkBox { 1, 2, 3, 4 } });
    keep_pending_set();
    fixture.router.router.config.debug_screenshot_enabled = true;
    fixture.router.router.config.session_export_enabled = true;
    // Two hits and then the miss that follows when the script runs out: three calls, and two boxes
    // left to offer.
    answers = { hit_at({ 300, 200, 80, 30 }), hit_at({ 500, 200, 80, 30 }) };
    auto flow = fixture.context();
    auto const reply = run_retry_locate(flow, scripted_hooks(), RetryArgs { 0, {}, {} });
    ASSERT_TRUE(reply) << reply.error().render();

    // The new box is taken as the accepted one of the correction.
    auto const pointer = stored_pointer();
    ASSERT_TRUE(std::holds_alternative<PointerCorrected>(pointer));
    // The box that was on show as a hit becomes the rejected one, so the record keeps what the
    // user turned down.
    EXPECT_EQ(std::get<PointerCorrected>(pointer).rejected, (MarkBox { 1, 2, 3, 4 }));
    // Only the first locate writes the OCR picture.
    ASSERT_EQ(calls.size(), 3u);
    // The path is present because debug screenshots were switched on above; the follow-up calls
    // have none, so they cannot overwrite the picture of the first.
    ASSERT_TRUE(calls[0].debug_path);
    EXPECT_EQ(calls[0].debug_path->parent_path(), fixture.router.data_dir() / "debug");
    EXPECT_TRUE(calls[0].debug_path->filename().string().starts_with("ocr_retry_"));
    EXPECT_FALSE(calls[1].debug_path);
    EXPECT_FALSE(calls[2].debug_path);
    // The earlier set was settled (and replaced by the two boxes shown now).
    auto const pending = fixture.target_window.lock()->pending_candidates;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->boxes.size(), 2u);
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

// The retry's locates run while the user may move on: a Next that begins meanwhile makes its step
// the one on show, and the retry then draws, tracks and registers nothing.
TEST_F(PlanStepping, ARetryOvertakenWhileItLooksLeavesTheScreenToTheStepNowShown)
{
    keep_pending_set();
    auto hooks = scripted_hooks();
    // The scripted function is copied out before it is replaced. Calling hooks.run_locator from
    // inside the wrapper would make it call itself without end.
    auto const locate = hooks.run_locator;
    hooks.run_locator = [&](std::string_view text, LocateRequest const& request, SentFrame const& frame) {
        // The step changes in the middle of the retry, after its opening checks have passed, so
        // only a second check after the locates can notice it. The lock on the target window ends
        // with this statement and is not held during the locate.
        fixture.target_window.lock()->show_step(1);
        return locate(text, request, frame);
    };
    answers = { hit_at({ 300, 200, 80, 30 }), hit_at({ 500, 200, 80, 30 }) };
    auto flow = fixture.context();
    // The request id is the current one, so the refusal can only come from the step having
    // changed.
    auto const reply = run_retry_locate(flow, hooks, RetryArgs { 0, {}, "request-1" });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().render(), "step_index 0 is no longer shown");
    // Only the clearing before the locates reached the overlay; nothing is tracked or pending.
    EXPECT_EQ(last_overlay_kind(), "none");
    EXPECT_FALSE(fixture.tracking.services.tracker.is_pointer_tracked());
    // The earlier set was settled when the retry began, and the two boxes found afterwards were
    // not stored in its place.
    EXPECT_FALSE(fixture.target_window.lock()->pending_candidates.has_value());
}

TEST_F(PlanStepping, ARetryForAnotherStepOrPlanTouchesNothing)
{
    fixture.target_window.lock()->show_step(1);
    // The first arguments name a step that is no longer on show. The second name the step on show
    // but a request other than the stored "request-1", as when a new plan has replaced the one the
    // retry was meant for. Both are refused with the same message.
    for (auto const& args : { RetryArgs { 0, {}, {} }, RetryArgs { 1, {}, "request-0" } }) {
        SCOPED_TRACE(args.step_index);
        keep_pending_set();
        record_turn_with_pointer(PointerHit { MarkBox { 1, 2, 3, 4 } });
        fixture.tracking.host.emits.clear();
        auto flow = fixture.context();
        auto const reply = run_retry_locate(flow, scripted_hooks(), args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().render(), fmt::format("step_index {} is no longer shown", args.step_index));
        EXPECT_TRUE(fixture.tracking.host.emits.empty()) << "nothing drawn";
        // Unlike a retry overtaken halfway, one refused at the start has not settled the shown
        // set, marked the pointer or asked the locator.
        EXPECT_TRUE(fixture.target_window.lock()->pending_candidates.has_value());
        EXPECT_EQ(stored_pointer(), (PointerState { PointerHit { MarkBox { 1, 2, 3, 4 } } }));
        EXPECT_TRUE(calls.empty());
    }
}

} // namespace
} // namespace korivane
