/*
 * Runs whole guidance requests over a fake desktop and a local HTTP server, and checks the reply
 * together with what is left in the target window state, the session store, the logs and the debug
 * files. A request passes through intake, a check of the target, the capture and the model call,
 * and the tests are grouped by the stage at which it ends. The capture hook is the main lever:
 * tests replace it to fail, to throw, to wait, or to look around before running the real job.
 * Session data is shared with the request through the router lock, and window state through its
 * own guard.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "flow_fixture.h"
#include "guide/guidance_request.h"
#include "locator/context_walk_gate.h"
#include "model_answers.h"
#include "session/session_files.h"
#include "support/bounded_run.h"
#include "support/fake_http_server.h"
#include "support/fake_model_streams.h"
#include "support/forwarding_windows.h"
#include "support/window_facts.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using test::FakeHttpServer;
using test::inline_hooks;
using test::ollama_config;
using test::ScriptedResponse;

// The warning about a pinned window is compared as text with 0x501 in it, so that test depends on
// the value of this id as well.
constexpr WindowId APP = test::GUIDED_APP;

// With false the model answers with an empty step list, for tests that care only that the request
// reached it.
ScriptedResponse ollama_answer(bool with_step)
{
    std::vector<nlohmann::json> steps;
    if (with_step)
        steps.push_back(test::answer_step("Click the Save button", "Save"));
    return test::ollama_reply(test::answer_with(std::move(steps)));
}

// Without a window the desktop is empty, which the request reports as having no target rather than
// as an error.
void add_desktop(FakePlatform& platform, bool with_window)
{
    test::add_guided_desktop(platform, with_window);
}

// The empty capture ends a request before the model is asked, so tests that use these hooks need
// no server.
GuideHooks failing_capture_hooks()
{
    GuideHooks hooks = inline_hooks();
    hooks.run_capture = [](RequestCaptureInput const&) { return RequestCapture {}; };
    return hooks;
}

// Takes the router lock itself and gives it back before returning, so a request can be started
// straight afterwards.
void start_session(test::FlowFixture& fixture, std::string task)
{
    std::lock_guard lock(fixture.router.router_lock);
    begin_session(fixture.router.router.session_store, std::move(task));
}

// A message that continues something is refused when nothing is open; it must not become the task
// of a new session.
TEST(GuidanceRequestIntake, ContinuingNeedsASession)
{
    // Each text continues for a different reason: it is empty, it is flagged as a reply, or it has
    // the form of a completed-step message even though is_reply is false. "Save the file" with the
    // same false flag starts a session in the next test.
    for (auto const& [task, is_reply] : std::vector<std::pair<std::string, bool>> {
             { "", false }, { "Yes", true }, { "[User completed: step 2]", false } }) {
        SCOPED_TRACE(task);
        test::FlowFixture fixture;
        auto flow = fixture.context();
        auto const outcome =
            run_guidance_request(flow, failing_capture_hooks(), { task, is_reply, std::nullopt });
        // The refusal is a failed outcome, unlike the early replies below, which succeed with ok
        // set to false.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().render(), NO_ACTIVE_SESSION);
    }
}

TEST(GuidanceRequestIntake, NewTaskStartsASessionAndResetsThePlan)
{
    test::FlowFixture fixture;
    // With nothing to capture the request ends right after intake, so the state checked below is
    // what intake left and not what an answer wrote.
    add_desktop(fixture.platform, false);
    {
        // Fills the fields that a new task must clear. The braces release the guard before the
        // request needs it.
        auto state = fixture.target_window.lock();
        GuidanceStep old;
        old.instruction = "old";
        state->plan_steps.push_back(old);
        state->last_state_summary = "old summary";
        state->current_session_id = "old";
    }
    auto flow = fixture.context();
    auto const outcome =
        run_guidance_request(flow, failing_capture_hooks(), { "Save the file", false, std::nullopt });
    ASSERT_TRUE(outcome) << outcome.error().render();
    // No window at all: the capture has nothing to show.
    EXPECT_FALSE(outcome->ok);
    // An empty desktop sets no_target and leaves error empty, so a caller can tell it from a
    // capture that broke.
    EXPECT_TRUE(outcome->no_target);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->goal, "Save the file");

    auto state = fixture.target_window.lock();
    EXPECT_TRUE(state->plan_steps.empty());
    EXPECT_TRUE(state->last_state_summary.empty());
    // The old id is gone, and on this path no new one takes its place.
    EXPECT_FALSE(state->current_session_id);
    EXPECT_EQ(state->language_sample, "Save the file");
}

// A pinned window that cannot be seen ends the request before the capture. No other window is
// captured instead, as that would send the model a picture the user did not choose.
TEST(GuidanceRequestCapture, EarlyRepliesForATargetThatCannotBeSeen)
{
    struct Case {
        char const* name;
        bool minimised;
        bool closed;
        std::string error;
    };
    std::vector<Case> const cases {
        { "pinned window closed", false, true, std::string(PINNED_WINDOW_GONE) },
        { "pinned window minimised", true, false, std::string(PINNED_WINDOW_MINIMIZED) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::FlowFixture fixture;
        // In the closed case the window is not put on the desktop at all, while pinned_hwnd still
        // holds its id.
        add_desktop(fixture.platform, !c.closed);
        if (c.minimised)
            fixture.platform.fake_desktop().find_window(APP)->facts.minimized = true;
        fixture.target_window.lock()->pinned_hwnd = APP;
        start_session(fixture, "Save the file");
        // Set by the hook, so it shows whether a capture was tried at all, which the reply alone
        // would not tell.
        bool captured = false;
        GuideHooks hooks = inline_hooks();
        hooks.run_capture = [&](RequestCaptureInput const&) {
            captured = true;
            return RequestCapture {};
        };
        // Has to be open before the request runs, because the warning is written during it.
        log::CaptureScope logs;
        auto flow = fixture.context();
        auto const outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->error, c.error);
        // The request ended before it was given an id; compare the model error test, where the
        // reply does carry one.
        EXPECT_EQ(outcome->request_id, std::nullopt);
        EXPECT_EQ(outcome->goal, "Save the file");
        EXPECT_FALSE(captured);
        EXPECT_TRUE(logs.contains(
            log::Level::warn,
            fmt::format("[target] pinned window 0x501 cannot be captured ({}); nothing captured in its place",
                        c.error)));
    }
}

// The same failed capture gives two replies. With a window in front it is an error with a message;
// on an empty desktop it is no_target without one.
TEST(GuidanceRequestCapture, FailedCaptureRepliesByWhetherAWindowExists)
{
    for (bool const window : { false, true }) {
        SCOPED_TRACE(window ? "a window in front" : "empty desktop");
        test::FlowFixture fixture;
        add_desktop(fixture.platform, window);
        start_session(fixture, "Save the file");
        log::CaptureScope logs;
        auto flow = fixture.context();
        auto const outcome = run_guidance_request(flow, failing_capture_hooks(), { "", false, std::nullopt });
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->no_target, !window);
        EXPECT_EQ(outcome->error, window ? std::optional(std::string(CAPTURE_FAILED_MESSAGE)) : std::nullopt);
        auto const reason = window ? "a target was found but the capture or encode failed"
                                   : "no candidate window exists (empty desktop)";
        auto const texts = logs.texts();
        // The time taken stands in the middle of the line and differs from run to run, so only the
        // start and the end are compared.
        EXPECT_TRUE(std::ranges::any_of(texts, [&](std::string const& text) {
            return text.starts_with("[capture] FAILED in ") &&
                   text.ends_with(fmt::format("— {} (no AI request made)", reason));
        }));
    }
}

// A desktop whose window in front closes as soon as it has been looked up once after the capture.
class FrontWindowThatCloses final : public testing::ForwardingWindows {
public:
    // Takes the window service out of the platform, which has none until the test puts this object
    // in its place. The desktop is kept by reference, because closing the window means changing
    // the fake itself.
    FrontWindowThatCloses(FakePlatform& platform)
        : ForwardingWindows(std::move(platform.windows)), m_desktop(platform.fake_desktop())
    {}
    // False until the capture hook runs. While it is false the condition below stops before the
    // increment, so lookups made before the capture are not counted.
    std::atomic<bool> armed { false };

    std::optional<WindowId> foreground_window() override
    {
        // The increment gives back the old count: the first armed lookup sees 0 and still finds
        // the window, the second sees 1 and empties the desktop before it is forwarded, so it
        // already finds nothing.
        if (armed && m_lookups++ == 1) {
            m_desktop.windows.clear();
            // Cleared along with the windows, so the desktop does not name a foreground window
            // that it no longer has.
            m_desktop.foreground.reset();
        }
        return ForwardingWindows::foreground_window();
    }

private:
    FakeDesktop& m_desktop;
    int m_lookups = 0;
};

// If the log line and the reply each looked at the desktop, the first would find the window and
// the second would not, and the two would contradict each other. Both must say that a target was
// found.
TEST(GuidanceRequestCapture, FailedCaptureLogsAndRepliesFromOneLookOfTheDesktop)
{
    test::FlowFixture fixture;
    add_desktop(fixture.platform, true);
    start_session(fixture, "Save the file");
    auto closing = std::make_unique<FrontWindowThatCloses>(fixture.platform);
    // Taken before the pointer is moved. The object stays where it is, so the hook can still arm
    // it through this reference.
    auto& windows = *closing;
    fixture.platform.windows = std::move(closing);
    GuideHooks hooks = inline_hooks();
    hooks.run_capture = [&](RequestCaptureInput const&) {
        windows.armed = true;
        return RequestCapture {};
    };
    log::CaptureScope logs;
    auto flow = fixture.context();
    auto const outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
    ASSERT_TRUE(outcome) << outcome.error().render();
    auto const texts = logs.texts();
    EXPECT_TRUE(std::ranges::any_of(texts, [](std::string const& text) {
        return text.starts_with("[capture] FAILED in ") &&
               text.ends_with("— a target was found but the capture or encode failed (no AI request made)");
    }));
    EXPECT_FALSE(outcome->no_target);
    EXPECT_EQ(outcome->error, std::string(CAPTURE_FAILED_MESSAGE));
}

// A job that throws is kept apart from one that returns an empty capture: it fails the command,
// with the exception's text behind a fixed prefix, instead of giving a reply with ok set to false.
TEST(GuidanceRequestCapture, BrokenCaptureJobFailsTheCommand)
{
    test::FlowFixture fixture;
    add_desktop(fixture.platform, true);
    start_session(fixture, "Save the file");
    GuideHooks hooks = inline_hooks();
    // The return type is written out because a body that only throws would be deduced as void,
    // which does not fit the hook.
    hooks.run_capture = [](RequestCaptureInput const&) -> RequestCapture {
        throw std::runtime_error("pool gone");
    };
    auto flow = fixture.context();
    auto const outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), "capture task join: pool gone");
}

// Follows one successful request to its end: the reply, the published window state, the clipboard
// and the body the server received.
TEST(GuidanceRequestModel, AnswerWithAStepIsPresentedAndPublished)
{
    FakeHttpServer server({ ollama_answer(true) });
    test::FlowFixture fixture(ollama_config(server.url("")));
    add_desktop(fixture.platform, true);
    fixture.target_window.lock()->followed_hwnd = APP;
    auto flow = fixture.context();
    auto const outcome = run_guidance_request(flow, inline_hooks(), { "Save the file", false, std::nullopt });
    ASSERT_TRUE(outcome) << outcome.error().render();
    // The outcome and its ok flag are separate: a command can succeed and still carry an early
    // reply, so both are asserted before the steps are read.
    ASSERT_TRUE(outcome->ok) << outcome->error.value_or("");
    ASSERT_EQ(outcome->steps.size(), 1u);
    EXPECT_EQ(outcome->instruction, "Click the Save button");
    EXPECT_TRUE(outcome->request_id);
    EXPECT_EQ(outcome->provider, "ollama");
    EXPECT_EQ(outcome->input_tokens, 120u);
    EXPECT_TRUE(outcome->suggested_tasks.empty()) << "suggestions are off";
    // The window (100, 100, 800 x 600) fits the model frame: the box maps 1:1.
    EXPECT_EQ(outcome->ai_bbox, (Rect { 180, 160, 160, 60 }));
    EXPECT_TRUE(outcome->locate_trace);

    {
        auto state = fixture.target_window.lock();
        EXPECT_EQ(state->plan_steps.size(), 1u);
        EXPECT_EQ(state->last_goal, "Save the file");
        EXPECT_EQ(state->followed_hwnd, APP);
        // The id of this request is kept as the previous one, in step with the id given in the
        // reply.
        EXPECT_EQ(state->previous_request_id, outcome->request_id);
        EXPECT_EQ(state->last_frame_rect, (Rect { 100, 100, 800, 600 }));
    }
    // An empty clipboard value leaves what the user copied alone.
    fixture.app.advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(fixture.app.clipboard.empty());
    // The request reached the model with the task.
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests.front().body.find("Save the file"), std::string::npos);
}

// Wall time that moves on by a millisecond at every reading, so that the order in which the
// diagnostics were written shows in their time stamps.
class TickingClock final : public Clock {
public:
    // Goes through unix_ms, so reading the seconds also moves the clock on by a millisecond.
    std::int64_t unix_seconds() const override { return unix_ms() / 1000; }
    // fetch_add returns the value before the increment: the first reading is 1'700'000'000'000,
    // the next one ends in 001. No two readings are equal, even from different threads.
    std::int64_t unix_ms() const override { return m_unix_ms.fetch_add(1); }
    // Real time, so that durations and timeouts measured with this clock still behave normally.
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::now();
    }

private:
    // Mutable because the reading methods are const although each reading changes the value.
    mutable std::atomic<std::int64_t> m_unix_ms { 1'700'000'000'000 };
};

// Reduces a time stamp to its digits, so that one from a file name and one from a table can be
// compared although their separators differ.
std::string digits_of(std::string_view text)
{
    std::string digits;
    std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

TEST(GuidanceRequestModel, PromptDumpIsWrittenFirstAndNamesTheCapturesScreenshot)
{
    FakeHttpServer server({ ollama_answer(true) });
    test::FlowFixture fixture(ollama_config(server.url("")));
    fixture.router.router.config.debug_screenshot_enabled = true;
    add_desktop(fixture.platform, true);
    fixture.target_window.lock()->followed_hwnd = APP;
    // The hooks keep only a pointer to the clock, so it is declared first and lives until the
    // request is over.
    TickingClock clock;
    GuideHooks hooks = inline_hooks();
    hooks.clock = &clock;
    auto flow = fixture.context();
    auto const outcome = run_guidance_request(flow, hooks, { "Save the file", false, std::nullopt });
    ASSERT_TRUE(outcome) << outcome.error().render();
    ASSERT_TRUE(outcome->ok) << outcome->error.value_or("");
    ASSERT_TRUE(outcome->debug_screenshot_path);
    auto const screenshot = std::filesystem::path(*outcome->debug_screenshot_path);
    EXPECT_TRUE(std::filesystem::exists(screenshot));

    std::vector<std::filesystem::path> dumps;
    for (auto const& entry : std::filesystem::directory_iterator(fixture.router.data_dir() / "debug"))
        if (entry.path().filename().string().starts_with("prompt_"))
            dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    auto const dump = read_file_if_exists(dumps.front());
    ASSERT_TRUE(dump && *dump);
    // The first line of the dump names the screenshot file, which ties the text to the picture
    // that was sent with it.
    EXPECT_TRUE(
        (*dump)->starts_with("Dynamic text sent to the AI with " + screenshot.filename().string() + " ("))
        << **dump;

    // The dump comes before the timing row.
    auto const timings = read_file_if_exists(fixture.router.data_dir() / "model_timings.csv");
    ASSERT_TRUE(timings && *timings);
    // Skips the header line. The text up to the first comma of the row that follows is its time.
    auto const row = (*timings)->substr((*timings)->find('\n') + 1);
    auto const row_time = digits_of(row.substr(0, row.find(',')));
    auto const dump_time = digits_of(dumps.front().stem().string());
    // Text is compared character by character, so "9" would rank above "10". With equal lengths
    // the order of the digits is the order in time.
    ASSERT_EQ(row_time.size(), dump_time.size());
    EXPECT_LT(dump_time, row_time);
}

// A model that fails still gives a reply, with an error and the id of the request, and leaves no
// plan behind.
TEST(GuidanceRequestModel, ModelErrorEndsWithAnEarlyReply)
{
    {
        ScriptedResponse refusal;
        refusal.status = 500;
        refusal.body = test::cut_into_reads("{\"error\":\"model exploded\"}", { 64 });
        // The refusal is queued twice, so a second attempt would meet the same error.
        FakeHttpServer server({ refusal, refusal });
        test::FlowFixture fixture(ollama_config(server.url("")));
        add_desktop(fixture.platform, true);
        auto flow = fixture.context();
        auto const outcome =
            run_guidance_request(flow, inline_hooks(), { "Save the file", false, std::nullopt });
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_FALSE(outcome->ok);
        EXPECT_TRUE(outcome->error);
        EXPECT_TRUE(outcome->request_id);
        EXPECT_EQ(outcome->model, "llava");
        EXPECT_EQ(outcome->goal, "Save the file");
        EXPECT_TRUE(fixture.target_window.lock()->plan_steps.empty());
    }
}

// The capture runs without the router, and the model call waits for it. The session is read after
// that wait, so a task changed in the meantime is the one that counts.
TEST(GuidanceRequestModel, SecondRequestWaitsWhileAnotherHoldsTheRouter)
{
    FakeHttpServer server({ ollama_answer(false) });
    test::FlowFixture fixture(ollama_config(server.url("")));
    add_desktop(fixture.platform, true);
    start_session(fixture, "Save the file");

    // Created unlocked. It is locked once the other thread is inside its capture, which puts the
    // wait between the capture and the model call.
    std::unique_lock held(fixture.router.router_lock, std::defer_lock);
    std::binary_semaphore capture_started { 0 };
    std::binary_semaphore router_taken { 0 };
    std::binary_semaphore capture_done { 0 };
    GuideHooks hooks = inline_hooks();
    // Tells the main thread that the capture has begun, then waits until the router has been
    // taken. That the capture completes afterwards proves it does not need the router.
    hooks.run_capture = [&](RequestCaptureInput const& input) {
        capture_started.release();
        router_taken.acquire();
        RequestCaptureServices const services { { *fixture.platform.windows, *fixture.platform.displays,
                                                  *fixture.platform.screen_grabber } };
        auto capture = run_capture_job(services, input);
        capture_done.release();
        return capture;
    };
    StepOutcome outcome = fail("not run");
    std::thread second([&] {
        auto flow = fixture.context();
        outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
    });
    // Another request takes the router while this one captures, and changes the session meanwhile.
    capture_started.acquire();
    // The order matters from here: take the router, let the capture finish, change the task, see
    // that nothing was sent, and only then let go.
    held.lock();
    router_taken.release();
    capture_done.acquire();
    // Changed while this thread holds the router, as another request would do it. The waiting
    // request must report this text and not "Save the file".
    fixture.router.router.session_store.current_session()->task_description = "Print the file";
    EXPECT_TRUE(server.requests().empty());
    held.unlock();
    // The other thread writes outcome, so it may be read only after the join.
    second.join();

    ASSERT_TRUE(outcome && outcome->ok);
    EXPECT_EQ(outcome->goal, "Print the file");
    ASSERT_EQ(server.requests().size(), 1u);
}

// Counts walks of the window stack by the keep-set line in the log, so a change to the start of
// that line makes the count 0.
std::size_t keep_set_lines(log::CaptureScope const& logs)
{
    auto const texts = logs.texts();
    return static_cast<std::size_t>(std::ranges::count_if(
        texts, [](std::string const& text) { return text.starts_with("[capture] keep-set"); }));
}

// The target check works out the window's capture area and keep-set, and the capture reads that area
// and hashes its own picture: the window stack is walked once. The full-resolution picture is kept
// for text recognition, but its PNG is made only when something asks for the bytes: the stored
// session frame (made while the model answers), never the recogniser.
TEST(GuidanceRequestCapture, OneWalkOfTheStackAndThePngOnlyForTheStoredFrame)
{
    // The two rounds differ in one setting, which must decide both whether a PNG is made and
    // whether the session's frames folder exists.
    for (bool const session_screenshots : { false, true }) {
        SCOPED_TRACE(session_screenshots ? "session screenshots on" : "session screenshots off");
        FakeHttpServer server({ ollama_answer(true) });
        auto config = ollama_config(server.url(""));
        config.session_screenshots = session_screenshots;
        test::FlowFixture fixture(config);
        add_desktop(fixture.platform, true);
        fixture.target_window.lock()->followed_hwnd = APP;
        start_session(fixture, "Save the file");

        log::CaptureScope logs;
        std::size_t walks_by_capture = 0;
        std::shared_ptr<OcrPicture const> picture;
        std::optional<std::uint64_t> hash;
        GuideHooks hooks = inline_hooks();
        hooks.run_capture = [&](RequestCaptureInput const& input) {
            RequestCaptureServices const services { { *fixture.platform.windows, *fixture.platform.displays,
                                                      *fixture.platform.screen_grabber } };
            auto capture = run_capture_job(services, input);
            // Read as soon as the job returns, so the count covers the target check before the
            // capture as well as the capture itself.
            walks_by_capture = keep_set_lines(logs);
            // Sharing the picture keeps it alive after the request, when the test asks whether a
            // PNG was made later on.
            picture = capture.ocr_picture;
            hash = capture.capture_hash;
            EXPECT_FALSE(picture && picture->png_made()) << "the capture made the PNG";
            return capture;
        };
        auto flow = fixture.context();
        auto const outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
        ASSERT_TRUE(outcome && outcome->ok);

        EXPECT_EQ(walks_by_capture, 1u);
        ASSERT_TRUE(picture);
        // The hash has to belong to the very pixels the capture returned, not to another picture
        // of the same window.
        EXPECT_EQ(hash, screenshot_hash_of(picture->pixels()));
        ASSERT_TRUE(outcome->locate_trace);
        // Recognition must have run in both rounds; otherwise a missing PNG would say nothing
        // about whether the recogniser needs one.
        EXPECT_TRUE(outcome->locate_trace->ocr.ran) << "the recogniser read the sent frame";
        EXPECT_EQ(picture->png_made(), session_screenshots);
        std::lock_guard router(fixture.router.router_lock);
        auto const* session = fixture.router.router.session_store.current_session();
        ASSERT_TRUE(session);
        auto const frames =
            session_frames_folder(fixture.router.router.session_store.sessions_folder(), session->id);
        EXPECT_EQ(std::filesystem::exists(frames), session_screenshots);
    }
}

// The target's element list is read while the capture runs, not after it.
TEST(GuidanceRequestCapture, TheElementListIsReadBesideTheCapture)
{
    // Walks are gated per window across the whole process: one that an earlier request started in
    // the background on the same window id would make this request skip its read.
    auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (context_walk_in_flight(APP) && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The gates outlive a single test, so what earlier tests left for this window id is cleared
    // before the request reads it.
    slow_window_gate_clear(APP);
    FakeHttpServer server({ ollama_answer(false) });
    test::FlowFixture fixture(ollama_config(server.url("")));
    add_desktop(fixture.platform, true);
    auto& a11y = fixture.platform.fake_a11y();
    // The right and bottom bounds are inclusive: 100 to 899 is 800 wide and 100 to 699 is 600
    // high, the same area as the window.
    auto const frame = a11y.add_window(
        APP, FakeA11y::control("Window", "Report - Editor", A11yBounds { 100, 100, 899, 699 }));
    a11y.add_child(frame, FakeA11y::control("Button", "Save", A11yBounds { 120, 120, 179, 143 }));
    fixture.target_window.lock()->followed_hwnd = APP;
    start_session(fixture, "Save the file");

    bool read_during_capture = false;
    GuideHooks hooks = inline_hooks();
    hooks.run_capture = [&](RequestCaptureInput const& input) {
        // The read has started once the accessibility tree has been queried.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Holds the capture open until the tree is queried. If the read waited for the capture to
        // end, the 5 seconds would run out and the flag below would stay false.
        while (a11y.find_all_calls() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        read_during_capture = a11y.find_all_calls() > 0;
        RequestCaptureServices const services { { *fixture.platform.windows, *fixture.platform.displays,
                                                  *fixture.platform.screen_grabber } };
        return run_capture_job(services, input);
    };
    auto flow = fixture.context();
    auto const outcome = run_guidance_request(flow, hooks, { "", false, std::nullopt });
    ASSERT_TRUE(outcome && outcome->ok);
    EXPECT_TRUE(read_during_capture);
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests.front().body.find("[Screen Elements]"), std::string::npos);
    auto const snapshot = fixture.target_window.lock()->element_snapshot;
    ASSERT_TRUE(snapshot);
    // Just the button is listed; the window control that contains it is not an element of its own.
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_EQ(snapshot->front().name, "Save");
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

using namespace std::chrono_literals;

// The user cancels a follow-up once it has reached the model, which keeps its answer back: the
// exchange ends at once and lets the router go, nothing is shown (no caption, no pointer), stored in
// the session or made the plan, the model is asked once, and the request is refused as cancelled.
TEST(GuidanceRequestCancelled, WhileTheModelAnswersTheExchangeEndsAndNothingIsShownOrKept)
{
    std::stop_source cancel;
    auto server = test::server_cancelled_while_answering(cancel);
    test::FlowFixture fixture(ollama_config(server->url("")));
    // Shares its stop state with the server's copy, and must be set before context takes the
    // token.
    fixture.cancel = cancel;
    add_desktop(fixture.platform, true);
    {
        auto state = fixture.target_window.lock();
        state->followed_hwnd = APP;
        GuidanceStep earlier;
        // A plan and a request id from before, so that the checks below can tell state left alone
        // from state that was cleared.
        earlier.instruction = "Open the File menu";
        state->plan_steps = { earlier };
        state->previous_request_id = "request-1";
    }
    start_session(fixture, "Save the file");
    auto flow = fixture.context();

    auto const [outcome, in_time] = test::run_within(
        30s,
        [&] {
            // Flagged as a reply, so it continues the open session. As a new task it would have
            // reset the plan, and the check on the old step would mean nothing.
            return run_guidance_request(flow, inline_hooks(), { "and then?", true, std::nullopt });
        },
        [&] { server.reset(); });

    EXPECT_TRUE(in_time) << "the exchange went on after the Cancel";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), "cancelled by the user");
    // A try instead of a plain lock, so a router that was not let go fails the check and does not
    // block the test.
    EXPECT_TRUE(std::unique_lock(fixture.router.router_lock, std::try_to_lock).owns_lock())
        << "the router is still held";
    if (server) {
        EXPECT_EQ(server->requests().size(), 1u);
    }
    {
        auto state = fixture.target_window.lock();
        ASSERT_EQ(state->plan_steps.size(), 1u);
        EXPECT_EQ(state->plan_steps[0].instruction, "Open the File menu");
        // The id of the cancelled request does not replace the earlier one, as it would after an
        // answer.
        EXPECT_EQ(state->previous_request_id, "request-1");
    }
    {
        std::lock_guard lock(fixture.router.router_lock);
        // Not even the user's own message is kept, so the conversation does not end in a question
        // without an answer.
        EXPECT_TRUE(fixture.router.router.session_store.current_session()->conversation.empty());
    }
    for (auto const& emit : fixture.tracking.host.snapshot())
        if (emit.event == "overlay:update") {
            auto const kind = nlohmann::json::parse(emit.payload).at("kind").get<std::string>();
            // Clearing the overlay and drawing the application's boundary are allowed, as neither
            // shows a step.
            EXPECT_TRUE(kind == "none" || kind == "app_boundary") << "the answer was drawn: " << emit.payload;
        }
    EXPECT_EQ(fixture.last_overlay.snapshot(), std::nullopt) << "a step was drawn";
    for (auto const& event : fixture.app.emitted)
        EXPECT_NE(event.event, "stream_chunk");
    EXPECT_FALSE(fixture.tracking.services.tracker.is_pointer_tracked());
}

} // namespace
} // namespace korivane
