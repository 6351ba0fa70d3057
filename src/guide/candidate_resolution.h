#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/window_capture.h"
#include "gfx/geometry.h"
#include "guide/flow_state.h"
#include "guide/pending_candidates.h"
#include "platform/windows.h"
#include "router/ai_router.h"
#include "router/router_lock.h"
#include "util/clock.h"
#include "util/guarded.h"
#include "util/json/value.h"

// Candidate boxes the user was shown for one step, kept until the next command that moves the
// guidance on reads back what the user did with them; and the screen-change baseline, the grey grid
// of the target taken after every shown step. Diagnostics and training data only: nothing here
// reaches the model or the panel.
namespace korivane {

struct FlowContext;

// Sets older than this are dropped unresolved when the next command takes them.
inline constexpr std::int64_t PENDING_CANDIDATES_MAX_AGE_MS = 600'000;

enum class CandidateOutcome : std::uint8_t { chosen, escalated, acted_elsewhere, no_action, no_readback };
std::string_view to_wire(CandidateOutcome outcome);

// Where the focus or the Office selection is, and which reading found it ("uia-focus",
// "word-selection", "ppt-shape-selection").
struct CandidateReadback {
    Rect rect;
    std::string method;

    bool operator==(CandidateReadback const&) const = default;
};

// The locator's readback and box choice, handed in so that this module does not depend on how
// they are built. `read_back` blocks and runs on the blocking pool.
struct CandidateLocator {
    std::function<std::optional<CandidateReadback>(std::optional<WindowId> window)> read_back;
    // The index of the box the rectangle designates, if any.
    std::function<std::optional<std::size_t>(Rect const& rect, std::span<Rect const> boxes)> pick;
};

struct CandidateDecision {
    CandidateOutcome outcome = CandidateOutcome::no_readback;
    std::optional<std::size_t> chosen_index;

    bool operator==(CandidateDecision const&) const = default;
};

// First match wins: escalated, no readback, the readback equal to the baseline, a box picked, else
// acted elsewhere.
CandidateDecision decide_candidate_outcome(bool escalated, std::optional<CandidateReadback> const& readback,
                                           PendingCandidates const& set, CandidateLocator const& locator);

// The training row: a generic value, so its keys (and the rectangles' keys) come out sorted.
json::Value candidate_row(PendingCandidates const& set, CandidateDecision const& decision,
                          std::optional<CandidateReadback> const& readback, std::int64_t ts_ms);

// Keeps a shown set of two or more boxes with a readback taken now; a set of fewer boxes changes
// nothing. A set kept earlier is replaced unresolved. The target-window lock is held only to swap
// the set in.
void store_pending_candidates(Guarded<TargetWindowState>& target_window, CandidateLocator const& locator,
                              std::optional<WindowId> window, std::optional<std::string> request_id,
                              std::span<Rect const> boxes, std::optional<std::string_view> target_text,
                              Clock const& clock = SystemClock::instance());

// What resolving needs besides the kept set: the router (its lock is taken only to read the
// training switch, so the caller must not hold it), the data folder when it can be resolved, and
// the clock.
struct CandidateResolution {
    RouterLock& router_lock;
    AiRouter const& router;
    std::optional<std::filesystem::path> data_dir;
    Clock const& clock = SystemClock::instance();
};

// Takes the kept set out and settles it: an expired set is only logged; otherwise the focus or
// selection is read back, the outcome logged and, while training capture is on, a row appended to
// "training/feedback.jsonl". Returns the decision when one was made.
std::optional<CandidateDecision> resolve_pending_candidates(Guarded<TargetWindowState>& target_window,
                                                            CandidateLocator const& locator,
                                                            CandidateResolution const& resolution,
                                                            bool escalated);

// Replaces the baseline with a fresh grid of `target` (the window in front when none); a failed
// capture empties it.
void refresh_screen_baseline(Guarded<ScreenBaseline>& baseline, CapturePorts capture,
                             std::optional<WindowId> target);

// The flows' entry points over their context. The readback is the locator's, handed in until the
// flows own one. `resolve` must run before the request takes the router lock itself.
void store_pending_candidates(FlowContext& flow, CandidateLocator const& locator,
                              std::optional<WindowId> window, std::optional<std::string> request_id,
                              std::span<Rect const> boxes, std::optional<std::string_view> target_text);
std::optional<CandidateDecision> resolve_pending_candidates(FlowContext& flow,
                                                            CandidateLocator const& locator, bool escalated);
// The baseline of the effective target: none (the window in front) while the whole screen is the
// target, else the pinned window, else the followed one.
void refresh_screen_baseline(FlowContext& flow);

} // namespace korivane
