#pragma once

#include <chrono>
#include <functional>
#include <semaphore>
#include <thread>

#include "util/clock.h"
#include "util/runtime.h"

namespace korivane::test {

// Background reads whose duration is told by a hand-driven clock. Each job runs on a thread of its
// own; the code under test starts waiting for it only once the read has moved the clock by its
// duration (`enter`), so whether a budget ran out is decided by the clock alone. A held read waits
// for `release`; `done` counts finished jobs.
struct SteppedJobs {
    std::chrono::milliseconds takes { 0 };
    bool hold = false;
    std::binary_semaphore entered { 0 };
    std::binary_semaphore release { 0 };
    std::counting_semaphore<> done { 0 };

    std::function<bool(TaskFunction)> runner()
    {
        return [this](TaskFunction job) {
            std::thread([this, job = std::move(job)]() mutable {
                job();
                done.release();
            }).detach();
            entered.acquire();
            return true;
        };
    }

    // The read's side: called from inside the job.
    void enter(ManualClock& clock)
    {
        clock.advance(takes);
        entered.release();
        if (hold)
            release.acquire();
    }
};

} // namespace korivane::test
