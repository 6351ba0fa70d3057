#include "guide/context_gate.h"

#include <variant>

#include "desktop/background_work.h"
#include "guide/flow_context.h"
#include "locator/context_walk_gate.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

using ElementList = std::optional<std::vector<ScreenElement>>;

// Enumerates and banks on the job's thread; the guard clears the window's running flag when the
// job ends, and also when the job is dropped without running.
void run_context_enumeration(ContextCache& cache, WalkRunningGuard running, WindowId window,
                             OneShot<ElementList>::Sender reply)
{
    (void)running;
    reply.send(cache.enumerate_and_bank(nullptr, window));
}

} // namespace

std::optional<std::vector<ScreenElement>> gate_context_enumeration(ContextGate const& gate, WindowId window)
{
    if (auto banked = gate.cache.read(window)) {
        (void)spawn_detached(window, context_walk_hooks(gate.cache));
        return banked;
    }

    if (context_walk_in_flight(window)) {
        LOG.info("[context] skipped: a previous enumeration is still running — starting another would queue "
                 "behind it and make both slower | {}",
                 gate.cache.reader_thread_tag(window));
        return std::nullopt;
    }

    auto const verdict = slow_window_gate_check(window);
    if (auto const* skip = std::get_if<GateSkip>(&verdict)) {
        LOG.info("[context] skipped: window gated as slow (next probe in {} requests) | {}", skip->n,
                 gate.cache.reader_thread_tag(window));
        return std::nullopt;
    }
    if (std::holds_alternative<GateProbe>(verdict))
        LOG.info("[context] gated window — letting one probe through to test recovery");

    Deadline const budget(gate.clock, CONTEXT_GATE_BUDGET);
    auto [reply, answer] = OneShot<ElementList>::make();
    TaskFunction job = [&cache = gate.cache, running = WalkRunningGuard(mark_context_walk_started(window)),
                        window, reply = std::move(reply)]() mutable {
        run_context_enumeration(cache, std::move(running), window, std::move(reply));
    };
    bool const started = gate.run_job ? gate.run_job(std::move(job)) : blocking_pool().post(std::move(job));
    if (!started)
        return std::nullopt;

    auto result = answer.wait_until(budget);
    if (result)
        return std::move(*result);
    if (result.error() == RecvError::closed)
        return std::nullopt;
    LOG.info("[context] skipped: enumeration exceeded {} ms wall-clock, abandoning (still finishing in the "
             "background, will bank its result) | {}",
             CONTEXT_GATE_BUDGET.count(), gate.cache.reader_thread_tag(window));
    return gate.cache.timeout_fallback(window);
}

std::optional<std::vector<ScreenElement>> gate_context_enumeration(FlowContext& flow, WindowId window)
{
    return gate_context_enumeration(ContextGate { flow.tracking.context_cache, SystemClock::instance(), {} },
                                    window);
}

} // namespace korivane
