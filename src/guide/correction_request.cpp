/*
 * Answers the user's report that a shown step was wrong: it notes the rejection, captures the
 * screen again, asks the model for another step and presents the result. run_correction_request
 * drives the stages in a fixed order, and a failing check, capture or model call ends the request
 * with a message. The rejected steps gathered in the target-window state feed both the prompt and
 * the test that throws out an answer repeating one of them. The router lock is held from the
 * building of the prompt until the exchange is stored, and released before anything is published
 * or shown.
 */
#include "guide/correction_request.h"

#include <mutex>

#include "ai/sanitize.h"
#include "desktop/held_keys.h"
#include "desktop/window_primitives.h"
#include "guide/candidate_resolution.h"
#include "guide/flow_context.h"
#include "guide/look_offer.h"
#include "guide/prompt_texts.h"
#include "guide/request_road.h"
#include "guide/request_routines.h"
#include "guide/stream_effects.h"
#include "locator/candidates.h"
#include "prompt/language_lock.h"
#include "prompt/screen_elements.h"
#include "router/route_request.h"
#include "session/session_bookkeeping.h"
#include "session/session_files.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// What the running correction keeps beyond the shared road.
struct Correction : RoadRequest {
    CorrectionArgs args;
    // The opening of the prompt and the stored correction turn.
    std::string text;
    // Set when the model's first step matched a rejected one. The answer then has no steps left,
    // and the reply asks the user for input instead.
    bool repeated = false;
};

// --- recording the rejection and the checks ---------------------------------------------------

void record_rejection(FlowContext& flow, CorrectionArgs const& args)
{
    if (!args.step_index)
        return;
    auto state = flow.target_window.lock();
    // An index past the plan records nothing and the correction still goes on; with three steps, 2
    // is the last index accepted.
    if (*args.step_index >= state->plan_steps.size())
        return;
    auto const& step = state->plan_steps[*args.step_index];
    // A missing target is kept as an empty string, the same form run_correction_model gives a new
    // step's target before comparing the two.
    state->rejected_steps.push_back(
        RejectedStep { step.instruction, step.target_text.value_or(std::string()), args.reason });
}

// The clicks since the last request are passed over (the model is not told of them) and the
// learned notes hear that their application's step was wrong.
void note_wrong_step(FlowContext& flow, GuideHooks const& hooks)
{
    // Has to be read before check_correction_target clears the followed window, which may be the
    // effective target.
    auto const target = flow.target_window.lock()->effective_target();
    auto const identity = read_window_identity(*flow.platform.windows, target);
    // Without an identity the clicks are not passed over either, so the cursor stays where it was.
    if (!identity)
        return;
    skip_recent_clicks(flow.click_cursor, flow.tracking.clicks);
    if (hooks.mark_wrong)
        hooks.mark_wrong(*identity);
}

// The session, the scope and the pinned window's checks. The followed window is forgotten until the
// correction has captured again.
Result<std::optional<WindowId>> check_correction_target(FlowContext& flow, Correction& request)
{
    std::optional<WindowId> pinned;
    {
        auto state = flow.target_window.lock();
        // Checked before anything is cleared: without a session the followed window is left as it
        // was.
        if (!state->current_session_id)
            return fail("{}", CORRECTION_NO_SESSION);
        request.session_id = *state->current_session_id;
    }
    {
        auto state = flow.target_window.lock();
        state->followed_hwnd.reset();
        pinned = state->pinned_hwnd;
        request.full_screen = state->full_screen;
        request.scope_monitor = state->full_screen_monitor;
    }
    // A pinned window that fails its check stops the correction, but only when it is the target;
    // in full-screen mode it is returned unchecked.
    if (pinned && !request.full_screen)
        if (auto check = check_target(flow, pinned, pinned); check.problem)
            return fail("{}", *check.problem);
    return pinned;
}

// --- capture ------------------------------------------------------------------------------------

Result<void> run_correction_capture(FlowContext& flow, GuideHooks const& hooks, Correction& request,
                                    std::optional<WindowId> pinned)
{
    {
        // The two switches are copied under a short lock, so the capture itself runs without
        // holding the router.
        std::lock_guard router(flow.router_lock);
        request.debug_screenshots = flow.router.config.debug_screenshot_enabled;
        request.training_capture = flow.router.config.training_capture_enabled;
    }
    request.request_id = Uuid::new_v4().to_string();
    request.previous_request_id = flow.target_window.lock()->previous_request_id;
    TRY(capture_request_frame(flow, hooks, request, pinned, pinned, CaptureVariant::correction));
    // Asking the model about a picture it never gets would only earn a guess.
    if (request.capture.outcome == CaptureOutcome::failed)
        return fail("{}", CAPTURE_FAILED_MESSAGE);
    keep_request_frame(flow, request, CaptureVariant::correction);
    return {};
}

// --- prompt and model call ----------------------------------------------------------------------

std::string correction_window_context(FlowContext& flow, GuideHooks const& hooks, Correction const& request,
                                      Session const* session)
{
    auto& windows = *flow.platform.windows;
    auto const window = request.captured_window();
    std::optional<std::string> title_line;
    if (window)
        title_line = window_title_line(windows, *window);
    // The note comes first and the session's task after it: "wrong menu" and "export as PDF" give
    // "wrong menu export as PDF". Without a session the note stands alone.
    std::string query = request.args.note.value_or(std::string());
    std::string session_id;
    if (session) {
        query += ' ';
        query += session->task_description;
        session_id = session->id.to_string();
    }
    std::string const pack_block =
        window ? pack_and_learned_block(windows, hooks.prompt, *window, query, session_id) : std::string();
    // The elements are laid out against the captured rectangle, so a failed capture leaves the
    // block empty even when a list was read.
    std::string const elements_block =
        request.elements && request.capture.outcome != CaptureOutcome::failed
            ? screen_elements_block(*request.elements, request.capture.captured_rect,
                                    flow.router.config.list_states)
            : std::string();
    auto const app_state = collect_app_state_block(hooks.prompt, window, *hooks.clock);
    auto const window_info = window_info_block(title_line, pack_block, elements_block, system_line(),
                                               app_state, held_keys_prompt_note(flow.held_combos));
    return session_context_block(window_info, session, flow.router.config.earlier_screens,
                                 flow.router.config.recall_enabled);
}

// Holding the router lock: the prompt, the request and its diagnostics.
Result<NavigateStepResponse> run_correction_model(FlowContext& flow, GuideHooks const& hooks,
                                                  Correction& request, std::optional<std::string>& frame_name)
{
    auto& router = flow.router;
    auto const& clock = *hooks.clock;
    auto* session = router.session_store.current_session();
    // The picture is filed under the current turn count, which is the index the next turn will
    // get: with six turns stored it goes under 6, where store_correction then adds the correction.
    // The router lock, held across both, keeps another request from adding a turn in between.
    if (router.config.session_screenshots && request.sent && request.sent->picture && session)
        if (auto const& png = request.sent->picture->png())
            frame_name = store_turn_frame(router.session_store.sessions_folder(), session->id,
                                          session->conversation.size(), *png);

    std::string last_state_summary;
    std::vector<RejectedStep> rejected;
    std::optional<std::string> language_sample;
    {
        // Copied out so that the target-window lock is not held while the model answers. The same
        // copy of the rejected steps serves the prompt and the later comparison, so both see one
        // list.
        auto state = flow.target_window.lock();
        last_state_summary = state->last_state_summary;
        rejected = state->rejected_steps;
        language_sample = state->language_sample;
    }
    request.text = correction_text(rejected, request.args.note);
    request.identity = read_window_identity(*flow.platform.windows, request.captured_window());
    auto const context = correction_window_context(flow, hooks, request, session);
    std::string const goal = session ? session->task_description : std::string();
    auto const lock_block = language_lock_block(
        language_sample ? std::optional<std::string_view>(*language_sample) : std::nullopt, goal,
        router.config.voice_language);
    // The language block comes last in both forms. An empty context is left out together with its
    // line break.
    std::string const prompt =
        context.empty() ? request.text + lock_block : request.text + "\n" + context + lock_block;

    StreamSink sink;
    // With the whole screen as the scope, the stream is tied to no window, although the prompt
    // above still describes the captured one.
    sink.target_window = request.full_screen ? std::nullopt : request.captured_window();
    sink.a11y_window = sink.target_window;
    sink.effects = flow_stream_effects(flow);
    // Called after the flow's own effects are in place, so the hook can change or replace them.
    if (hooks.adjust_stream_effects)
        hooks.adjust_stream_effects(sink.effects);
    sink.stop = flow.stop;
    request.first_token_hash = sink.fingerprint;
    choose_looks(flow_look_offer(flow), request.captured_window(), router, request.capture.full_resolution,
                 request.capture.captured_rect);
    request.provider = router.config.api_provider;
    auto const model_start = clock.steady_now();
    // Cleared so that usage found after the call cannot be left over from an earlier one.
    router.last_usage = {};
    auto answer = route_request(router, prompt, request.capture.model_frame, last_state_summary, sink);
    note_model_timing(hooks, request, model_start, *sink.first_token_at);
    // Recorded before the result is tested, so that a failed call leaves its diagnostics too.
    auto const error = record_model_call(flow, hooks, request, prompt, "correction", answer);
    if (!answer)
        return fail("{}", error.value_or(std::string()));

    // Cleaned before the comparison, so the text tested against the rejected steps is the text
    // that would be shown.
    sanitize_reply(answer->steps);
    if (!answer->steps.empty()) {
        auto const& first = answer->steps.front();
        auto const target = first.target_text.value_or(std::string());
        // Only the first step is compared, but a match drops the whole answer, since the steps
        // after it follow on from one the user has refused.
        if (matches_rejected_step(first.instruction, target, rejected)) {
            LOG.info("[wrong] the correction gave back a rejected step ({}, target {}); not shown -- {} "
                     "rejected on this screen",
                     json::quoted_for_message(first.instruction), json::quoted_for_message(target),
                     rejected.size());
            answer->steps.clear();
            request.repeated = true;
        }
    }
    return std::move(*answer);
}

// --- the answer -----------------------------------------------------------------------------------

// Holding the router lock: the exchange stored in the current session, if there is one.
StoredAnswer store_correction(FlowContext& flow, Correction const& request,
                              NavigateStepResponse const& answer, std::optional<std::string> frame_name)
{
    auto& router = flow.router;
    StoredAnswer stored;
    // These settings are copied while the router lock is held; the presenting stage works from the
    // copy after the lock is released.
    if (router.config.task_suggestions)
        stored.suggested_tasks = answer.suggested_tasks;
    stored.bbox_distrust_models = router.config.bbox_distrust_models;
    stored.frame_name = std::move(frame_name);

    auto& store = router.session_store;
    auto* session = store.current_session();
    // Without a session nothing is written, but the settings and the frame name gathered so far
    // are still returned.
    if (!session)
        return stored;
    // The answer's notes to keep are not taken from a correction.
    record_answer_memory(*session, answer.goal, answer.plan_outline, answer.plan_completed_count,
                         answer.state_summary);
    add_turn(*session, "correction", request.text, std::nullopt, false);
    if (router.config.recall_enabled)
        record_turn_entry(*session, request.capture.model_frame);
    // Placed between the two turns because it acts on the last user turn, which is the correction
    // just added.
    set_last_user_outcome(*session, std::nullopt, std::nullopt, stored.frame_name);
    // A repeated answer has had its steps cleared, so a fixed text takes the place of the joined
    // instructions and the stored exchange still has both sides.
    add_turn(*session, "assistant",
             request.repeated ? std::string(NO_NEW_STEP_TURN) : joined_instructions(answer.steps),
             std::string("..."), false);
    (void)store.save_session();
    store.prune_sessions();
    return stored;
}

// Whether the user typed depends only on a note being present, not on its content.
UserInputRecord correction_input(CorrectionArgs const& args)
{
    UserInputRecord input;
    input.kind = UserInputKind::correction;
    input.text = args.note;
    input.typed = args.note.has_value();
    input.reason = args.reason;
    return input;
}

} // namespace

// Builds the opening, then the rejected steps on lines of their own, then the note. With no
// rejected steps the note follows the opening on the same line, after a space; otherwise it starts
// a new line.
std::string correction_text(std::span<RejectedStep const> rejected, std::optional<std::string_view> note)
{
    std::string text(CORRECTION_OPENING);
    auto const block = rejected_steps_block(rejected);
    if (!block.empty()) {
        text += '\n';
        text += block;
    }
    // A note of nothing but white space is left out; any other is added as written, with the
    // spaces around it.
    if (note && !unicode::trim(*note).empty()) {
        text += block.empty() ? " User note: " : "\nUser note: ";
        text += *note;
    }
    return text;
}

StepOutcome run_correction_request(FlowContext& flow, GuideHooks const& hooks, CorrectionArgs args)
{
    Correction request;
    request.args = std::move(args);
    // The index refers to the plan on show, so the step is copied out before a new answer can take
    // that plan's place.
    record_rejection(flow, request.args);
    // Must come before the router lock is taken below, because it takes that lock itself to read
    // the training switch. Passing true settles the kept boxes as escalated, whatever the readback
    // finds.
    resolve_pending_candidates(flow, hooks.candidates, true);
    note_wrong_step(flow, hooks);
    // When this or the capture fails, the calls above have already taken effect: the rejection
    // stays recorded and the kept candidate set is gone.
    auto const pinned = TRY(check_correction_target(flow, request));
    TRY(run_correction_capture(flow, hooks, request, pinned));

    // A unique_lock, since it has to be released partway through; the early returns below release
    // it as well.
    std::unique_lock router(flow.router_lock);
    // Cancelled before its turn at the model came: no model request is made.
    if (flow_cancelled(flow))
        return fail("{}", CANCELLED_BY_USER);
    std::optional<std::string> frame_name;
    auto modelled = run_correction_model(flow, hooks, request, frame_name);
    // The user cancelled while the model answered, which ended the exchange: neither its failure nor
    // an answer that came whole is stored, made the plan or shown.
    if (flow_cancelled(flow))
        return fail("{}", CANCELLED_BY_USER);
    auto answer = TRY(std::move(modelled));
    auto const stored = store_correction(flow, request, answer, std::move(frame_name));
    // The exchange is stored, so other requests may use the router while this one is published and
    // shown.
    router.unlock();

    publish_answer(flow, request, answer, answer.needs_input || request.repeated);
    if (answer.steps.empty()) {
        // A repeated answer clears the overlay, so the rejected step does not stay marked on the
        // screen.
        if (request.repeated)
            emit_overlay(flow, OverlayKind::none, std::nullopt, std::nullopt);
        // This path never reaches present_answer, so the baseline and the stale check are handled
        // here.
        refresh_screen_baseline(flow);
        check_stale(flow, request);
        auto reply = answer_reply(flow, request, answer, stored);
        reply.needs_input = answer.needs_input || request.repeated;
        reply.no_new_step = request.repeated;
        return reply;
    }
    PresentOptions options;
    options.export_input = correction_input(request.args);
    // The boxes to avoid are narrowed to those named like the new step's target; without a target,
    // no name is passed.
    if (request.args.avoid_bboxes) {
        auto const& target = answer.steps.front().target_text;
        options.avoid = rects_with_name(*request.args.avoid_bboxes,
                                        target ? std::optional<std::string_view>(*target) : std::nullopt);
    }
    options.mark_stored_frame = false;
    options.reread_debug_screenshots = true;
    auto reply = present_answer(flow, hooks, request, answer, stored, std::move(options));
    // The repeated flag need not be added here: a repeated answer has no steps and has returned
    // above.
    reply.needs_input = answer.needs_input;
    return reply;
}

} // namespace korivane
