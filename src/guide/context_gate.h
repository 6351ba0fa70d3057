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

// The element list for the request's target window, or none. Never fails. A read that outlives the
// budget is left to finish in the background, where it banks its result for later requests; its
// window counts as in flight until it ends, however it ends.
std::optional<std::vector<ScreenElement>> gate_context_enumeration(ContextGate const& gate, WindowId window);
// The same over the run's element-list cache and the blocking pool.
std::optional<std::vector<ScreenElement>> gate_context_enumeration(FlowContext& flow, WindowId window);

} // namespace korivane
