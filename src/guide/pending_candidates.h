#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/window_capture.h"
#include "gfx/geometry.h"
#include "platform/windows.h"
#include "router/ai_router.h"
#include "util/clock.h"
#include "util/json/value.h"

// Candidate boxes the user was shown for one step, kept until the next command that moves the
// guidance on reads back what the user did with them; and the screen-change baseline, the grey grid
// of the target taken after every shown step. Diagnostics and training data only: nothing here
// reaches the model or the panel.
namespace korivane {

// Sets older than this are dropped unresolved when the next command takes them.
inline constexpr std::int64_t PENDING_CANDIDATES_MAX_AGE_MS = 600'000;

struct PendingCandidates {
    std::optional<WindowId> target_window;
    // Empty when the step had none.
    std::string target_text;
    // At least two, in the order they were drawn.
    std::vector<Rect> boxes;
    std::optional<std::string> request_id;
    // Milliseconds since the Unix epoch when the set was stored.
    std::int64_t created_ms = 0;
    // Where the focus or selection was just before the set was stored.
    std::optional<Rect> baseline;

    bool operator==(PendingCandidates const&) const = default;
};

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

// The slot inside the target-window state, with that state's lock.
struct PendingCandidatesSlot {
    std::mutex& lock;
    std::optional<PendingCandidates>& slot;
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
// nothing. A set kept earlier is replaced unresolved.
void store_pending_candidates(PendingCandidatesSlot state, CandidateLocator const& locator,
                              std::optional<WindowId> target_window, std::optional<std::string> request_id,
                              std::span<Rect const> boxes, std::optional<std::string_view> target_text,
                              Clock const& clock = SystemClock::instance());

// What resolving needs besides the slot: the router (its lock is taken only to read the training
// switch, so the caller must not hold it), the data folder when it can be resolved, and the clock.
struct CandidateResolution {
    std::mutex& router_lock;
    AiRouter const& router;
    std::optional<std::filesystem::path> data_dir;
    Clock const& clock = SystemClock::instance();
};

// Takes the kept set out and settles it: an expired set is only logged; otherwise the focus or
// selection is read back, the outcome logged and, while training capture is on, a row appended to
// "training/feedback.jsonl". Returns the decision when one was made.
std::optional<CandidateDecision> resolve_pending_candidates(PendingCandidatesSlot state,
                                                            CandidateLocator const& locator,
                                                            CandidateResolution const& resolution,
                                                            bool escalated);

// The 32 × 32 grey grid of the effective target, or none when it cannot be captured.
struct ScreenBaselineSlot {
    std::mutex& lock;
    std::optional<std::vector<std::uint8_t>>& grid;
};

// Replaces the baseline with a fresh grid of `target` (the window in front when none); a failed
// capture empties it.
void refresh_screen_baseline(ScreenBaselineSlot baseline, CapturePorts capture,
                             std::optional<WindowId> target);

} // namespace korivane
