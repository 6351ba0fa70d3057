#include "guide/retry_locate.h"

#include <chrono>
#include <thread>

#include "guide/candidate_resolution.h"
#include "guide/flow_context.h"
#include "guide/plan_stepping.h"
#include "guide/present_step.h"
#include "guide/turn_recording.h"
#include "locator/candidates.h"

namespace korivane {
namespace {

constexpr std::chrono::milliseconds DRAWING_GONE_PAUSE { 33 };

// The pointer and its drawing go before the locator looks, so that its captures do not see them.
void clear_screen(FlowContext& flow)
{
    flow.tracking.tracker.clear_tracked_pointer();
    if (auto update = flow.tracking.overlay.make_update(OverlayKind::none, std::nullopt, std::nullopt,
                                                        std::nullopt, {}))
        (void)flow.tracking.overlay.emit_update(std::move(*update));
    std::this_thread::sleep_for(DRAWING_GONE_PAUSE);
}

struct RetryLocates {
    std::optional<LocateResult> first;
    // Up to three boxes, overlapping ones dropped; empty when the first locate found nothing.
    std::vector<Rect> candidates;
};

// The first locate (with the debug picture), then up to two more, each also avoiding what was found
// so far; the first that finds nothing ends the search. Only the first locate's trace is kept.
RetryLocates locate_away_from(StepLocator const& locator, GuidanceStep const& step, StepLocateInput input)
{
    auto const avoid = input.avoid;
    RetryLocates found;
    found.first = locate_step_target(locator, step, input);
    if (!found.first || !found.first->located)
        return found;
    found.candidates.push_back(found.first->located->bbox);
    input.debug_ocr_image_path.reset();
    for (int repeat = 0; repeat < RETRY_REPEATED_LOCATES; ++repeat) {
        input.avoid = avoid;
        input.avoid.insert(input.avoid.end(), found.candidates.begin(), found.candidates.end());
        auto again = locate_step_target(locator, step, input);
        if (!again || !again->located)
            break;
        found.candidates.push_back(again->located->bbox);
    }
    found.candidates = dedupe_overlapping_rects(std::move(found.candidates));
    return found;
}

auto no_longer_shown(std::uint64_t step_index)
{
    return fail("step_index {} is no longer shown", step_index);
}

// Whether the step the retry is for is still the one on show, as it was when the plan was copied,
// and its pointer has not been cleared since (a Cancel of the retry clears it), nor the retry
// cancelled.
bool still_shown(FlowContext& flow, StoredPlan const& plan)
{
    if (flow_cancelled(flow))
        return false;
    auto const state = flow.target_window.lock();
    return state->shown_step_serial == plan.shown_step_serial &&
           state->pointer_cleared_serial == plan.pointer_cleared_serial;
}

} // namespace

StepOutcome run_retry_locate(FlowContext& flow, GuideHooks const& hooks, RetryArgs args)
{
    // The plan is copied and the index checked first: a refused retry must neither mark a stored
    // pointer as rejected nor settle the shown candidates as escalated.
    auto const plan = copy_stored_plan(flow);
    TRY(check_step_index(args.step_index, plan.steps.size()));
    auto const& step = plan.steps[args.step_index];
    if (plan.shown_step_index != args.step_index || (args.request_id && args.request_id != plan.request_id))
        return no_longer_shown(args.step_index);

    // The pointer the user rejects is the one recorded for this plan's own step, if its answer was
    // recorded at all.
    if (plan.turn)
        reject_recorded_pointer(flow.export_record,
                                RecordedStepRef { *plan.turn, static_cast<std::size_t>(args.step_index) });
    resolve_pending_candidates(flow, hooks.candidates, true);
    auto const target_text =
        step.target_text ? std::optional<std::string_view>(*step.target_text) : std::nullopt;
    auto avoid = rects_with_name(args.avoid_bboxes, target_text);

    // Waiting for the router lets a running request store its answer, and a Next may have moved on.
    auto const settings = read_step_settings(flow);
    if (!still_shown(flow, plan))
        return no_longer_shown(args.step_index);
    auto const window = flow.target_window.lock()->effective_target();
    clear_screen(flow);
    auto const& clock = *hooks.clock;
    auto const ai_bbox = map_model_box(step, plan.last_capture_rect);
    auto const locator = step_locator(flow, hooks);
    auto found = locate_away_from(
        locator, step,
        StepLocateInput { window, debug_ocr_image_path(flow, settings.debug_screenshots, "ocr_retry_", clock),
                          ai_bbox, settings.trust_ai_bbox, avoid, plan.elements, std::nullopt });

    PresentStepInput input;
    input.target_window = window;
    input.ai_bbox = ai_bbox;
    input.trust_ai_bbox = settings.trust_ai_bbox;
    input.avoid = std::move(avoid);
    input.last_capture_rect = plan.last_capture_rect;
    input.element_snapshot = plan.elements;
    input.given_result = std::move(found.first);
    input.locate = false;
    input.given_candidates = std::move(found.candidates);
    input.export_step = plan_export_step(plan, settings, args.step_index);
    input.still_shown = [&flow, &plan] { return still_shown(flow, plan); };
    auto shown = present_step(flow, locator, step, std::move(input));
    if (!shown.presented)
        return no_longer_shown(args.step_index);

    store_pending_candidates(flow, hooks.candidates, window, plan.request_id, shown.candidates, target_text);
    if (shown.trace)
        finish_stepped_trace(flow, *shown.trace, plan, settings, window, true, clock);
    refresh_screen_baseline(flow);
    return stepped_reply(flow, plan, args.step_index, std::move(shown), ai_bbox);
}

} // namespace korivane
