/*
 * Carries one request from the screen capture to the finished reply, as stages that hand their
 * results on in a RoadRequest. The capture stage fills `capture`; the keep stage turns it into the
 * sent frame, the session frame's encoding job and the element list; the model stages add timing,
 * model name and usage. Publishing then copies the plan and the snapshot into the shared
 * target-window state and notes the plan's serial, which presenting needs to attach a recorded
 * turn. Router data is reached through `router_lock`: some stages only try for it and do without,
 * others wait for it.
 */
#include "guide/request_road.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

#include "capture/frame_encoding.h"
#include "capture/keep_set.h"
#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "desktop/window_primitives.h"
#include "diag_log/record_writers.h"
#include "guide/candidate_resolution.h"
#include "guide/context_gate.h"
#include "guide/flow_context.h"
#include "guide/present_step.h"
#include "guide/request_routines.h"
#include "guide/stale_check.h"
#include "guide/target_window.h"
#include "guide/turn_recording.h"
#include "router/clients/relay_events.h"
#include "router/route_request.h"
#include "session/session_bookkeeping.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/time.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::chrono::milliseconds CAPTURE_SETTLE_PAUSE { 33 };
// Only the opening of the marker, up to the colon, so it matches whatever action text follows it
// in the history.
constexpr std::string_view USER_ACTION_MARKER = "[What the user did:";
// Has no colon or slash, so the stamp can be part of a file name, and runs from the largest unit
// to the smallest, so names sort by time.
constexpr std::string_view DEBUG_TIME_PATTERN = "%Y%m%d_%H%M%S_%3f";

// Runs the capture job on the blocking pool; `beside` runs on this thread meanwhile.
RequestCapture run_capture(GuideHooks const& hooks, FlowContext& flow, RequestCaptureInput const& input,
                           CaptureVariant variant, std::function<void()> const& beside)
{
    // A hook stands in for the whole job: it is not told the variant, and `beside` runs to its end
    // before it instead of alongside.
    if (hooks.run_capture) {
        beside();
        return hooks.run_capture(input);
    }
    // The lambdas below copy `services` and `input`, so the job does not lean on this stack frame.
    // The clock inside is a reference, though, and has to outlive the job.
    RequestCaptureServices const services {
        { *flow.platform.windows, *flow.platform.displays, *flow.platform.screen_grabber }, *hooks.clock
    };
    auto job = variant == CaptureVariant::correction
                   ? run_blocking([services, input] { return run_correction_capture_job(services, input); })
                   : run_blocking([services, input] { return run_capture_job(services, input); });
    beside();
    // Waits for the job and rethrows whatever it threw; capture_request_frame turns that into its
    // "capture task join" error.
    return job.get();
}

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" in
// "aaaa" is found at 0 and 2, which gives 2. The needle must not be empty, or the search would
// never move on.
std::size_t count_occurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Adds where the pointer was drawn to the session's stored frame. `request.sent` must be set,
// which present_answer checks before calling.
void store_pointer_mark(FlowContext& flow, RoadRequest const& request, PresentedStep const& shown)
{
    auto const& frame = request.sent->rect;
    StoredMark mark;
    mark.pointer = pointer_state_on_frame(shown.bbox, frame, shown.hint_shown);
    // A frame without width belongs to no monitor worth asking about, so its scale stays 0.
    mark.mark_scale = frame.width == 0 ? 0.0f : monitor_scale_at(*flow.platform.displays, frame);
    // The mark is an extra, so a busy router costs the mark and not the user's time: the reply
    // does not wait for another request's model phase.
    std::unique_lock router(flow.router_lock, std::try_to_lock);
    if (!router) {
        LOG.warn("[sessions] frame stored without its pointer: router busy");
        return;
    }
    // Without a current session there is nothing to mark. A failed save is ignored, and the mark
    // then stays in the session in memory.
    if (auto* session = flow.router.session_store.current_session()) {
        set_last_user_mark(*session, std::move(mark));
        (void)flow.router.session_store.save_session();
    }
}

} // namespace

std::int64_t elapsed_ms_since(Clock const& clock, std::chrono::steady_clock::time_point start)
{
    // The steady clock keeps the figure free of changes to the system time. Fractions are cut off,
    // not rounded: 1.9 ms gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
}

std::string debug_stamp(Clock const& clock)
{
    return format_local_time(system_time_now(clock), DEBUG_TIME_PATTERN);
}

StepResponse early_reply(FlowContext& flow, std::string session_id)
{
    StepResponse reply;
    reply.ok = false;
    reply.session_id = std::move(session_id);
    // Each peek is given the lock and makes its own try, so one field can be filled while the next
    // finds the router busy. Call this without holding `router_lock`.
    reply.goal = peek_session_goal(flow.router_lock, flow.router);
    reply.plan_outline = peek_session_plan_outline(flow.router_lock, flow.router);
    reply.plan_completed_count = peek_session_plan_completed(flow.router_lock, flow.router);
    return reply;
}

void emit_overlay(FlowContext& flow, OverlayKind kind, std::optional<Rect> box,
                  std::optional<std::string> text)
{
    // An update that cannot be made is dropped here without a log; keep_request_frame builds its
    // own boundary update because it wants the error.
    if (auto update = flow.tracking.overlay.make_update(kind, box, std::move(text), std::nullopt, {}))
        (void)flow.tracking.overlay.emit_update(std::move(*update));
}

TargetCheck check_target(FlowContext& flow, std::optional<WindowId> pinned, std::optional<WindowId> target)
{
    auto& windows = *flow.platform.windows;
    // The pinned window is checked first, because its absence ends the request whatever else could
    // be captured.
    if (pinned) {
        auto const presence = window_presence(windows, *pinned);
        if (presence != WINDOW_SHOWN) {
            // Every state other than shown and minimised counts as gone.
            auto const code = presence == WINDOW_MINIMIZED ? PINNED_WINDOW_MINIMIZED : PINNED_WINDOW_GONE;
            LOG.warn("[target] pinned window {:#x} cannot be captured ({}); nothing captured in its place",
                     *pinned, code);
            return { std::string(code), std::nullopt };
        }
    }
    // No target means no problem and no area: the capture then goes by the scope or the window in
    // front.
    if (!target)
        return {};
    // The area a capture of the window would read, and what of it shows the application: nothing
    // shown means other windows cover it entirely.
    auto area = window_capture_area(windows, *flow.platform.displays, *target);
    // Only an area that was worked out and keeps nothing means covered. An area that could not be
    // worked out is no problem here; it is handed on empty and the capture finds out for itself.
    if (area && area->keep.empty()) {
        auto const info = window_app_info(windows, *target);
        std::string const name = info && !info->display_name.empty() ? info->display_name
                                 : pinned                            ? "The pinned app"
                                                                     : "The target app";
        return { covered_window_message(name), std::nullopt };
    }
    return { std::nullopt, std::move(area) };
}

// Runs in a fixed order: clear the drawing, pause, capture, then note the time. An ok result says
// only that the job ran, so the caller still has to look at `capture.outcome`.
Result<void> capture_request_frame(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                                   std::optional<WindowId> pinned, std::optional<WindowId> target,
                                   CaptureVariant variant)
{
    auto own = own_window_rects(*flow.platform.windows);
    if (!flow.data_dir.empty())
        request.debug_folder = flow.data_dir / "debug";

    flow.tracking.tracker.clear_tracked_pointer();
    emit_overlay(flow, OverlayKind::none, std::nullopt, std::nullopt);
    {
        // Another request may hold the router through its model call. Waiting would delay the
        // capture, so a busy router leaves session export off for this request, and later stages
        // go by this stored flag.
        std::unique_lock router(flow.router_lock, std::try_to_lock);
        request.session_export = router && flow.router.config.session_export_enabled;
    }
    if (request.session_export && variant == CaptureVariant::guide)
        emit_overlay(flow, OverlayKind::app_boundary, std::nullopt, std::nullopt);
    // Comes after the overlay updates and before the job starts; without the pause the old drawing
    // could still be in the picture.
    std::this_thread::sleep_for(CAPTURE_SETTLE_PAUSE);

    auto const& clock = *hooks.clock;
    // Taken after the pause, so the logged capture time leaves the wait out.
    auto const start = clock.steady_now();
    // Filled by position, so the order must follow RequestCaptureInput. Four flags stand side by
    // side (full screen, pinned, debug screenshots, session export), and swapping two of them
    // would still compile.
    RequestCaptureInput const input { target,
                                      std::move(own),
                                      request.debug_folder,
                                      request.scope_monitor,
                                      request.full_screen,
                                      pinned.has_value(),
                                      request.debug_screenshots,
                                      request.session_export,
                                      request.target_area };
    // The target's element list is read beside the capture: the walk and the capture wait on
    // different applications, and the list then describes the window as the frame shows it.
    auto const read_elements_beside = [&] {
        // A full-screen request has no single window to list. With no target either,
        // keep_request_frame starts the list once the captured window is known.
        if (target && !request.full_screen)
            request.pending_elements = start_context_enumeration(flow, *target);
    };
    try {
        request.capture = run_capture(hooks, flow, input, variant, read_elements_beside);
    } catch (std::exception const& error) {
        return fail("capture task join: {}", error.what());
    }
    // Set for a failed capture too. publish_answer later stores it as the time of the element
    // snapshot.
    request.captured_at = clock.steady_now();
    if (request.capture.outcome != CaptureOutcome::failed)
        LOG.info("[capture] ok in {} ms", elapsed_ms_since(clock, start));
    else if (variant == CaptureVariant::guide) {
        // Looked up only for a guide request, whose log line and reply tell an empty desktop from
        // a capture that failed.
        request.window_in_front = foreground_app_info(*flow.platform.windows).has_value();
        LOG.info("[capture] FAILED in {} ms — {} (no AI request made)", elapsed_ms_since(clock, start),
                 request.window_in_front ? "a target was found but the capture or encode failed"
                                         : "no candidate window exists (empty desktop)");
    } else {
        LOG.info("[capture] FAILED in {} ms (no AI request made)", elapsed_ms_since(clock, start));
    }
    return {};
}

void prepare_stored_frame(RoadRequest const& request)
{
    // The job holds its own share of the picture, so it may outlast the request. Nobody waits for
    // it here, and its result is dropped: the call is made only so that the PNG exists early.
    if (!request.sent || !request.sent->picture)
        return;
    (void)blocking_pool().post([picture = request.sent->picture] { (void)picture->png(); });
}

// Call only after a capture that did not fail: the JPEG is stored without another check. May
// block, first on the router and then on the element list.
void keep_request_frame(FlowContext& flow, RoadRequest& request, CaptureVariant variant)
{
    auto& capture = request.capture;
    if (request.training_capture && !flow.data_dir.empty())
        request.training_shot = save_training_shot(flow.data_dir, request.request_id, capture.jpeg);
    store_chat_frame(flow.chat_screenshots, request.request_id, capture.jpeg);
    // Without an OCR picture `sent` stays empty, and the stages that need it (the stored PNG, the
    // pointer's mark) then do nothing.
    if (capture.ocr_picture)
        request.sent = SentFrame { capture.ocr_picture, capture.frame_rect };
    // Moves the pixels into the job and leaves the rectangle behind in `full_frame`, where
    // present_answer reads it. The frame itself must not be used after this.
    if (capture.full_frame)
        request.session_frame_job = run_blocking([frame = std::move(capture.full_frame->first)]() mutable {
            return encode_session_frame(std::move(frame));
        });
    if (auto const window = request.captured_window()) {
        flow.target_window.lock()->last_target_hwnd = window;
        emit_app_changed(flow, window, true);
    } else if (variant == CaptureVariant::guide) {
        // An area has no window to announce, so a guide request outlines the captured rectangle
        // with the scope's label instead.
        auto update = flow.tracking.overlay.make_update(
            OverlayKind::app_boundary, capture.captured_rect,
            std::string(screen_scope_label(request.scope_monitor)), std::nullopt, {});
        // Joins a failure to build the update and a failure to send it into one result, so that
        // one log line covers both.
        auto emitted = update ? flow.tracking.overlay.emit_update(std::move(*update))
                              : Result<void>(fail("{}", update.error().render()));
        if (!emitted)
            LOG.debug("screen_boundary emit failed: {}", emitted.error().render());
    }

    // Whoever is in its model phase finishes first.
    {
        // Protects no data: taking the lock and letting it go at once only waits for the current
        // holder. Nothing is held afterwards, so the wait for the element list below does not
        // block other requests.
        std::lock_guard router(flow.router_lock);
    }

    if (request.full_screen)
        return;
    // Taken out of the request whatever follows, so a list begun for a target is dropped when the
    // capture ended up showing an area.
    auto pending = std::exchange(request.pending_elements, std::nullopt);
    if (auto const window = request.captured_window()) {
        // The window in front was captured in place of the target: its list is read now.
        if (!pending || pending->window() != *window)
            pending = start_context_enumeration(flow, *window);
        // A list that does not arrive leaves `elements` null, which later stages read as "no
        // list", not as a window without elements.
        if (auto elements = pending->wait())
            request.elements = std::make_shared<std::vector<ScreenElement> const>(std::move(*elements));
    }
}

void note_model_timing(GuideHooks const& hooks, RoadRequest& request,
                       std::chrono::steady_clock::time_point model_start,
                       FirstTokenSlot const& first_token_at)
{
    auto const& clock = *hooks.clock;
    // Held at 0 before the cast, since a negative value would turn into a huge unsigned one.
    request.elapsed_ms =
        static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ms_since(clock, model_start), 0));
    // Without a first token `ttft_ms` stays empty and the log says n/a. With the call started at
    // 0, the first token at 800 ms and the end at 2500 ms, it logs 800 and 2500.
    if (auto const first = first_token_at.load())
        request.ttft_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*first - model_start).count());
    LOG.info("[latency] ttft={} ms  full={} ms  (caption at ttft; pointer only AFTER the locate that "
             "follows, which "
             "is not in either number)",
             request.ttft_ms ? std::to_string(*request.ttft_ms) : std::string("n/a"), request.elapsed_ms);
}

// Reads the router's `last_` fields, which belong to the latest call, so the lock must be held
// from that call on. note_model_timing has to come first, because the timing row takes
// `elapsed_ms` from the request.
std::optional<std::string> record_model_call(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                                             std::string const& prompt, std::string call_kind,
                                             Result<NavigateStepResponse> const& answer)
{
    auto& router = flow.router;
    auto const& clock = *hooks.clock;
    LOG.info("[memory] sent {} turn(s) of history, {} carrying a user action", router.last_history_count,
             count_occurrences(router.last_history_text, USER_ACTION_MARKER));
    // Kept in the request because presenting runs without the lock and still needs the model, for
    // the box trust check, the trace and the reply.
    request.model = answering_model(router);
    request.usage = router.last_usage;

    std::optional<std::string> const error_text =
        answer ? std::nullopt : std::optional(answer.error().render());
    PromptLogValues values;
    values.session_id = request.session_id;
    values.call_kind = std::move(call_kind);
    values.provider = request.provider;
    values.model = request.model;
    values.prompt = prompt;
    values.request_id = request.request_id;
    values.prev_request_id = request.previous_request_id;
    values.app_version = std::string(flow.app.version());
    values.screenshot_file = request.training_shot;
    // A logged call carries either a response or an error text, never both.
    if (answer)
        values.response = navigate_step_response_to_value(*answer);
    values.response_error = error_text;
    append_prompt_log(flow.data_dir, router.config.debug_log_files_enabled, request.training_capture,
                      std::move(values), clock);
    append_model_timing(flow.data_dir,
                        ModelTiming { request.provider, request.model, request.elapsed_ms, answer.has_value(),
                                      answer ? answer->steps.size() : 0 },
                        clock);
    // Relay events exist only for a managed client; with another client, or none, this step is
    // passed over.
    if (router.client)
        if (auto* managed = router.client->managed())
            send_relay_status_events(*managed, [&](RelayEvent event) {
                flow.app.emit_all(event.name, std::move(event.payload_json));
            });
    if (!answer && is_insufficient_coins(answer.error()))
        flow.app.emit_all(INSUFFICIENT_COINS_EVENT, "null");
    return error_text;
}

void publish_answer(FlowContext& flow, RoadRequest& request, NavigateStepResponse const& answer,
                    bool needs_input, std::function<void(TargetWindowState&)> const& also)
{
    // Held to the end of the function, so readers see either the whole previous answer or the
    // whole new one, never a plan with another answer's snapshot.
    auto state = flow.target_window.lock();
    // Runs before the shared fields are written: it still sees the previous answer's values, and
    // whatever it sets in those fields is overwritten below.
    if (also)
        also(*state);
    // present_answer uses this serial to name the plan its recorded turn belongs to.
    request.plan_serial = state->replace_plan(answer.steps);
    state->last_state_summary = answer.state_summary;
    state->last_needs_input = needs_input;
    state->last_frame_rect = request.capture.captured_rect;
    state->followed_hwnd = request.captured_window();
    state->element_snapshot = request.elements;
    auto const window = request.captured_window();
    // The cells and the window are kept only when there is a list, a captured window and the full
    // picture. Otherwise both are cleared, so that nothing from an earlier answer stays beside the
    // new list.
    bool const seen = request.elements && window && request.capture.full_resolution;
    state->element_snapshot_cells =
        seen ? std::optional(screen_cells_of(*request.capture.full_resolution)) : std::nullopt;
    state->element_snapshot_taken_at = request.captured_at;
    state->element_snapshot_window = seen ? window : std::nullopt;
    state->previous_request_id = request.request_id;
}

bool check_stale(FlowContext& flow, RoadRequest const& request)
{
    // Hands over the fingerprint of the capture and the one from the first token. The second is
    // absent when the request has no slot or the slot is still empty.
    return check_stale_answer(flow.app, request.capture.capture_hash,
                              request.first_token_hash ? request.first_token_hash->load() : std::nullopt,
                              request.elapsed_ms);
}

StepResponse answer_reply(FlowContext& flow, RoadRequest const& request, NavigateStepResponse const& answer,
                          StoredAnswer const& stored)
{
    // `steps` and `instruction` are left unset. present_answer returns this reply as it is when
    // the step was cancelled and fills them in otherwise.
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

// Expects publish_answer to have run, for the plan's serial, and must be called without
// `router_lock`, which it takes itself. `options` and `shown` are moved from along the way, so the
// order of the steps matters.
StepResponse present_answer(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                            NavigateStepResponse const& answer, StoredAnswer const& stored,
                            PresentOptions options)
{
    auto const& clock = *hooks.clock;
    // The answer must hold at least one step; the caller sees to that.
    auto const& step = answer.steps.front();
    auto const window = request.captured_window();
    bool debug_log_files = false;
    bool debug_screenshots = request.debug_screenshots;
    {
        // Waits for the lock but keeps it only to copy the settings, so locating the step does not
        // hold up other requests.
        std::lock_guard router(flow.router_lock);
        debug_log_files = flow.router.config.debug_log_files_enabled;
        if (options.reread_debug_screenshots)
            debug_screenshots = flow.router.config.debug_screenshot_enabled;
    }
    std::optional<std::filesystem::path> ocr_debug_path;
    if (debug_screenshots && request.debug_folder)
        ocr_debug_path = *request.debug_folder / ("ocr_" + debug_stamp(clock) + ".png");
    auto const captured_rect = std::optional(request.capture.captured_rect);
    auto const ai_bbox = map_model_box(step, captured_rect);
    bool const trusted = model_box_trusted(request.model, stored.bbox_distrust_models);
    // The result is not used here: an answer found stale is presented all the same.
    check_stale(flow, request);

    // Only an answer recorded for the export has a turn for its steps' screenshots; the plan keeps
    // it, so that stepping through this plan later records into this turn and no other.
    std::optional<RecordedStepRef> export_step;
    if (request.session_export) {
        auto const turn =
            record_session_turn(flow, std::move(options.export_input), answer.steps, answer.needs_input);
        // Goes by the serial and not by "the current plan", because another answer may have
        // replaced the plan since this one was published.
        flow.target_window.lock()->set_plan_turn(request.plan_serial, turn);
        // Index 0, since this function presents the first step of the answer.
        export_step = RecordedStepRef { turn, 0 };
    }
    if (request.identity && hooks.accept_app_note)
        hooks.accept_app_note(*request.identity, answer.app_note);
    // Absent when no list was read, but present and empty when the list had no elements, so that
    // record_step can tell the two apart.
    std::optional<std::vector<std::string>> element_names;
    if (request.elements) {
        element_names.emplace();
        for (auto const& element : *request.elements)
            element_names->push_back(element.name);
    }
    std::optional<ExportFrame> export_frame;
    if (request.session_frame_job) {
        try {
            // Waits for the encoding to finish and can be called only once on the job.
            // `full_frame` is sure to be there, as the job is started only from it. An error
            // result leaves the frame absent, just like an exception.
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
    input.avoid = std::move(options.avoid);
    input.last_capture_rect = captured_rect;
    input.sent = request.sent;
    input.element_snapshot = request.elements;
    input.export_step = export_step;
    input.export_frame = std::move(export_frame);
    // The check is set only for a flow that can be stopped; it reads `flow` by reference, so it
    // must not be kept beyond this call.
    if (flow.stop.stop_possible())
        input.still_shown = [&flow] { return !flow_cancelled(flow); };
    auto shown = present_step(flow, step_locator(flow, hooks), step, std::move(input));
    // Cancelled while the step was located: nothing of it is kept either.
    if (!shown.presented)
        return answer_reply(flow, request, answer, stored);

    // Steps that were not located are recorded as well, with false.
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
        // Capped before it is narrowed: 4294967296 ms would otherwise wrap round to 0.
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
    // Needs a frame that was stored under a name and a sent frame, whose rectangle the mark is
    // worked out on.
    if (options.mark_stored_frame && stored.frame_name && request.sent)
        store_pointer_mark(flow, request, shown);
    refresh_screen_baseline(flow);

    auto reply = answer_reply(flow, request, answer, stored);
    reply.steps = answer.steps;
    reply.instruction = step.instruction;
    reply.last_click = stored.last_click;
    // Comes last because it moves `shown` away, after the candidates, the trace and the pointer's
    // mark have read it.
    fill_presented_reply(reply, std::move(shown), ai_bbox);
    return reply;
}

} // namespace korivane
