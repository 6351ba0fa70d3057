#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "util/stall_watch.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds LIMIT { 1000 };

// A bound on every real wait of these tests, which never sleep.
Deadline generous()
{
    return Deadline(SystemClock::instance(), 20s);
}

// Work that keeps making progress is waited for however long it takes in all: the limit counts
// from its last step, not from its start.
TEST(StallWatch, WorkThatKeepsProgressingIsNeverCutOff)
{
    static ManualClock clock;
    Channel<int> go;
    Channel<int> stepped;
    auto result = std::async(std::launch::async, [&] {
        return run_unless_stalled<int>(clock, LIMIT, [&](StallWatch& watch) {
            for (int i = 0; i < 5; ++i) {
                if (!go.recv_until(generous()))
                    return -1;
                watch.tick();
                stepped.send(i);
            }
            return 42;
        });
    });
    for (int i = 0; i < 5; ++i) {
        clock.advance(LIMIT * 3 / 4);
        go.send(i);
        ASSERT_TRUE(stepped.recv_until(generous()));
    }
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    auto const outcome = result.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, 42);
}

// Work that makes no progress for the limit is given up at once, and learns so when it returns:
// it cannot finish any more, so its late result is never taken.
TEST(StallWatch, WorkWithoutProgressIsGivenUpAndCannotFinishLater)
{
    static ManualClock clock;
    std::promise<void> returns;
    std::promise<bool> finished_late;
    auto result = std::async(std::launch::async, [&] {
        return run_unless_stalled<int>(clock, LIMIT, [&, hung = returns.get_future()](StallWatch& watch) {
            hung.wait_until(std::chrono::steady_clock::now() + 20s);
            finished_late.set_value(watch.finish());
            return 42;
        });
    });
    for (int i = 0; i < 200 && result.wait_for(50ms) != std::future_status::ready; ++i)
        clock.advance(LIMIT);
    bool const ended = result.wait_for(0s) == std::future_status::ready;
    returns.set_value();
    auto late = finished_late.get_future();
    ASSERT_EQ(late.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(ended) << "the work was never given up";
    auto const outcome = result.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), WatchedEnd::stalled);
    EXPECT_FALSE(late.get());
}

} // namespace
} // namespace korivane
