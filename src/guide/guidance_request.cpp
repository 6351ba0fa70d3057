/*
 * Carries one guidance request from the user's text to a step on the screen: intake settles the
 * session, the target is captured, the model is asked, and its answer is stored, published and
 * presented. One Request object collects what the stages find out and passes from one to the next.
 * The router lock is taken briefly in intake, let go for the capture, then held from the model
 * call until the exchange is stored. A missing session, a broken capture job or a cancel ends as
 * an error; an unusable target or a failed model call ends as a reply that says so.
 */
#include "guide/guidance_request.h"

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "ai/sanitize.h"
#include "capture/frame_encoding.h"
#include "capture/keep_set.h"
#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "desktop/window_primitives.h"
#include "diag_log/record_writers.h"
#include "guide/context_gate.h"
#include "guide/flow_context.h"
#include "guide/look_offer.h"
#include "guide/present_step.h"
#include "guide/prompt_texts.h"
#include "guide/request_road.h"
#include "guide/stale_check.h"
#include "guide/stream_effects.h"
#include "guide/target_window.h"
#include "guide/turn_recording.h"
#include "prompt/language_lock.h"
#include "router/clients/relay_events.h"
#include "router/route_request.h"
#include "session/session_bookkeeping.h"
#include "session/session_files.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// What the running request keeps from stage to stage beyond the shared road.
struct Request : RoadRequest {
    GuideArgs args;
    RequestKind kind;

    // A view into `args.task`, so `args` must stay unchanged while a stage still uses the text.
    std::string_view text() const { return args.task; }
};

Clock const& clock_of(GuideHooks const& hooks)
{
    // Dereferenced without a check: the hooks must bring a clock.
    return *hooks.clock;
}

// --- stage 1: intake --------------------------------------------------------------------------

Result<void> run_intake(FlowContext& flow, GuideHooks const& hooks, Request& request)
{
    // Comes first, while the previous answer's plan and session id are still in place; a new task
    // drops both further down.
    resolve_pending_candidates(flow, hooks.candidates, false);

    auto const text = request.text();
    if (text.starts_with(UNANSWERED_MARKER))
        LOG.info("[memory] Next past an unanswered question: same session, language kept");

    // The rejections belong to the step on show. A reply still concerns that step and keeps them;
    // a new task or a Next leaves it behind.
    if (!request.kind.is_reply)
        flow.target_window.lock()->rejected_steps.clear();

    if (request.kind.new_task()) {
        // The short lock lives for this statement alone, so the window identity below is read
        // without holding it.
        auto const target = flow.target_window.lock()->effective_target();
        // Clicks made up to now are handed over before the learning is reset and the old session
        // id is dropped.
        if (target)
            if (auto const identity = read_window_identity(*flow.platform.windows, target))
                feed_recent_clicks(flow.click_cursor, flow.tracking.clicks, hooks.prompt, *identity);
        if (hooks.reset_learning)
            hooks.reset_learning();
        // Held to the end of the block, so other flows see the old task's state or the cleared
        // one, not a mixture. Clearing the screenshots under it follows the lock order, which puts
        // `chat_screenshots` inside `target_window`.
        auto state = flow.target_window.lock();
        state->current_session_id.reset();
        // An empty plan still moves `plan_serial` and `shown_step_serial` on, so a turn or a local
        // retry that began for the old plan finds itself outdated.
        state->replace_plan({});
        state->last_state_summary.clear();
        // A new task without a clear script removes the old sample, whereas such a reply, below,
        // leaves the sample as it was.
        state->language_sample = has_clear_script(text) ? std::optional(std::string(text)) : std::nullopt;
        flow.chat_screenshots.clear();
    }
    if (request.kind.is_reply && !request.kind.empty && has_clear_script(text))
        flow.target_window.lock()->language_sample = std::string(text);

    {
        // The router lock is outermost, so it is taken here after the `target_window` locks above
        // have been released.
        std::lock_guard router(flow.router_lock);
        auto& store = flow.router.session_store;
        if (!request.kind.new_task()) {
            // A reply or a Next continues an existing session; without one the request ends here
            // as an error, before anything is captured.
            auto* session = store.current_session();
            if (!session)
                return fail("{}", NO_ACTIVE_SESSION);
            // A session whose goal is still blank takes it from the first reply with a clear
            // script. Later replies find the goal filled and leave it alone.
            if (request.kind.is_reply && !request.kind.empty && has_clear_script(text) &&
                unicode::trim(session->task_description).empty()) {
                LOG.info("[memory] goal bootstrapped from reply: {}", text);
                assign_if_nonblank(session->task_description, text);
            }
        } else {
            begin_session(store, std::string(text), clock_of(hooks));
        }
        // Relies on a current session: the branch for replies and Next has checked for one, and
        // the new-task branch has just begun one.
        request.session_id = store.current_session()->id.to_string();
    }
    {
        // Copied into the request because the capture stage runs without the router lock and must
        // not read the configuration itself.
        std::lock_guard router(flow.router_lock);
        request.debug_screenshots = flow.router.config.debug_screenshot_enabled;
        request.training_capture = flow.router.config.training_capture_enabled;
    }
    request.request_id = Uuid::new_v4().to_string();
    request.previous_request_id = flow.target_window.lock()->previous_request_id;
    return {};
}

// --- stage 2: target check and capture --------------------------------------------------------

// Ends with a reply when the request stops here, with an error when the capture job broke.
Result<std::optional<StepResponse>> run_capture_stage(FlowContext& flow, GuideHooks const& hooks,
                                                      Request& request)
{
    // Pin, target and scope are copied under one lock so that they describe the same moment; the
    // lock is gone before the capture, since no short lock may be held across a wait.
    std::optional<WindowId> pinned;
    std::optional<WindowId> target;
    {
        auto state = flow.target_window.lock();
        pinned = state->pinned_hwnd;
        target = state->effective_target();
        request.full_screen = state->full_screen;
        request.scope_monitor = state->full_screen_monitor;
    }
    // With the whole screen as target, or no window known, there is no window to check and
    // `target_area` stays unset.
    if (target && !request.full_screen) {
        auto check = check_target(flow, pinned, target);
        if (check.problem) {
            // A target problem is an answer for the panel to show, so it travels in the reply's
            // `error` and the command itself succeeds.
            auto reply = early_reply(flow, request.session_id);
            reply.error = std::move(*check.problem);
            return reply;
        }
        request.target_area = std::move(check.area);
    }

    TRY(capture_request_frame(flow, hooks, request, pinned, target, CaptureVariant::guide));
    if (request.capture.outcome == CaptureOutcome::failed) {
        auto reply = early_reply(flow, request.session_id);
        // Two different failures: a window was in front but could not be captured, which gets a
        // message, or there was nothing to look at, which sets `no_target`.
        if (request.window_in_front)
            reply.error = std::string(CAPTURE_FAILED_MESSAGE);
        else
            reply.no_target = true;
        return reply;
    }
    keep_request_frame(flow, request, CaptureVariant::guide);
    // An empty optional tells the caller to go on to the model.
    return std::optional<StepResponse> {};
}

// --- stage 3: prompt and model call -----------------------------------------------------------

void write_prompt_dump(Request const& request, AiRouter const& router, std::string const& prompt,
                       Clock const& clock)
{
    if (!request.debug_screenshots || !request.debug_folder)
        return;
    // Errors from creating the folder and writing the file are both dropped, so a full disk costs
    // the dump but not the request.
    std::error_code error;
    std::filesystem::create_directories(*request.debug_folder, error);
    auto const stamp = debug_stamp(clock);
    auto const history = router.last_history_text.empty()
                             ? std::string("(none — first request of this session)")
                             : router.last_history_text;
    // The picture is the capture's own debug copy, written under the capture's time.
    auto const screenshot =
        request.capture.debug_screenshot_path
            ? std::filesystem::path(*request.capture.debug_screenshot_path).filename().string()
            : std::string("the screenshot (its debug copy could not be written)");
    (void)write_whole_file(
        *request.debug_folder / ("prompt_" + stamp + ".txt"),
        fmt::format("Dynamic text sent to the AI with {} (the system prompt is static and "
                    "defined in src/ai/system_prompt.cpp)",
                    screenshot) +
            fmt::format("\n\n=== CONVERSATION HISTORY ({} turn(s)) ===\n{}\n\n=== USER MESSAGE ===\n{}\n",
                        router.last_history_count, history, prompt));
}

// Holding the router lock: the prompt, the request and its diagnostics. An error ends the request
// with its reply.
std::variant<NavigateStepResponse, StepResponse> run_model_stage(FlowContext& flow, GuideHooks const& hooks,
                                                                 Request& request)
{
    auto& router = flow.router;
    auto const& clock = clock_of(hooks);
    auto const window = request.captured_window();
    // Looked up again because the router lock was free during the capture. It may be null by now,
    // and the uses below allow for that with an empty goal or a skipped step.
    auto* session = router.session_store.current_session();

    request.identity = read_window_identity(*flow.platform.windows, window);
    PromptSources const sources { *flow.platform.windows, flow.tracking.clicks, flow.click_cursor,
                                  flow.held_combos,       hooks.prompt,         clock };
    WindowInfoRequest info_request;
    info_request.text = request.text();
    info_request.is_reply = request.kind.is_reply;
    info_request.continuation = request.kind.continuation;
    info_request.target_window = window;
    info_request.session = session;
    if (request.elements) {
        info_request.elements = *request.elements;
        info_request.has_elements = true;
    }
    // The rectangle is passed on only when a capture exists to give it meaning.
    if (request.capture.outcome != CaptureOutcome::failed)
        info_request.captured_rect = request.capture.captured_rect;
    info_request.list_states = router.config.list_states;
    auto const window_info = assemble_window_info_block(sources, info_request);
    auto const context = session_context_block(window_info, session, router.config.earlier_screens,
                                               router.config.recall_enabled);

    StreamSink sink;
    sink.target_window = window;
    // Full-screen scope names no single window here, even when a captured window is known.
    sink.a11y_window = request.full_screen ? std::nullopt : window;
    sink.effects = flow_stream_effects(flow);
    if (hooks.adjust_stream_effects)
        hooks.adjust_stream_effects(sink.effects);
    // Lets a cancel end the model exchange while it runs; `run_guidance_request` then checks the
    // same token.
    sink.stop = flow.stop;
    request.first_token_hash = sink.fingerprint;
    request.provider = router.config.api_provider;
    auto const model_start = clock.steady_now();
    std::string const goal = session ? session->task_description : std::string();

    // Own copies, taken under a short lock that is released before the model call. They must
    // outlive the building of the prompt, since the language sample is passed as a view.
    std::vector<GuidanceStep> plan_steps;
    std::string last_state_summary;
    std::optional<std::string> language_sample;
    {
        auto state = flow.target_window.lock();
        plan_steps = state->plan_steps;
        last_state_summary = state->last_state_summary;
        language_sample = state->language_sample;
    }

    choose_looks(flow_look_offer(flow), window, router, request.capture.full_resolution,
                 request.capture.captured_rect);

    UserMessageInputs const inputs { request.text(),
                                     request.kind.is_reply,
                                     request.kind.continuation,
                                     context,
                                     goal,
                                     language_sample ? std::optional<std::string_view>(*language_sample)
                                                     : std::nullopt,
                                     router.config.voice_language,
                                     plan_steps,
                                     router.config.expected_result_enabled,
                                     last_state_summary };
    auto const prompt = build_user_message(inputs);
    // Holds for a real reply only. A question typed by the user takes the last state summary along
    // as `extra`; a text that begins with COMPLETED_MARKER is a continuation and does not, even
    // with `is_reply` set.
    bool const reply_branch = !request.kind.empty && request.kind.is_reply && !request.kind.continuation;
    std::optional<std::string_view> const extra =
        reply_branch ? std::optional<std::string_view>(last_state_summary) : std::nullopt;

    if (router.config.session_screenshots && session)
        prepare_stored_frame(request);
    // Emptied before the call, so that token counts left by an earlier exchange cannot be taken
    // for this one's.
    router.last_usage = {};
    auto answer = route_request(router, prompt, request.capture.model_frame, extra, sink);

    note_model_timing(hooks, request, model_start, *sink.first_token_at);
    write_prompt_dump(request, router, prompt, clock);
    // Runs for a success and a failure alike; the text it returns is used only in the error reply
    // below.
    auto const error_text =
        record_model_call(flow, hooks, request, prompt,
                          std::string(guide_call_kind(request.kind.is_reply, request.text())), answer);
    if (answer)
        return std::move(*answer);

    // A failed exchange still reports its provider, model and token counts, and the session's goal
    // and progress, so the reply describes the task as it stood before the failure.
    StepResponse reply;
    reply.session_id = request.session_id;
    reply.request_id = request.request_id;
    reply.provider = request.provider;
    reply.model = request.model;
    reply.input_tokens = request.usage.input;
    reply.output_tokens = request.usage.output;
    reply.error = error_text;
    if (session) {
        reply.goal = session->task_description;
        reply.plan_outline = session->plan_outline;
        reply.plan_completed_count = session->plan_completed_count;
    }
    return reply;
}

// --- stage 4: answer, presenting and reply ----------------------------------------------------

// Holding the router lock: the exchange stored in the session.
StoredAnswer store_answer(FlowContext& flow, Request const& request, NavigateStepResponse& answer)
{
    auto& router = flow.router;
    StoredAnswer stored;
    // Cleans the steps in place, before they are recorded. `answer` is the caller's object, so
    // publishing and presenting work on the same cleaned steps.
    sanitize_reply(answer.steps);
    if (router.config.task_suggestions)
        stored.suggested_tasks = answer.suggested_tasks;
    // Copied while the router lock is held, because presenting happens after it is released.
    stored.bbox_distrust_models = router.config.bbox_distrust_models;
    stored.last_click = flow.tracking.clicks.last_click_label_since(CLICK_REPORT_MAX_AGE);

    auto& store = router.session_store;
    auto* session = store.current_session();
    // Without a session nothing is written, but the suggestions, distrusted models and last click
    // gathered above still reach the reply.
    if (!session)
        return stored;
    // The frame is stored before `record_exchange`, so its number is the conversation's length
    // without this exchange: with 4 entries there, it gets 4.
    if (router.config.session_screenshots && request.sent && request.sent->picture)
        if (auto const& png = request.sent->picture->png())
            stored.frame_name =
                store_turn_frame(store.sessions_folder(), session->id, session->conversation.size(), *png);

    // Declared out here because the recorded request holds a view of it. A window with an empty
    // title counts as having none.
    std::optional<std::string> title;
    if (auto const window = request.captured_window()) {
        auto text = window_title(*flow.platform.windows, *window);
        if (!text.empty())
            title = std::move(text);
    }
    record_exchange(
        *session,
        AnsweredRequest { request.text(), request.kind.continuation, answer.goal, answer.plan_outline,
                          answer.plan_completed_count, answer.state_summary, answer.steps,
                          title ? std::optional<std::string_view>(*title) : std::nullopt, answer.keep });
    if (router.config.recall_enabled)
        record_turn_entry(*session, request.capture.model_frame);
    set_last_user_outcome(*session, stored.last_click, request.args.advance, stored.frame_name);
    (void)store.save_session();
    // Runs whether or not the save succeeded; a failed save does not keep the answer from the
    // user.
    store.prune_sessions();
    return stored;
}

// The guide's answer also starts the session's plan over: which session, goal, provider and model.
void publish_guide_answer(FlowContext& flow, Request& request, NavigateStepResponse const& answer)
{
    // For a new task this puts back the session id that `run_intake` cleared. The provider and
    // model are those of this request, not whatever the router is set to by now.
    publish_answer(flow, request, answer, answer.needs_input, [&](TargetWindowState& state) {
        state.current_session_id = request.session_id;
        state.last_goal = answer.goal;
        state.last_answer_provider = request.provider;
        state.last_answer_model = request.model;
    });
}

// Tells the export what started the turn. A continuation is autopilot when `advance` says so and
// next otherwise, and carries no text, since its text is a marker rather than the user's words.
// Otherwise the text is kept untrimmed and marked as typed, unless blank: a task of two spaces is
// recorded as a task without text.
UserInputRecord export_user_input(Request const& request)
{
    UserInputRecord input;
    if (request.kind.continuation) {
        input.kind = request.args.advance == "autopilot" ? UserInputKind::autopilot : UserInputKind::next;
        return input;
    }
    input.kind = request.kind.is_reply ? UserInputKind::reply : UserInputKind::task;
    if (!unicode::trim(request.text()).empty()) {
        input.text = std::string(request.text());
        input.typed = true;
    }
    return input;
}

} // namespace

std::string covered_window_message(std::string_view app_name)
{
    return fmt::format(
        "{} is hidden behind another window, so Korivane can't see it. Bring it to the front (click "
        "it in the taskbar), or pick a different app with the target selector (🎯), then try again.",
        app_name);
}

RequestKind classify_request(std::string_view text, bool is_reply)
{
    // `empty` means no characters at all, so a single space is not empty. The markers count only
    // at the very start of the text; a blank before one makes it ordinary text.
    return RequestKind { text.empty(), is_reply,
                         text.starts_with(COMPLETED_MARKER) || text.starts_with(UNANSWERED_MARKER) };
}

StepLocator step_locator(FlowContext& flow, GuideHooks const& hooks)
{
    return StepLocator { locator_ports(flow.platform), hooks.apply_pack, hooks.locator_setup,
                         hooks.run_locator };
}

StepOutcome run_guidance_request(FlowContext& flow, GuideHooks const& hooks, GuideArgs args)
{
    Request request;
    // Must come before the next line, which moves `args` away together with the text being
    // classified.
    request.kind = classify_request(args.task, args.is_reply);
    request.args = std::move(args);

    TRY(run_intake(flow, hooks, request));
    // A reply here means the target or the capture stopped the request; a broken capture job
    // leaves through TRY instead.
    if (auto early = TRY(run_capture_stage(flow, hooks, request)))
        return std::move(*early);

    // Held until the answer is stored, so no other request can change the current session between
    // the question and its answer. No short lock is held while waiting for it.
    std::unique_lock router(flow.router_lock);
    // Cancelled before its turn at the model came: no model request is made.
    if (flow_cancelled(flow))
        return fail("{}", CANCELLED_BY_USER);
    auto model_outcome = run_model_stage(flow, hooks, request);
    // The user cancelled while the model answered, which ended the exchange: neither its failure nor
    // an answer that came whole is stored, made the plan or shown.
    if (flow_cancelled(flow))
        return fail("{}", CANCELLED_BY_USER);
    // This alternative is the failed model call: its reply goes out as it is, and the session and
    // the plan stay untouched.
    if (auto* reply = std::get_if<StepResponse>(&model_outcome))
        return std::move(*reply);
    auto answer = std::get<NavigateStepResponse>(std::move(model_outcome));
    auto const stored = store_answer(flow, request, answer);
    // Released before publishing and presenting, so that other commands can use the router while
    // the step is put on the screen.
    router.unlock();

    // Comes before the check for steps, so an answer without steps, such as a question to the
    // user, is published too.
    publish_guide_answer(flow, request, answer);
    // With no step to present, the baseline is refreshed and the staleness check made here, and
    // the reply goes straight back.
    if (answer.steps.empty()) {
        refresh_screen_baseline(flow);
        check_stale(flow, request);
        return answer_reply(flow, request, answer, stored);
    }
    return present_answer(flow, hooks, request, answer, stored,
                          PresentOptions { export_user_input(request) });
}

} // namespace korivane
