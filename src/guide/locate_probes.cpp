/*
 * Runs a single text search for a control and draws what it finds. Both entry points build a
 * request from the panel's arguments, hand it to a background job (the caller's own search when
 * one is supplied, otherwise the locator over the platform), wait for it, and turn its failures
 * into the command's error. Only a found element reaches the overlay; an empty result passes
 * through as a success with nothing drawn.
 */
#include "guide/locate_probes.h"

#include <exception>

#include "guide/flow_context.h"
#include "guide/overlay_drawing.h"
#include "locator/locator_ports.h"
#include "locator/orchestrator.h"
#include "util/runtime.h"

namespace korivane {
namespace {

constexpr float PROBE_OCR_MIN_CONFIDENCE = 0.5f;

// Joins a job of the blocking pool; a job that broke is the command's error.
template<typename T>
Result<T> join_job(std::future<T> job)
{
    // A future rethrows the job's exception from get(), so this is where a crash inside the job
    // becomes an ordinary error value.
    try {
        return job.get();
    } catch (std::exception const& error) {
        return fail("task join: {}", error.what());
    }
}

Result<std::optional<LocatedElement>> shown_if_found(FlowContext& flow, std::optional<LocatedElement> element)
{
    // Drawing reports no failure back, so the element is returned even if its box could not be
    // shown.
    if (element)
        show_locate_box(flow, *element);
    return element;
}

} // namespace

LocateRequest locate_probe_request(LocateProbeArgs const& args, std::uint64_t default_budget_ms)
{
    LocateRequest request;
    request.target_role = args.role;
    request.nearby_text = args.nearby_text;
    // Only an absent timeout takes the default: with a default of 500, none gives 500 while an
    // explicit 0 stays 0.
    request.a11y_budget_ms = args.timeout_ms.value_or(default_budget_ms);
    request.ocr_min_confidence = PROBE_OCR_MIN_CONFIDENCE;
    request.scale_prior = 1.0f;
    request.trust_ai_bbox = false;
    request.icons_apply = false;
    return request;
}

Result<std::optional<LocatedElement>> run_locate_a11y(FlowContext& flow, ProbeSearches const& searches,
                                                      LocateProbeArgs const& args)
{
    auto probe_args = args;
    // Cleared on a copy, so the caller's arguments stay intact and the request carries no nearby
    // text into this search.
    probe_args.nearby_text.reset();
    auto request = locate_probe_request(probe_args, A11Y_PROBE_BUDGET_MS);
    std::future<Result<A11yLocateOutcome>> job;
    if (searches.a11y)
        job = run_blocking([search = searches.a11y, request = std::move(request), text = args.text] {
            return search(request, text);
        });
    else
        job = run_a11y_locate_job(A11yDesktop { *flow.platform.windows, *flow.platform.a11y }, std::move(request),
                                  args.text);
    // Two layers are unwrapped: the first TRY leaves when the job threw, the second when the
    // search itself answered with an error.
    auto searched = TRY(join_job(std::move(job)));
    auto outcome = TRY(std::move(searched));
    return shown_if_found(flow, std::move(outcome.element));
}

Result<std::optional<LocatedElement>> run_locate_element(FlowContext& flow, ProbeSearches const& searches,
                                                         LocateProbeArgs const& args)
{
    auto request = locate_probe_request(args, LOCATE_PROBE_BUDGET_MS);
    std::future<LocateResult> job;
    if (searches.locate)
        job = run_blocking([search = searches.locate, request = std::move(request), text = args.text] {
            return search(request, text);
        });
    else
        job = run_locate_job(locator_ports(flow.platform), args.text, std::move(request));
    auto result = TRY(join_job(std::move(job)));
    // The locator reports its failures as a decision, never as an error of its own; a broken
    // locator must not look like a control that is simply not there.
    if (result.trace.final_decision.kind == FinalDecision::Kind::error)
        return fail("{}", result.trace.final_decision.text);
    return shown_if_found(flow, std::move(result.located));
}

} // namespace korivane
