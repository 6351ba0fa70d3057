#include "app/guide_command.h"

#include "app/command_args.h"
#include "app/process_start.h"
#include "desktop/window_primitives.h"
#include "guide/correction_request.h"
#include "guide/flow_context.h"
#include "guide/locate_probes.h"
#include "guide/next_step.h"
#include "guide/overlay_drawing.h"
#include "guide/retry_locate.h"
#include "guide/screen_probes.h"
#include "guide/step_takeup.h"
#include "locator/adapters/app_state_block.h"
#include "locator/candidates.h"
#include "locator/locator_ports.h"
#include "packs/learning.h"
#include "packs/pack_match.h"
#include "session/session_record.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

Result<JsonReply> step_reply(StepOutcome const& outcome)
{
    if (!outcome)
        return std::unexpected(outcome.error());
    return JsonReply::raw(encode_step_response(*outcome));
}

// Every outcome, a refusal included, goes to the step feed before the panel hears it.
Result<JsonReply> fed_step_reply(Platform& platform, std::string_view kind, StepOutcome const& outcome)
{
    append_step_feed(process_start::step_feed_file(*platform.env), kind, outcome);
    return step_reply(outcome);
}

// The outcome of a step command as the panel, and a panel page that starts again, are told it: a
// command the user cancelled is refused as cancelled, whatever it got to; a reply that put a step on
// show is kept for a take-up; a failure is kept until another step command starts or the user
// cancels. The cancel check and the keeping happen under the target-window lock, which the cancel
// takes after marking the commands, so that a step cancelled at the last moment is never kept.
StepOutcome settled(AppState& state, StepCommandsAtWork::Running const& running, StepOutcome outcome,
                    bool keep_failure = true)
{
    {
        auto target = state.target_window.lock();
        if (running.cancelled())
            return fail("{}", CANCELLED_BY_USER);
        if (outcome)
            remember_shown_reply(*target, *outcome);
    }
    if (keep_failure && !outcome)
        running.keep_failure(outcome.error().render(), false);
    else if (keep_failure && !outcome->ok)
        running.keep_failure(outcome->error.value_or(std::string()), outcome->no_target);
    return outcome;
}

// The flows' view of the state for a step command, stopped when the user cancels the command.
FlowContext step_flow(AppState& state, AppHandle& app, Platform& platform,
                      StepCommandsAtWork::Running const& running)
{
    auto flow = flow_context(state, app, platform);
    flow.stop = running.stop_token();
    return flow;
}

// How long a panel page that starts again waits for the step commands at work: as long as a model
// request with its one resend may take.
constexpr std::chrono::seconds TAKE_UP_WAIT { 180 };

Result<JsonReply> current_guidance(AppState& state, bool wait_for_work)
{
    if (wait_for_work && !state.step_commands.wait_until_none(TAKE_UP_WAIT))
        LOG.warn(
            "[takeup] a step command is still at work after {} s; the panel takes up what is on show now",
            TAKE_UP_WAIT.count());
    CurrentGuidance guidance;
    guidance.at_work = state.step_commands.newest();
    {
        // A command at work holds the router for its model exchange: asked at once, the panel hears
        // of that command, and takes up the session once it has answered.
        std::unique_lock router(state.router_lock, std::defer_lock);
        if (wait_for_work || !guidance.at_work)
            router.lock();
        else
            (void)router.try_lock();
        if (auto const* session = router ? state.router.session_store.current_session() : nullptr)
            guidance.session_json = serialize_session(*session);
    }
    guidance.step = step_to_take_up(*state.target_window.lock());
    guidance.drawing = state.tracker->overlay.has_drawing();
    guidance.failure = state.step_commands.failure();
    LOG.info(
        "[takeup] the panel asked what is on show: session {}, step {}, drawing {}, at work {}, failure {}",
        guidance.session_json.has_value(),
        guidance.step ? std::to_string(guidance.step->reply.step_index) : std::string("none"),
        guidance.drawing, guidance.at_work ? guidance.at_work->kind : std::string("none"),
        guidance.failure ? guidance.failure->work.kind : std::string("none"));
    return JsonReply::raw(encode_current_guidance(guidance));
}

} // namespace

GuideHooks program_guide_hooks(AppState& state, Platform& platform)
{
    GuideHooks hooks;
    hooks.prompt.pack_block = [&state](std::string_view title) {
        return pack_guide_block(state.packs, title);
    };
    hooks.prompt.learned_block = [&state](WindowIdentity const& identity, std::string_view query,
                                          std::string_view session_id) {
        return state.learned_notes.prompt_block(identity, query, session_id);
    };
    // Asked inline while the prompt is assembled: the application answers on this worker.
    hooks.prompt.app_state_block = [&platform](std::optional<WindowId> window) {
        return app_state_block(locator_ports(platform).adapters(), window);
    };
    hooks.prompt.record_clicks = [&state](WindowIdentity const& identity,
                                          std::vector<ClickRecord> const& clicks) {
        state.learned_notes.record_click(identity, clicks, local_date_today(SystemClock::instance()));
    };
    hooks.apply_pack = [&state](LocateRequest& request, std::optional<std::string_view> title,
                                std::string_view target_text) {
        apply_pack_to_locate_request(request, state.packs, title, target_text);
    };
    hooks.reset_learning = [&state] { state.learned_notes.reset_pending(); };
    hooks.accept_app_note = [&state](WindowIdentity const& identity, std::string_view app_note) {
        state.learned_notes.accept_line(identity, app_note);
    };
    hooks.mark_wrong = [&state](WindowIdentity const& identity) {
        state.learned_notes.mark_wrong(identity, local_date_today(SystemClock::instance()));
    };
    hooks.record_step = [&state](WindowIdentity const& identity,
                                 std::optional<std::string> const& target_text, bool located,
                                 std::optional<std::vector<std::string>> const& element_names) {
        state.learned_notes.record_step(
            identity, target_text ? std::optional<std::string_view>(*target_text) : std::nullopt, located,
            element_names, local_date_today(SystemClock::instance()));
    };
    hooks.candidates.read_back =
        [&platform](std::optional<WindowId> window) -> std::optional<CandidateReadback> {
        auto readback =
            focus_selection_candidates(*platform.windows, *platform.a11y, *platform.office, window);
        if (!readback)
            return std::nullopt;
        return CandidateReadback { readback->rect, std::move(readback->method) };
    };
    hooks.candidates.pick = [](Rect const& rect, std::span<Rect const> boxes) {
        return pick_candidate_for_bbox(rect, boxes);
    };
    return hooks;
}

void add_guide_command(CommandTable& table, Platform& platform, std::function<void(GuideHooks&)> adjust_hooks)
{
    // Each step command counts as at work from its turn among the commands on: a Cancel sent after
    // it cancels it, one sent before it does not.
    table.add_prepared_task(
        "guide",
        [&platform, adjust_hooks = std::move(adjust_hooks)](
            Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto state = TRY(require_app_state(app, invocation.command));
            GuideArgs args;
            args.task = TRY(text_command_arg(invocation.args, invocation.command, "task"));
            args.is_reply = TRY(typed_command_arg<bool>(invocation.args, invocation.command, "isReply"));
            args.advance =
                TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "advance"));
            auto running = state->step_commands.enter(
                StepWork { "guide", args.task, args.is_reply, args.advance, std::nullopt, std::nullopt });
            return CommandTable::TaskBody([&platform, &app, adjust_hooks, state, args = std::move(args),
                                           running = std::move(running)]() mutable -> Result<JsonReply> {
                auto flow = step_flow(*state, app, platform, running);
                auto hooks = program_guide_hooks(*state, platform);
                if (adjust_hooks)
                    adjust_hooks(hooks);
                auto const outcome = run_guidance_request(flow, hooks, std::move(args));
                return fed_step_reply(platform, "guide", settled(*state, running, outcome));
            });
        });
}

void add_step_commands(CommandTable& table, Platform& platform)
{
    table.add_prepared_task(
        "next_step",
        [&platform](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto state = TRY(require_app_state(app, invocation.command));
            auto const index =
                TRY(typed_command_arg<CommandIndex>(invocation.args, invocation.command, "stepIndex")).value;
            auto running = state->step_commands.enter(
                StepWork { "next", std::nullopt, false, std::nullopt, std::nullopt, index });
            return CommandTable::TaskBody(
                [&platform, &app, state, index, running = std::move(running)]() mutable -> Result<JsonReply> {
                    auto flow = step_flow(*state, app, platform, running);
                    auto const outcome = run_next_step(flow, program_guide_hooks(*state, platform), index);
                    return fed_step_reply(platform, "next", settled(*state, running, outcome));
                });
        });
    table.add_prepared_task(
        "send_correction",
        [&platform](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto state = TRY(require_app_state(app, invocation.command));
            auto const& raw = invocation.args;
            auto const& name = invocation.command;
            CorrectionArgs args;
            args.note = TRY(optional_command_arg<std::string>(raw, name, "note"));
            args.avoid_bboxes = TRY(optional_command_arg<std::vector<AvoidEntry>>(raw, name, "avoidBboxes"));
            args.reason = TRY(optional_command_arg<std::string>(raw, name, "reason"));
            if (auto index = TRY(optional_command_arg<CommandIndex>(raw, name, "stepIndex")))
                args.step_index = index->value;
            auto running = state->step_commands.enter(
                StepWork { "correction", args.note, false, std::nullopt, args.reason, args.step_index });
            return CommandTable::TaskBody([&platform, &app, state, args = std::move(args),
                                           running = std::move(running)]() mutable -> Result<JsonReply> {
                auto flow = step_flow(*state, app, platform, running);
                auto const outcome =
                    run_correction_request(flow, program_guide_hooks(*state, platform), std::move(args));
                return fed_step_reply(platform, "correction", settled(*state, running, outcome));
            });
        });
    // No step-feed line: a retry moves the pointer, not the guidance. Its failure is the panel's cue
    // to ask the model instead, so it is not kept as a failure to show.
    table.add_prepared_task(
        "retry_locate",
        [&platform](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto state = TRY(require_app_state(app, invocation.command));
            RetryArgs args;
            args.step_index =
                TRY(typed_command_arg<CommandIndex>(invocation.args, invocation.command, "stepIndex")).value;
            args.avoid_bboxes = TRY(typed_command_arg<std::vector<AvoidEntry>>(
                invocation.args, invocation.command, "avoidBboxes"));
            // Optional, so that a panel that names only the step index is still served.
            args.request_id =
                TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "requestId"));
            auto running = state->step_commands.enter(
                StepWork { "retry", std::nullopt, false, std::nullopt, std::nullopt, args.step_index });
            return CommandTable::TaskBody([&platform, &app, state, args = std::move(args),
                                           running = std::move(running)]() mutable -> Result<JsonReply> {
                auto flow = step_flow(*state, app, platform, running);
                auto const outcome =
                    run_retry_locate(flow, program_guide_hooks(*state, platform), std::move(args));
                return step_reply(settled(*state, running, outcome, false));
            });
        });
    // What a panel page that starts again takes up: the session, the step on show, whether the
    // overlay shows a drawing, the step command still at work and the last one's failure. With
    // `waitForWork` false it answers at once, without waiting for the commands at work.
    table.add_task("current_guidance", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        auto const wait = TRY(optional_command_arg<bool>(invocation.args, invocation.command, "waitForWork"))
                              .value_or(true);
        return current_guidance(*state, wait);
    });
    // The panel's Cancel (its button, the pause hotkey, New task, reopening a session): the step
    // commands at work present nothing more and their model exchanges end at once, so the router is
    // free for what the user does next; the pointer and caption go, and the step on show is no
    // longer one to take up, unless the panel keeps it (`keepStep`: a cancelled second look at it).
    // In its turn among the commands, so that it cancels exactly the ones sent before it.
    table.add_ordered(
        "cancel_guidance", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto state = TRY(require_app_state(app, invocation.command));
            auto const keep_step =
                TRY(optional_command_arg<bool>(invocation.args, invocation.command, "keepStep"))
                    .value_or(false);
            state->step_commands.cancel_all();
            if (!keep_step)
                state->target_window.lock()->shown_reply.reset();
            LOG.info("[cancel] the user cancelled; the step on show is {}", keep_step ? "kept" : "dropped");
            TRY(clear_overlay(flow_context(*state, app, platform)));
            return JsonReply::null();
        });
}

namespace {

Result<LocateProbeArgs> locate_probe_args(Invocation const& invocation, bool with_nearby_text)
{
    LocateProbeArgs args;
    args.text = TRY(text_command_arg(invocation.args, invocation.command, "text"));
    args.role = TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "role"));
    if (with_nearby_text)
        args.nearby_text =
            TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "nearbyText"));
    args.timeout_ms =
        TRY(optional_command_arg<std::uint64_t>(invocation.args, invocation.command, "timeoutMs"));
    return args;
}

JsonReply located_reply(std::optional<LocatedElement> const& element)
{
    if (!element)
        return JsonReply::null();
    std::string out;
    write_located_element(out, *element);
    return JsonReply::raw(std::move(out));
}

JsonReply capture_reply(CaptureResult const& result)
{
    std::string out;
    write_capture_result(out, result);
    return JsonReply::raw(std::move(out));
}

} // namespace

void add_probe_commands(CommandTable& table, Platform& platform)
{
    table.add_task("locate_a11y",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       auto const args = TRY(locate_probe_args(invocation, false));
                       auto flow = flow_context(*state, app, platform);
                       return located_reply(TRY(run_locate_a11y(flow, {}, args)));
                   });
    table.add_task("locate_element",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       auto const args = TRY(locate_probe_args(invocation, true));
                       auto flow = flow_context(*state, app, platform);
                       return located_reply(TRY(run_locate_element(flow, {}, args)));
                   });
    table.add_task(
        "capture_screen", [&platform](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
            auto const quality =
                TRY(optional_command_arg<std::uint8_t>(invocation.args, invocation.command, "quality"));
            return capture_reply(TRY(capture_screen(
                CapturePorts { *platform.windows, *platform.displays, *platform.screen_grabber }, quality)));
        });
    table.add_task(
        "capture_active_window", [&platform](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
            auto const quality =
                TRY(optional_command_arg<std::uint8_t>(invocation.args, invocation.command, "quality"));
            return capture_reply(TRY(capture_active_window(
                CapturePorts { *platform.windows, *platform.displays, *platform.screen_grabber }, quality)));
        });
    table.add_task("check_screen_changed",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       auto const min_cells = TRY(optional_command_arg<std::uint32_t>(
                           invocation.args, invocation.command, "minCells"));
                       auto flow = flow_context(*state, app, platform);
                       json::Value reply = json::Value::object();
                       reply["changed"] = check_screen_changed(flow, min_cells);
                       return JsonReply::of(reply);
                   });
}

} // namespace korivane
