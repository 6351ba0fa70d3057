/*
 * Gets a window's element list while bounding how long the request waits for it. Starting tries
 * the banked list, then a read already running, then the slow-window gate; if none of them settles
 * the answer, a job is started that reads, banks and replies through a one-shot channel. wait()
 * hands out the settled answer or waits for that reply.
 */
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

PendingElementList start_context_enumeration(ContextGate const& gate, WindowId window)
{
    // The deadline is fixed here, not in wait(): if the capture beside it takes 1500 ms, wait()
    // has 2500 ms of the 4000 left.
    PendingElementList pending(gate.cache, window, Deadline(gate.clock, CONTEXT_GATE_BUDGET));
    if (auto banked = gate.cache.read(window)) {
        (void)spawn_detached(window, context_walk_hooks(gate.cache));
        // The banked list answers this request whether or not the walk spawned above could start.
        pending.m_settled.emplace(std::move(banked));
        return pending;
    }

    if (context_walk_in_flight(window)) {
        LOG.info("[context] skipped: a previous enumeration is still running — starting another would queue "
                 "behind it and make both slower | {}",
                 gate.cache.reader_thread_tag(window));
        // Emplacing nothing means settled without a list, which differs from an empty m_settled,
        // where the answer is still to come.
        pending.m_settled.emplace();
        return pending;
    }

    auto const verdict = slow_window_gate_check(window);
    if (auto const* skip = std::get_if<GateSkip>(&verdict)) {
        LOG.info("[context] skipped: window gated as slow (next probe in {} requests) | {}", skip->n,
                 gate.cache.reader_thread_tag(window));
        pending.m_settled.emplace();
        return pending;
    }
    if (std::holds_alternative<GateProbe>(verdict))
        LOG.info("[context] gated window — letting one probe through to test recovery");

    auto [reply, answer] = OneShot<ElementList>::make();
    // The window is marked before the job is handed over, so a request arriving while the job is
    // still queued already sees a read in flight. The guard travels inside the job.
    TaskFunction job = [&cache = gate.cache, running = WalkRunningGuard(mark_context_walk_started(window)),
                        window, reply = std::move(reply)]() mutable {
        run_context_enumeration(cache, std::move(running), window, std::move(reply));
    };
    bool const started = gate.run_job ? gate.run_job(std::move(job)) : blocking_pool().post(std::move(job));
    // A job that never started will send no reply, so the answer is settled now and wait() does
    // not use up the budget.
    if (!started)
        pending.m_settled.emplace();
    else
        pending.m_answer.emplace(std::move(answer));
    return pending;
}

std::optional<std::vector<ScreenElement>> PendingElementList::wait()
{
    if (m_settled)
        return std::move(*m_settled);
    if (!m_answer)
        return std::nullopt;
    auto result = m_answer->wait_until(m_budget);
    m_answer.reset();
    if (result)
        return std::move(*result);
    // The sender went away without replying, as when the job is dropped. Only a timeout gets the
    // cache's fallback.
    if (result.error() == RecvError::closed)
        return std::nullopt;
    LOG.info("[context] skipped: enumeration exceeded {} ms wall-clock, abandoning (still finishing in the "
             "background, will bank its result) | {}",
             CONTEXT_GATE_BUDGET.count(), m_cache->reader_thread_tag(m_window));
    return m_cache->timeout_fallback(m_window);
}

PendingElementList start_context_enumeration(FlowContext& flow, WindowId window)
{
    return start_context_enumeration(ContextGate { flow.tracking.context_cache, SystemClock::instance(), {} },
                                     window);
}

std::optional<std::vector<ScreenElement>> gate_context_enumeration(ContextGate const& gate, WindowId window)
{
    return start_context_enumeration(gate, window).wait();
}

std::optional<std::vector<ScreenElement>> gate_context_enumeration(FlowContext& flow, WindowId window)
{
    return start_context_enumeration(flow, window).wait();
}

} // namespace korivane
