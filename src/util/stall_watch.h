#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <utility>

#include "util/clock.h"
#include "util/runtime.h"

// Work that may block in a call that never returns (a file on a share whose server went away),
// watched by a waiter that gives up on it once it has made no progress for a while. A thread stuck
// in the kernel cannot be stopped, so the work runs on a thread of its own and is left behind; it
// learns that it was given up when it returns, and undoes what it did then.
namespace korivane {

// Shared by the work and its waiter. Safe from any thread. The clock must outlive the work, which
// may be left behind for as long as the call it hangs in does not return.
class StallWatch {
public:
    explicit StallWatch(Clock const& clock) : m_clock(clock), m_last_progress(ticks_now()) {}

    // The work, after each step that completed: the waiter's patience starts again.
    void tick() { m_last_progress.store(ticks_now()); }
    std::chrono::steady_clock::time_point last_progress() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_last_progress.load()));
    }

    // The work, between steps: once true, nobody takes its result any more.
    bool abandoned() const { return m_phase.load() == Phase::abandoned; }
    // The work, before it keeps what it did: false when the waiter gave up first, and the work must
    // then undo. Exactly one of finish() and abandon() succeeds.
    bool finish() { return settle(Phase::finished); }
    // The waiter, once it stops waiting: false when the work finished first.
    bool abandon() { return settle(Phase::abandoned); }

private:
    enum class Phase { running, finished, abandoned };

    std::chrono::steady_clock::rep ticks_now() const
    {
        return m_clock.steady_now().time_since_epoch().count();
    }
    bool settle(Phase to)
    {
        auto expected = Phase::running;
        return m_phase.compare_exchange_strong(expected, to);
    }

    Clock const& m_clock;
    std::atomic<std::chrono::steady_clock::rep> m_last_progress;
    std::atomic<Phase> m_phase { Phase::running };
};

// Waits for the reply until it completes or, measured on `clock`, `limit` has passed since
// `last_progress()`. The real wait is cut into short slices, so that a limit on a hand-driven clock
// is seen soon after the clock passes it. RecvError::timeout once the limit passed.
template<typename T, typename LastProgress>
std::expected<T, RecvError> wait_while_progressing(typename OneShot<T>::Receiver& reply, Clock const& clock,
                                                   std::chrono::milliseconds limit,
                                                   LastProgress last_progress)
{
    constexpr std::chrono::milliseconds SLICE { 100 };
    while (true) {
        auto const left = last_progress() + limit - clock.steady_now();
        auto const slice =
            std::clamp<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(0), SLICE);
        auto got = reply.wait_until(Deadline(clock, slice));
        if (got || got.error() == RecvError::closed)
            return got;
        if (clock.steady_now() >= last_progress() + limit)
            return std::unexpected(RecvError::timeout);
    }
}

enum class WatchedEnd {
    stalled, // no progress within the limit: the work was given up
    lost,    // the work ended without a result (the pool dropped it at exit, or it threw)
};

// Runs `work` (called with the watch, returning a T) on the task pool and waits for its result
// while it makes progress (the clock must outlive the work, see StallWatch). Once it has made none for
// `limit` on `clock`, it is given up: the answer is WatchedEnd::stalled at once, and whatever the work
// returns later is dropped.
template<typename T, typename Work>
std::expected<T, WatchedEnd> run_unless_stalled(Clock const& clock, std::chrono::milliseconds limit,
                                                Work work)
{
    auto watch = std::make_shared<StallWatch>(clock);
    auto [sender, receiver] = OneShot<T>::make();
    spawn_task(
        [watch, work = std::move(work), sender = std::move(sender)]() mutable { sender.send(work(*watch)); });
    while (true) {
        auto got = wait_while_progressing<T>(receiver, clock, limit, [&] { return watch->last_progress(); });
        if (got)
            return std::move(*got);
        if (got.error() == RecvError::closed)
            return std::unexpected(WatchedEnd::lost);
        if (watch->abandon())
            return std::unexpected(WatchedEnd::stalled);
        // It finished just now: its result is on its way.
    }
}

} // namespace korivane
