#include "guide/guidance_request.h"

#include <chrono>
#include <fstream>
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
#include "guide/stale_check.h"
#include "guide/stream_effects.h"
#include "guide/target_window.h"
#include "guide/turn_recording.h"
#include "prompt/language_lock.h"
#include "router/clients/relay_events.h"
#include "router/route_request.h"
#include "session/session_bookkeeping.h"
#include "session/session_files.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::chrono::milliseconds CAPTURE_SETTLE_PAUSE { 33 };
constexpr std::string_view USER_ACTION_MARKER = "[What the user did:";
constexpr std::string_view DEBUG_TIME_PATTERN = "%Y%m%d_%H%M%S_%3f";

using SessionFrameJob = std::future<Result<std::vector<std::uint8_t>>>;

// What the running request keeps from stage to stage.
struct Request {
    GuideArgs args;
    RequestKind kind;
    std::string session_id;
    std::string request_id;
    std::optional<std::string> previous_request_id;
    bool debug_screenshots = false;
    bool training_capture = false;

    // Stage 2.
    bool full_screen = false;
    std::optional<Rect> scope_monitor;
    std::optional<std::filesystem::path> debug_folder;
    bool session_export = false;
    RequestCapture capture;
    std::optional<std::string> training_shot;
    std::optional<SentFrame> sent;
    std::optional<SessionFrameJob> session_frame_job;
    std::shared_ptr<std::vector<ScreenElement> const> elements;

    // Stage 3.
    std::optional<WindowIdentity> identity;
    std::string provider;
    std::string model;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::uint64_t> ttft_ms;
    std::shared_ptr<FingerprintSlot> first_token_hash;
    TokenUsage usage;

    // The window the capture showed; none for an area.
    std::optional<WindowId> captured_window() const
    {
        return capture.outcome == CaptureOutcome::window ? capture.window : std::nullopt;
    }
    std::string_view text() const { return args.task; }
};

Clock const& clock_of(GuideHooks const& hooks)
{
    return *hooks.clock;
}

std::int64_t elapsed_ms_since(Clock const& clock, std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
}

std::string debug_stamp(Clock const& clock)
{
    return format_local_time(system_time_now(clock), DEBUG_TIME_PATTERN);
}

// The early reply's shape: the session summary read by tries that never wait.
StepResponse early_reply(FlowContext& flow, std::string session_id)
{
    StepResponse reply;
    reply.ok = false;
    reply.session_id = std::move(session_id);
    reply.goal = peek_session_goal(flow.router_lock, flow.router);
    reply.plan_outline = peek_session_plan_outline(flow.router_lock, flow.router);
    reply.plan_completed_count = peek_session_plan_completed(flow.router_lock, flow.router);
    return reply;
}

void emit_overlay(FlowContext& flow, OverlayKind kind, std::optional<Rect> box,
                  std::optional<std::string> text)
{
    if (auto update = flow.tracking.overlay.make_update(kind, box, std::move(text), std::nullopt, {}))
        (void)flow.tracking.overlay.emit_update(std::move(*update));
}

// --- stage 1: intake --------------------------------------------------------------------------

Result<void> run_intake(FlowContext& flow, GuideHooks const& hooks, Request& request)
{
    resolve_pending_candidates(flow, hooks.candidates, false);

    auto const text = request.text();
    if (text.starts_with(UNANSWERED_MARKER))
        LOG.info("[memory] Next past an unanswered question: same session, language kept");

    if (!request.kind.is_reply)
        flow.target_window.lock()->rejected_steps.clear();

    if (request.kind.new_task()) {
        auto const target = flow.target_window.lock()->effective_target();
        if (target)
            if (auto const identity = read_window_identity(*flow.platform.windows, target))
                feed_recent_clicks(flow.click_cursor, flow.tracking.clicks, hooks.prompt, *identity);
        if (hooks.reset_learning)
            hooks.reset_learning();
        auto state = flow.target_window.lock();
        state->current_session_id.reset();
        state->plan_steps.clear();
        state->last_state_summary.clear();
        state->language_sample = has_clear_script(text) ? std::optional(std::string(text)) : std::nullopt;
        flow.chat_screenshots.clear();
    }
    if (request.kind.is_reply && !request.kind.empty && has_clear_script(text))
        flow.target_window.lock()->language_sample = std::string(text);

    {
        std::lock_guard router(flow.router_lock);
        auto& store = flow.router.session_store;
        if (!request.kind.new_task()) {
            auto* session = store.current_session();
            if (!session)
                return fail("{}", NO_ACTIVE_SESSION);
            if (request.kind.is_reply && !request.kind.empty && has_clear_script(text) &&
                unicode::trim(session->task_description).empty()) {
                LOG.info("[memory] goal bootstrapped from reply: {}", text);
                assign_if_nonblank(session->task_description, text);
            }
        } else {
            begin_session(store, std::string(text), clock_of(hooks));
        }
        request.session_id = store.current_session()->id.to_string();
    }
    {
        std::lock_guard router(flow.router_lock);
        request.debug_screenshots = flow.router.config.debug_screenshot_enabled;
        request.training_capture = flow.router.config.training_capture_enabled;
    }
    request.request_id = Uuid::new_v4().to_string();
    request.previous_request_id = flow.target_window.lock()->previous_request_id;
    return {};
}

// --- stage 2: target check and capture --------------------------------------------------------

// A target that cannot be seen ends the request before any capture.
std::optional<StepResponse> check_target(FlowContext& flow, Request const& request,
                                         std::optional<WindowId> pinned, std::optional<WindowId> target)
{
    auto& windows = *flow.platform.windows;
    if (pinned) {
        auto const presence = window_presence(windows, *pinned);
        if (presence != WINDOW_SHOWN) {
            auto const code = presence == WINDOW_MINIMIZED ? PINNED_WINDOW_MINIMIZED : PINNED_WINDOW_GONE;
            LOG.warn("[target] pinned window {:#x} cannot be captured ({}); nothing captured in its place",
                     *pinned, code);
            auto reply = early_reply(flow, request.session_id);
            reply.error = std::string(code);
            return reply;
        }
    }
    if (is_window_fully_covered(windows, *flow.platform.displays, *target)) {
        auto const info = window_app_info(windows, *target);
        std::string const name = info && !info->display_name.empty() ? info->display_name
                                 : pinned                            ? "The pinned app"
                                                                     : "The target app";
        auto reply = early_reply(flow, request.session_id);
        reply.error = covered_window_message(name);
        return reply;
    }
    return std::nullopt;
}

RequestCapture run_capture(GuideHooks const& hooks, FlowContext& flow, RequestCaptureInput const& input)
{
    if (hooks.run_capture)
        return hooks.run_capture(input);
    RequestCaptureServices const services {
        { *flow.platform.windows, *flow.platform.displays, *flow.platform.screen_grabber }, clock_of(hooks)
    };
    return run_blocking([services, input] { return run_capture_job(services, input); }).get();
}

// Ends with a reply when the request stops here, with an error when the capture job broke.
Result<std::optional<StepResponse>> run_capture_stage(FlowContext& flow, GuideHooks const& hooks,
                                                      Request& request)
{
    std::optional<WindowId> pinned;
    std::optional<WindowId> target;
    {
        auto state = flow.target_window.lock();
        pinned = state->pinned_hwnd;
        target = state->effective_target();
        request.full_screen = state->full_screen;
        request.scope_monitor = state->full_screen_monitor;
    }
    if (target && !request.full_screen)
        if (auto reply = check_target(flow, request, pinned, target))
            return reply;

    auto own = own_window_rects(*flow.platform.windows);
    if (!flow.data_dir.empty())
        request.debug_folder = flow.data_dir / "debug";
    {
        std::unique_lock router(flow.router_lock, std::try_to_lock);
        request.session_export = router && flow.router.config.session_export_enabled;
    }

    flow.tracking.tracker.clear_tracked_pointer();
    emit_overlay(flow, OverlayKind::none, std::nullopt, std::nullopt);
    if (request.session_export)
        emit_overlay(flow, OverlayKind::app_boundary, std::nullopt, std::nullopt);
    std::this_thread::sleep_for(CAPTURE_SETTLE_PAUSE);

    auto const& clock = clock_of(hooks);
    auto const start = clock.steady_now();
    RequestCaptureInput const input { target,
                                      std::move(own),
                                      request.debug_folder,
                                      request.scope_monitor,
                                      request.full_screen,
                                      pinned.has_value(),
                                      request.debug_screenshots,
                                      request.session_export };
    try {
        request.capture = run_capture(hooks, flow, input);
    } catch (std::exception const& error) {
        return fail("capture task join: {}", error.what());
    }

    if (request.capture.outcome == CaptureOutcome::failed) {
        bool const candidate = foreground_app_info(*flow.platform.windows).has_value();
        LOG.info("[capture] FAILED in {} ms — {} (no AI request made)", elapsed_ms_since(clock, start),
                 candidate ? "a target was found but the capture or encode failed"
                           : "no candidate window exists (empty desktop)");
        auto reply = early_reply(flow, request.session_id);
        if (candidate)
            reply.error = std::string(CAPTURE_FAILED_MESSAGE);
        else
            reply.no_target = true;
        return reply;
    }

    auto& capture = request.capture;
    if (request.training_capture && !flow.data_dir.empty())
        request.training_shot = save_training_shot(flow.data_dir, request.request_id, capture.jpeg);
    LOG.info("[capture] ok in {} ms", elapsed_ms_since(clock, start));
    store_chat_frame(flow.chat_screenshots, request.request_id, capture.jpeg);
    if (capture.ocr_png)
        request.sent = SentFrame { capture.ocr_png, capture.frame_rect };
    if (capture.full_frame)
        request.session_frame_job = run_blocking([frame = std::move(capture.full_frame->first)]() mutable {
            return encode_session_frame(std::move(frame));
        });
    if (auto const window = request.captured_window()) {
        flow.target_window.lock()->last_target_hwnd = window;
        emit_app_changed(flow, window, true);
    } else {
        auto update = flow.tracking.overlay.make_update(
            OverlayKind::app_boundary, capture.captured_rect,
            std::string(screen_scope_label(request.scope_monitor)), std::nullopt, {});
        auto emitted = update ? flow.tracking.overlay.emit_update(std::move(*update))
                              : Result<void>(fail("{}", update.error().render()));
        if (!emitted)
            LOG.debug("screen_boundary emit failed: {}", emitted.error().render());
    }

    // Whoever is in its model phase finishes first.
    {
        std::lock_guard router(flow.router_lock);
    }

    if (!request.full_screen)
        if (auto const window = request.captured_window())
            if (auto elements = gate_context_enumeration(flow, *window))
                request.elements = std::make_shared<std::vector<ScreenElement> const>(std::move(*elements));
    return std::optional<StepResponse> {};
}

// --- stage 3: prompt and model call -----------------------------------------------------------

void write_prompt_dump(Request const& request, AiRouter const& router, std::string const& prompt,
                       Clock const& clock)
{
    if (!request.debug_screenshots || !request.debug_folder)
        return;
    std::error_code error;
    std::filesystem::create_directories(*request.debug_folder, error);
    auto const stamp = debug_stamp(clock);
    auto const history = router.last_history_text.empty()
                             ? std::string("(none — first request of this session)")
                             : router.last_history_text;
    std::ofstream out(*request.debug_folder / ("prompt_" + stamp + ".txt"),
                      std::ios::binary | std::ios::trunc);
    out << fmt::format("Dynamic text sent to the AI with screenshot_{}.jpg (the system prompt is static and "
                       "defined in src/ai/system_prompt.cpp)",
                       stamp)
        << fmt::format("\n\n=== CONVERSATION HISTORY ({} turn(s)) ===\n{}\n\n=== USER MESSAGE ===\n{}\n",
                       router.last_history_count, history, prompt);
}

std::size_t count_occurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::string answering_model(AiRouter& router)
{
    if (router.client)
        if (auto* managed = router.client->managed())
            if (auto routed = managed->routed_model())
                return *routed;
    return resolve_model_name(router.config);
}

// Holding the router lock: the prompt, the request and its diagnostics. An error ends the request
// with its reply.
std::variant<NavigateStepResponse, StepResponse> run_model_stage(FlowContext& flow, GuideHooks const& hooks,
                                                                 Request& request)
{
    auto& router = flow.router;
    auto const& clock = clock_of(hooks);
    auto const window = request.captured_window();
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
    if (request.capture.outcome != CaptureOutcome::failed)
        info_request.captured_rect = request.capture.captured_rect;
    info_request.list_states = router.config.list_states;
    auto const window_info = assemble_window_info_block(sources, info_request);
    auto const context = session_context_block(window_info, session, router.config.earlier_screens,
                                               router.config.recall_enabled);

    StreamSink sink;
    sink.target_window = window;
    sink.a11y_window = request.full_screen ? std::nullopt : window;
    sink.effects = flow_stream_effects(flow);
    if (hooks.adjust_stream_effects)
        hooks.adjust_stream_effects(sink.effects);
    request.first_token_hash = sink.fingerprint;
    request.provider = router.config.api_provider;
    auto const model_start = clock.steady_now();
    std::string const goal = session ? session->task_description : std::string();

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
    bool const reply_branch = !request.kind.empty && request.kind.is_reply && !request.kind.continuation;
    std::optional<std::string_view> const extra =
        reply_branch ? std::optional<std::string_view>(last_state_summary) : std::nullopt;

    router.last_usage = {};
    auto answer = route_request(router, prompt, request.capture.model_frame, extra, sink);

    request.elapsed_ms = static_cast<std::uint64_t>(elapsed_ms_since(clock, model_start));
    if (auto const first = sink.first_token_at->load())
        request.ttft_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*first - model_start).count());
    LOG.info("[latency] ttft={} ms  full={} ms  (caption at ttft; pointer only AFTER the locate that "
             "follows, which "
             "is not in either number)",
             request.ttft_ms ? std::to_string(*request.ttft_ms) : std::string("n/a"), request.elapsed_ms);
    write_prompt_dump(request, router, prompt, clock);
    LOG.info("[memory] sent {} turn(s) of history, {} carrying a user action", router.last_history_count,
             count_occurrences(router.last_history_text, USER_ACTION_MARKER));
    request.model = answering_model(router);
    request.usage = router.last_usage;

    std::optional<std::string> const error_text =
        answer ? std::nullopt : std::optional(answer.error().render());
    PromptLogValues values;
    values.session_id = request.session_id;
    values.call_kind = std::string(guide_call_kind(request.kind.is_reply, request.text()));
    values.provider = request.provider;
    values.model = request.model;
    values.prompt = prompt;
    values.request_id = request.request_id;
    values.prev_request_id = request.previous_request_id;
    values.app_version = std::string(flow.app.version());
    values.screenshot_file = request.training_shot;
    if (answer)
        values.response = navigate_step_response_to_value(*answer);
    values.response_error = error_text;
    append_prompt_log(flow.data_dir, router.config.debug_log_files_enabled, request.training_capture,
                      std::move(values), clock);
    append_model_timing(flow.data_dir,
                        ModelTiming { request.provider, request.model, request.elapsed_ms, answer.has_value(),
                                      answer ? answer->steps.size() : 0 },
                        clock);
    if (router.client)
        if (auto* managed = router.client->managed())
            for (auto& event : take_relay_status_events(*managed))
                flow.app.emit_all(event.name, std::move(event.payload_json));

    if (answer)
        return std::move(*answer);

    if (is_insufficient_coins(answer.error()))
        flow.app.emit_all(INSUFFICIENT_COINS_EVENT, "null");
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

struct StoredAnswer {
    std::vector<std::string> suggested_tasks;
    std::string bbox_distrust_models;
    std::optional<std::string> last_click;
    std::optional<std::string> frame_name;
};

// Holding the router lock: the exchange stored in the session.
StoredAnswer store_answer(FlowContext& flow, Request const& request, NavigateStepResponse& answer)
{
    auto& router = flow.router;
    StoredAnswer stored;
    sanitize_reply(answer.steps);
    if (router.config.task_suggestions)
        stored.suggested_tasks = answer.suggested_tasks;
    stored.bbox_distrust_models = router.config.bbox_distrust_models;
    stored.last_click = flow.tracking.clicks.last_click_label_since(CLICK_REPORT_MAX_AGE);

    auto& store = router.session_store;
    auto* session = store.current_session();
    if (!session)
        return stored;
    if (router.config.session_screenshots && request.sent && request.sent->png)
        stored.frame_name = store_turn_frame(store.sessions_folder(), session->id, user_turn_count(*session),
                                             *request.sent->png);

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
    store.prune_sessions();
    return stored;
}

void publish_answer(FlowContext& flow, Request const& request, NavigateStepResponse const& answer)
{
    auto state = flow.target_window.lock();
    state->current_session_id = request.session_id;
    state->plan_steps = answer.steps;
    state->last_state_summary = answer.state_summary;
    state->last_goal = answer.goal;
    state->last_needs_input = answer.needs_input;
    state->last_answer_provider = request.provider;
    state->last_answer_model = request.model;
    state->last_frame_rect = request.capture.captured_rect;
    state->followed_hwnd = request.captured_window();
    state->element_snapshot = request.elements;
    state->previous_request_id = request.request_id;
}

bool check_stale(FlowContext& flow, Request const& request)
{
    return check_stale_answer(flow.app, request.capture.capture_hash,
                              request.first_token_hash ? request.first_token_hash->load() : std::nullopt,
                              request.elapsed_ms);
}

StepResponse answer_reply(FlowContext& flow, Request const& request, NavigateStepResponse const& answer,
                          StoredAnswer const& stored)
{
    StepResponse reply;
    reply.ok = true;
    reply.session_id = request.session_id;
    reply.request_id = request.request_id;
    reply.needs_input = answer.needs_input;
    reply.goal = peek_session_goal(flow.router_lock, flow.router);
    reply.plan_outline = peek_session_plan_outline(flow.router_lock, flow.router);
    reply.plan_completed_count = peek_session_plan_completed(flow.router_lock, flow.router);
    reply.provider = request.provider;
    reply.model = request.model;
    reply.input_tokens = request.usage.input;
    reply.output_tokens = request.usage.output;
    reply.debug_screenshot_path = request.capture.debug_screenshot_path;
    reply.chat_thumb_b64 = request.capture.chat_thumb_b64;
    reply.suggested_tasks = stored.suggested_tasks;
    return reply;
}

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

void store_pointer_mark(FlowContext& flow, Request const& request, PresentedStep const& shown)
{
    auto const& frame = request.sent->rect;
    StoredMark mark;
    mark.pointer = pointer_state_on_frame(shown.bbox, frame, shown.hint_shown);
    mark.mark_scale = frame.width == 0 ? 0.0f : monitor_scale_at(*flow.platform.displays, frame);
    std::unique_lock router(flow.router_lock, std::try_to_lock);
    if (!router) {
        LOG.warn("[sessions] frame stored without its pointer: router busy");
        return;
    }
    if (auto* session = flow.router.session_store.current_session()) {
        set_last_user_mark(*session, std::move(mark));
        (void)flow.router.session_store.save_session();
    }
}

StepResponse present_answer(FlowContext& flow, GuideHooks const& hooks, Request& request,
                            NavigateStepResponse const& answer, StoredAnswer const& stored)
{
    auto const& clock = clock_of(hooks);
    auto const& step = answer.steps.front();
    auto const window = request.captured_window();
    bool debug_log_files = false;
    {
        std::lock_guard router(flow.router_lock);
        debug_log_files = flow.router.config.debug_log_files_enabled;
    }
    std::optional<std::filesystem::path> ocr_debug_path;
    if (request.debug_screenshots && request.debug_folder)
        ocr_debug_path = *request.debug_folder / ("ocr_" + debug_stamp(clock) + ".png");
    auto const captured_rect = std::optional(request.capture.captured_rect);
    auto const ai_bbox = map_model_box(step, captured_rect);
    bool const trusted = model_box_trusted(request.model, stored.bbox_distrust_models);
    check_stale(flow, request);

    if (request.session_export)
        record_session_turn(flow, export_user_input(request), answer.steps, answer.needs_input);
    if (request.identity && hooks.accept_app_note)
        hooks.accept_app_note(*request.identity, answer.app_note);
    std::optional<std::vector<std::string>> element_names;
    if (request.elements) {
        element_names.emplace();
        for (auto const& element : *request.elements)
            element_names->push_back(element.name);
    }
    std::optional<ExportFrame> export_frame;
    if (request.session_frame_job) {
        try {
            if (auto jpeg = request.session_frame_job->get())
                export_frame = ExportFrame { std::move(*jpeg), request.capture.full_frame->second };
        } catch (std::exception const&) {
            // A broken job leaves presenting to take its own frame.
        }
    }

    PresentStepInput input;
    input.target_window = window;
    input.debug_ocr_image_path = std::move(ocr_debug_path);
    input.ai_bbox = ai_bbox;
    input.trust_ai_bbox = trusted;
    input.last_capture_rect = captured_rect;
    input.sent = request.sent;
    input.element_snapshot = request.elements;
    if (request.session_export)
        input.export_step_index = 0;
    input.export_frame = std::move(export_frame);
    StepLocator const locator { locator_ports(flow.platform), hooks.apply_pack, hooks.locator_setup };
    auto shown = present_step(flow, locator, step, std::move(input));

    if (request.identity && hooks.record_step)
        hooks.record_step(*request.identity, step.target_text, shown.located.has_value(), element_names);
    store_pending_candidates(flow, hooks.candidates, window, request.request_id, shown.candidates,
                             step.target_text);

    if (shown.trace) {
        auto& trace = *shown.trace;
        trace.request_id = request.request_id;
        trace.model = request.model;
        trace.provider = request.provider;
        trace.input_tokens = request.usage.input;
        trace.output_tokens = request.usage.output;
        trace.ai_elapsed_ms =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(request.elapsed_ms, UINT32_MAX));
        if (request.ttft_ms)
            trace.ai_ttft_ms =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(*request.ttft_ms, UINT32_MAX));
        trace.app_name = trace_app_name(*flow.platform.windows, window);
        append_locate_trace(
            flow.data_dir, debug_log_files, request.training_capture,
            [&trace]() -> Result<std::string> { return serialize_locate_trace(trace); }, clock);
    }
    if (stored.frame_name && request.sent)
        store_pointer_mark(flow, request, shown);
    refresh_screen_baseline(flow);

    auto reply = answer_reply(flow, request, answer, stored);
    reply.steps = answer.steps;
    reply.instruction = step.instruction;
    reply.located = shown.located;
    reply.last_click = stored.last_click;
    reply.locate_trace = std::move(shown.trace);
    reply.ai_bbox = ai_bbox;
    reply.hint_shown = shown.hint_shown;
    reply.candidates = std::move(shown.candidates);
    return reply;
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
    return RequestKind { text.empty(), is_reply,
                         text.starts_with(COMPLETED_MARKER) || text.starts_with(UNANSWERED_MARKER) };
}

StepOutcome run_guidance_request(FlowContext& flow, GuideHooks const& hooks, GuideArgs args)
{
    Request request;
    request.kind = classify_request(args.task, args.is_reply);
    request.args = std::move(args);

    TRY(run_intake(flow, hooks, request));
    if (auto early = TRY(run_capture_stage(flow, hooks, request)))
        return std::move(*early);

    std::unique_lock router(flow.router_lock);
    auto model_outcome = run_model_stage(flow, hooks, request);
    if (auto* reply = std::get_if<StepResponse>(&model_outcome))
        return std::move(*reply);
    auto answer = std::get<NavigateStepResponse>(std::move(model_outcome));
    auto const stored = store_answer(flow, request, answer);
    router.unlock();

    publish_answer(flow, request, answer);
    if (answer.steps.empty()) {
        refresh_screen_baseline(flow);
        check_stale(flow, request);
        return answer_reply(flow, request, answer, stored);
    }
    return present_answer(flow, hooks, request, answer, stored);
}

} // namespace korivane
