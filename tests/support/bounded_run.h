#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace korivane::test {

// What `run_within` found: the work's result, and whether the work had ended within the limit.
template<typename Value>
struct BoundedRun {
    Value value;
    bool in_time = false;
};

// Runs `work` on a thread of its own and waits for it at most `limit`. When it has not ended by
// then, `unblock` runs (it cuts what the work waits on, such as a held connection) before the work
// is waited for again, so that a test that finds the work still waiting fails instead of hanging.
template<typename Work>
auto run_within(std::chrono::milliseconds limit, Work work, std::function<void()> const& unblock)
    -> BoundedRun<decltype(work())>
{
    auto running = std::async(std::launch::async, std::move(work));
    bool const in_time = running.wait_for(limit) == std::future_status::ready;
    if (!in_time && unblock)
        unblock();
    return { running.get(), in_time };
}

} // namespace korivane::test
