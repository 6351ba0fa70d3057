#include "guide/next_step.h"

#include "desktop/window_identity.h"
#include "guide/candidate_resolution.h"
#include "guide/flow_context.h"
#include "guide/plan_stepping.h"
#include "guide/present_step.h"
#include "guide/request_routines.h"

namespace korivane {

StepOutcome run_next_step(FlowContext& flow, GuideHooks const& hooks, std::uint64_t step_index)
{
    // The plan is copied and the index checked first: a refused Next must leave the pending
    // candidates and the window's cached element list as they were.
    auto const plan = copy_stored_plan(flow);
    TRY(check_step_index(step_index, plan.steps.size()));
    if (flow_cancelled(flow))
        return fail("{}", CANCELLED_BY_USER);
    auto const& step = plan.steps[step_index];
    // From here on this step is the one on show: a retry still at work for the one before draws
    // nothing over it.
    flow.target_window.lock()->show_step(step_index);

    resolve_pending_candidates(flow, hooks.candidates, false);
    // The next model request enumerates the window afresh.
    if (auto const target = flow.target_window.lock()->effective_target())
        flow.tracking.context_cache.remove(*target);

    auto const settings = read_step_settings(flow);
    auto const window = flow.target_window.lock()->effective_target();
    auto const& clock = *hooks.clock;
    auto ocr_path = debug_ocr_image_path(flow, settings.debug_screenshots, "ocr_", clock);
    auto const ai_bbox = map_model_box(step, plan.last_capture_rect);

    auto const identity = read_window_identity(*flow.platform.windows, window);
    if (identity)
        feed_recent_clicks(flow.click_cursor, flow.tracking.clicks, hooks.prompt, *identity);

    PresentStepInput input;
    input.target_window = window;
    input.debug_ocr_image_path = std::move(ocr_path);
    input.ai_bbox = ai_bbox;
    input.trust_ai_bbox = settings.trust_ai_bbox;
    input.last_capture_rect = plan.last_capture_rect;
    input.element_snapshot = plan.elements;
    input.element_list_fresh = element_list_fresh(flow, plan, window, clock);
    input.export_step = plan_export_step(plan, settings, step_index);
    if (flow.stop.stop_possible())
        input.still_shown = [&flow] { return !flow_cancelled(flow); };
    auto shown = present_step(flow, step_locator(flow, hooks), step, std::move(input));
    if (!shown.presented)
        return fail("{}", CANCELLED_BY_USER);

    if (identity && hooks.record_step)
        hooks.record_step(*identity, step.target_text, shown.located.has_value(), std::nullopt);
    store_pending_candidates(flow, hooks.candidates, window, plan.request_id, shown.candidates,
                             step.target_text);
    if (shown.trace)
        finish_stepped_trace(flow, *shown.trace, plan, settings, window, false, clock);
    refresh_screen_baseline(flow);
    return stepped_reply(flow, plan, step_index, std::move(shown), ai_bbox);
}

} // namespace korivane
