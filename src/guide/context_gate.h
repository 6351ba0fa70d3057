#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "ai/screen_element.h"
#include "platform/windows.h"
#include "tracking/context_cache.h"
#include "util/clock.h"
#include "util/runtime.h"

// Where a request's element list comes from, and how long the request may wait for it: a banked
// list at once, nothing while an earlier read of the window still runs or while the window is
// gated as slow, else a fresh read awaited for at most four seconds of wall clock.
namespace korivane {

struct FlowContext;

inline constexpr std::chrono::milliseconds CONTEXT_GATE_BUDGET { 4000 };

struct ContextGate {
    ContextCache& cache;
    Clock const& clock = SystemClock::instance();
    // Starts the read job off the request's task; false when it could not be started. Empty: the
    // blocking pool.
    std::function<bool(TaskFunction job)> run_job;
};

// An element-list read started ahead of the moment its list is needed (beside the request's
// capture), answered by wait(). The budget runs from the start.
class PendingElementList {
public:
    PendingElementList(PendingElementList&&) noexcept = default;
    PendingElementList& operator=(PendingElementList&&) noexcept = default;

    WindowId window() const { return m_window; }
    // The list, or none; waits for the read until the budget runs out, then serves the cache's
    // fallback. Call once.
    std::optional<std::vector<ScreenElement>> wait();

private:
    friend PendingElementList start_context_enumeration(ContextGate const& gate, WindowId window);
    PendingElementList(ContextCache& cache, WindowId window, Deadline budget)
        : m_cache(&cache), m_window(window), m_budget(budget)
    {}

    ContextCache* m_cache;
    WindowId m_window;
    Deadline m_budget;
    // Settled at the start: a banked list, or none (a read already running, a window gated as slow).
    std::optional<std::optional<std::vector<ScreenElement>>> m_settled;
    std::optional<OneShot<std::optional<std::vector<ScreenElement>>>::Receiver> m_answer;
};

// Decides where the window's list comes from and starts the read when one is needed; never blocks
// for the read itself. A read that outlives the budget is left to finish in the background, where
// it banks its result for later requests; its window counts as in flight until it ends, however it
// ends.
PendingElementList start_context_enumeration(ContextGate const& gate, WindowId window);
PendingElementList start_context_enumeration(FlowContext& flow, WindowId window);

// The element list for the request's target window, or none: started and waited for at once.
// Never fails.
std::optional<std::vector<ScreenElement>> gate_context_enumeration(ContextGate const& gate, WindowId window);
// The same over the run's element-list cache and the blocking pool.
std::optional<std::vector<ScreenElement>> gate_context_enumeration(FlowContext& flow, WindowId window);

} // namespace korivane
