/*
 * Supplies the pieces a step command strings together when it shows a stored step without asking
 * the model. A command copies the plan, checks the index against that copy, reads the settings,
 * and later passes both to the freshness test, the trace and the reply. Working from the copy
 * means the target-window lock is not held during screen captures or locating, and a newer answer
 * cannot change the steps halfway through.
 */
#include "guide/plan_stepping.h"

#include "capture/window_capture.h"
#include "diag_log/record_writers.h"
#include "guide/flow_context.h"
#include "guide/request_routines.h"
#include "guide/step_locate.h"
#include "util/log.h"
#include "util/time.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

} // namespace

StoredPlan copy_stored_plan(FlowContext& flow)
{
    // Held until the return, so the steps, element list and serials all belong to the same moment.
    auto state = flow.target_window.lock();
    StoredPlan plan;
    plan.steps = state->plan_steps;
    plan.turn = state->plan_turn;
    plan.session_id = state->current_session_id.value_or(std::string());
    plan.request_id = state->previous_request_id;
    plan.provider = state->last_answer_provider;
    plan.needs_input = state->last_needs_input;
    plan.last_capture_rect = state->last_frame_rect;
    plan.elements = state->element_snapshot;
    plan.elements_cells = state->element_snapshot_cells;
    plan.elements_taken_at = state->element_snapshot_taken_at;
    plan.elements_window = state->element_snapshot_window;
    plan.shown_step_index = state->shown_step_index;
    plan.shown_step_serial = state->shown_step_serial;
    plan.pointer_cleared_serial = state->pointer_cleared_serial;
    return plan;
}

bool element_list_fresh(FlowContext& flow, StoredPlan const& plan, std::optional<WindowId> window,
                        Clock const& clock)
{
    // The comparison with the window is made on optionals, but an absent window was already
    // refused, so two empty values never count as a match.
    if (!plan.elements || !plan.elements_cells || !window || plan.elements_window != window)
        return false;
    // Measured on the steady clock, so changing the system time cannot make an old list look new.
    auto const age = clock.steady_now() - plan.elements_taken_at;
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    // A list exactly at the limit still passes. The logged seconds are cut to whole numbers, so
    // one refused a fraction past the limit logs the limit itself.
    if (age > CONTEXT_CACHE_MAX_AGE) {
        LOG.info("[context] element list not reused: {}s old", seconds);
        return false;
    }
    // Only a click strictly later than the reading rules the list out; with no click recorded the
    // test passes.
    if (auto const clicked = flow.tracking.clicks.last_click_time();
        clicked && *clicked > plan.elements_taken_at) {
        LOG.info("[context] element list not reused: the user clicked in the app after it was taken");
        return false;
    }
    // The capture is the costly test, so it runs last, after the checks that need only stored
    // values.
    auto const now = screen_cells(
        CapturePorts { *flow.platform.windows, *flow.platform.displays, *flow.platform.screen_grabber },
        *window);
    // Without a current grid there is nothing to compare, so the list counts as stale.
    if (!now)
        return false;
    auto const moved = moved_cells(*plan.elements_cells, *now);
    if (moved > CONTEXT_CACHE_MAX_MOVED) {
        LOG.info("[context] element list not reused: screen moved {} cells since capture (max {})", moved,
                 CONTEXT_CACHE_MAX_MOVED);
        return false;
    }
    LOG.info("[context] element list reused: {} elements, {}s old, {} cells moved", plan.elements->size(),
             seconds, moved);
    return true;
}

Result<void> check_step_index(std::uint64_t index, std::size_t step_count)
{
    // With 3 steps, index 2 passes and 3 is refused; with 0 steps even index 0 is refused, since 0
    // >= 0.
    if (index >= step_count)
        return fail("step_index {} out of range ({})", index, step_count);
    return {};
}

StepSettings read_step_settings(FlowContext& flow)
{
    // The guard covers the whole function because the config and the answering model must be read
    // from the same router state; the settings are copies and stay valid after it is released.
    std::lock_guard router(flow.router_lock);
    auto const& config = flow.router.config;
    StepSettings settings;
    settings.debug_log_files = config.debug_log_files_enabled;
    settings.debug_screenshots = config.debug_screenshot_enabled;
    settings.training_capture = config.training_capture_enabled;
    settings.session_export = config.session_export_enabled;
    settings.model = answering_model(flow.router);
    // Depends on the model resolved just above, so the two assignments must keep this order.
    settings.trust_ai_bbox = model_box_trusted(settings.model, config.bbox_distrust_models);
    return settings;
}

std::optional<RecordedStepRef> plan_export_step(StoredPlan const& plan, StepSettings const& settings,
                                                std::uint64_t step_index)
{
    if (!settings.session_export || !plan.turn)
        return std::nullopt;
    return RecordedStepRef { *plan.turn, static_cast<std::size_t>(step_index) };
}

std::optional<std::filesystem::path> debug_ocr_image_path(FlowContext const& flow, bool debug_screenshots,
                                                          std::string_view prefix, Clock const& clock)
{
    if (!debug_screenshots || flow.data_dir.empty())
        return std::nullopt;
    auto const stamp = format_local_time(system_time_now(clock), "%Y%m%d_%H%M%S_%3f");
    // The prefix is turned into a string first because a string_view cannot be joined to a string
    // with +. A prefix of "ocr_" gives a name of "ocr_", the stamp and ".png".
    return flow.data_dir / "debug" / (std::string(prefix) + stamp + ".png");
}

void finish_stepped_trace(FlowContext& flow, LocateTrace& trace, StoredPlan const& plan,
                          StepSettings const& settings, std::optional<WindowId> window, bool local_retry,
                          Clock const& clock)
{
    // The fields are filled before the append because the serializer reads the trace by reference
    // and would otherwise write it without them.
    trace.request_id = plan.request_id;
    trace.local_retry = local_retry;
    trace.model = settings.model;
    trace.provider = plan.provider;
    trace.app_name = trace_app_name(*flow.platform.windows, window);
    append_locate_trace(
        flow.data_dir, settings.debug_log_files, settings.training_capture,
        [&trace]() -> Result<std::string> { return serialize_locate_trace(trace); }, clock);
}

StepResponse stepped_reply(FlowContext& flow, StoredPlan const& plan, std::uint64_t step_index,
                           PresentedStep shown, std::optional<Rect> ai_bbox)
{
    StepResponse reply;
    reply.ok = true;
    reply.session_id = plan.session_id;
    reply.request_id = plan.request_id;
    reply.steps = plan.steps;
    reply.step_index = step_index;
    // The index must already have passed check_step_index for this plan; at() throws on one past
    // the end.
    reply.instruction = plan.steps.at(step_index).instruction;
    reply.needs_input = plan.needs_input;
    reply.goal = peek_session_goal(flow.router_lock, flow.router);
    reply.plan_outline = peek_session_plan_outline(flow.router_lock, flow.router);
    reply.plan_completed_count = peek_session_plan_completed(flow.router_lock, flow.router);
    reply.provider = plan.provider;
    // Comes last because it consumes the presented step.
    fill_presented_reply(reply, std::move(shown), ai_bbox);
    return reply;
}

} // namespace korivane
