/*
 * Settles what the user did with a set of candidate boxes by comparing the focus or selection read
 * when the set was shown with the one read at a later command. Storing takes the first reading as
 * the baseline and puts the set into the target-window state; resolving takes the set out, reads
 * again, decides an outcome and may append a training row. Both readings run on the blocking pool
 * while this code holds none of its own locks. The screen baseline is made the same way, captured
 * first and swapped in under its lock afterwards.
 */
#include "guide/candidate_resolution.h"

#include <exception>
#include <future>

#include <fmt/format.h>

#include "diag_log/jsonl_writer.h"
#include "gfx/rect_json.h"
#include "guide/flow_context.h"
#include "util/json/json.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::string_view NO_READBACK_METHOD = "no-readback";

// The readback on the blocking pool; a job that fails or cannot run counts as no readback.
std::optional<CandidateReadback> read_back_on_pool(CandidateLocator const& locator,
                                                   std::optional<WindowId> window)
{
    // Without a readback function the answer is known at once, so no pool job is started for it.
    if (!locator.read_back)
        return std::nullopt;
    try {
        // The function is copied into the job. The calling thread waits in get(), which also
        // rethrows what the job threw, so that failure ends in the catch below.
        return run_blocking([read = locator.read_back, window] { return read(window); }).get();
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

json::Value optional_rect(std::optional<Rect> const& rect)
{
    return rect ? rect_to_value(*rect) : json::Value(nullptr);
}

std::string chosen_debug_text(std::optional<std::size_t> index)
{
    return index ? fmt::format("Some({})", *index) : std::string("None");
}

} // namespace

std::string_view to_wire(CandidateOutcome outcome)
{
    // There is no default case, so a compiler can warn when a new outcome is left out; the return
    // after the switch answers a value outside the enumeration.
    switch (outcome) {
    case CandidateOutcome::chosen:
        return "chosen";
    case CandidateOutcome::escalated:
        return "escalated";
    case CandidateOutcome::acted_elsewhere:
        return "acted_elsewhere";
    case CandidateOutcome::no_action:
        return "no_action";
    case CandidateOutcome::no_readback:
        return "no_readback";
    }
    return "no_readback";
}

CandidateDecision decide_candidate_outcome(bool escalated, std::optional<CandidateReadback> const& readback,
                                           PendingCandidates const& set, CandidateLocator const& locator)
{
    if (escalated)
        return { CandidateOutcome::escalated, std::nullopt };
    if (!readback)
        return { CandidateOutcome::no_readback, std::nullopt };
    // Tested before the pick, so a focus that already lay on one of the boxes when they were shown
    // is not taken for a choice. Without a baseline this outcome cannot occur, and the rectangle
    // goes straight to the pick.
    if (set.baseline && *set.baseline == readback->rect)
        return { CandidateOutcome::no_action, std::nullopt };
    // The optional is tested for presence, not value, so index 0 counts as a pick like any other.
    // A missing pick function has the same effect as no box being hit.
    if (locator.pick)
        if (auto const index = locator.pick(readback->rect, set.boxes))
            return { CandidateOutcome::chosen, index };
    return { CandidateOutcome::acted_elsewhere, std::nullopt };
}

// With three boxes shown and the second one picked, the row carries shown 3, chosen_index 1 and
// outcome "chosen". Missing values are written as null, so the same keys are present in every row.
json::Value candidate_row(PendingCandidates const& set, CandidateDecision const& decision,
                          std::optional<CandidateReadback> const& readback, std::int64_t ts_ms)
{
    json::Value boxes = json::Value::array();
    for (auto const& box : set.boxes)
        boxes.push_back(rect_to_value(box));
    json::Value row = json::Value::object();
    row["baseline_bbox"] = optional_rect(set.baseline);
    row["boxes"] = std::move(boxes);
    row["chosen_index"] = decision.chosen_index ? json::Value(*decision.chosen_index) : json::Value(nullptr);
    row["kind"] = "candidate_resolved";
    row["method"] = readback ? readback->method : std::string(NO_READBACK_METHOD);
    row["outcome"] = std::string(to_wire(decision.outcome));
    row["request_id"] = set.request_id ? json::Value(*set.request_id) : json::Value(nullptr);
    row["resolved_bbox"] = readback ? rect_to_value(readback->rect) : json::Value(nullptr);
    row["shown"] = set.boxes.size();
    row["target_text"] = set.target_text;
    row["ts_ms"] = ts_ms;
    return row;
}

void store_pending_candidates(Guarded<TargetWindowState>& target_window, CandidateLocator const& locator,
                              std::optional<WindowId> window, std::optional<std::string> request_id,
                              std::span<Rect const> boxes, std::optional<std::string_view> target_text,
                              Clock const& clock)
{
    if (boxes.size() < 2)
        return;
    // Read before the lock is taken, because the wait can be long and other users of the
    // target-window state would be held up by it.
    auto const readback = read_back_on_pool(locator, window);
    std::optional<Rect> baseline;
    if (readback)
        baseline = readback->rect;

    PendingCandidates set { window,
                            std::string(target_text.value_or("")),
                            std::vector<Rect>(boxes.begin(), boxes.end()),
                            std::move(request_id),
                            0,
                            baseline };
    auto state = target_window.lock();
    // Stamped only now, replacing the 0 above, so the time spent on the readback does not count
    // towards the set's age.
    set.created_ms = clock.unix_ms();
    state->pending_candidates = std::move(set);
}

std::optional<CandidateDecision> resolve_pending_candidates(Guarded<TargetWindowState>& target_window,
                                                            CandidateLocator const& locator,
                                                            CandidateResolution const& resolution,
                                                            bool escalated)
{
    std::optional<PendingCandidates> taken;
    // Taking the set is a single locked swap with an empty optional, and the lock ends with this
    // statement. A second command arriving during the readback therefore finds nothing, and one
    // set is never settled twice.
    target_window.lock()->pending_candidates.swap(taken);
    if (!taken)
        return std::nullopt;
    PendingCandidates const& set = *taken;

    std::int64_t const age = resolution.clock.unix_ms() - set.created_ms;
    // A set of exactly 600000 ms is still settled; one of 600001 ms is dropped, with no readback
    // made for it.
    if (age > PENDING_CANDIDATES_MAX_AGE_MS) {
        LOG.info("[candidates] pending expired unresolved ({} ms old)", age);
        return std::nullopt;
    }

    bool training_capture = false;
    {
        std::lock_guard guard(resolution.router_lock);
        // Copied out so that the router lock is free again before the blocking readback starts.
        training_capture = resolution.router.config.training_capture_enabled;
    }

    auto const readback = read_back_on_pool(locator, set.target_window);
    auto const decision = decide_candidate_outcome(escalated, readback, set, locator);
    LOG.info("[candidates] resolution: shown={} outcome={} chosen={} method={} age={}ms", set.boxes.size(),
             to_wire(decision.outcome), chosen_debug_text(decision.chosen_index),
             readback ? readback->method : std::string(NO_READBACK_METHOD), age);

    if (!training_capture || !resolution.data_dir)
        return decision;
    auto const line = json::dump(candidate_row(set, decision, readback, resolution.clock.unix_ms()));
    auto const written = jsonl_append_rotating(*resolution.data_dir / "training" / "feedback.jsonl", line,
                                               true, resolution.clock);
    // A failed write costs only the row; the decision is returned all the same.
    if (!written)
        LOG.warn("training candidate row write failed: {}", written.error().render());
    return decision;
}

void refresh_screen_baseline(Guarded<ScreenBaseline>& baseline, CapturePorts capture,
                             std::optional<WindowId> target)
{
    ScreenBaseline grid;
    try {
        grid = run_blocking([capture, target] { return screen_cells(capture, target); }).get();
    } catch (std::exception const&) {
        // The old grid is not kept after a failure, since it would describe an earlier screen.
        grid.reset();
    }
    *baseline.lock() = std::move(grid);
}

void store_pending_candidates(FlowContext& flow, CandidateLocator const& locator,
                              std::optional<WindowId> window, std::optional<std::string> request_id,
                              std::span<Rect const> boxes, std::optional<std::string_view> target_text)
{
    store_pending_candidates(flow.target_window, locator, window, std::move(request_id), boxes, target_text);
}

std::optional<CandidateDecision> resolve_pending_candidates(FlowContext& flow,
                                                            CandidateLocator const& locator, bool escalated)
{
    std::optional<std::filesystem::path> data_dir;
    // An empty folder path is turned into no folder, which makes the resolver skip the training
    // row instead of writing below a relative path.
    if (!flow.data_dir.empty())
        data_dir = flow.data_dir;
    return resolve_pending_candidates(flow.target_window, locator,
                                      CandidateResolution { flow.router_lock, flow.router, data_dir },
                                      escalated);
}

void refresh_screen_baseline(FlowContext& flow)
{
    // Stays unset for the full screen. The scope below releases the state's lock before the
    // capture is waited for.
    std::optional<WindowId> target;
    {
        auto state = flow.target_window.lock();
        if (!state->full_screen)
            target = state->effective_target();
    }
    refresh_screen_baseline(
        flow.screen_baseline,
        CapturePorts { *flow.platform.windows, *flow.platform.displays, *flow.platform.screen_grabber },
        target);
}

} // namespace korivane
