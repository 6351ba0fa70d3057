#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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

// A hand-driven clock that counts how often it is read, so that a test can wait until a waiter has
// looked at the time again instead of sleeping.
class CountedClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return m_clock.unix_seconds(); }
    std::int64_t unix_ms() const override { return m_clock.unix_ms(); }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        ++m_reads;
        return m_clock.steady_now();
    }
    void advance(std::chrono::milliseconds by) { m_clock.advance(by); }

    // Until the time has been read `count` more times (at most 20 s); false at once when the reader
    // is done (`done()` holds).
    template<class Done>
    bool read_again(std::size_t count, Done done) const
    {
        auto const target = m_reads.load() + count;
        auto const limit = std::chrono::steady_clock::now() + 20s;
        while (m_reads.load() < target) {
            if (done() || std::chrono::steady_clock::now() >= limit)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    ManualClock m_clock;
    mutable std::atomic<std::size_t> m_reads { 0 };
};

// One round of a waiter reads the time about six times; this many reads hold at least one whole
// round, its look at the limit included.
constexpr std::size_t A_WHOLE_ROUND = 16;

// Work that keeps making progress is waited for however long it takes in all: the limit counts
// from its last step, not from its start.
TEST(StallWatch, WorkThatKeepsProgressingIsNeverCutOff)
{
    static CountedClock clock;
    // Shared with the work, which a failing test leaves behind; closed when the test ends, which
    // ends the work too.
    auto go = std::make_shared<Channel<int>>();
    auto stepped = std::make_shared<Channel<int>>();
    std::shared_ptr<void> const close_on_exit(nullptr, [go](void*) { go->close(); });
    auto result = std::async(std::launch::async, [go, stepped] {
        return run_unless_stalled<int>(clock, LIMIT, [go, stepped](StallWatch& watch) {
            for (int i = 0; i < 5; ++i) {
                if (!go->recv_until(generous()))
                    return -1;
                watch.tick();
                stepped->send(i);
            }
            // Returns only once told to, so that the waiter keeps looking at the clock meanwhile.
            return go->recv_until(generous()) ? 42 : -1;
        });
    });
    for (int i = 0; i < 5; ++i) {
        clock.advance(LIMIT * 3 / 4);
        go->send(i);
        ASSERT_TRUE(stepped->recv_until(generous()));
        // The waiter looks at the clock, which has passed the limit since the work started.
        ASSERT_TRUE(clock.read_again(A_WHOLE_ROUND, [&] {
            return result.wait_for(0s) == std::future_status::ready;
        })) << "given up while it kept making progress";
    }
    go->send(5);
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
