/*
 * Checks the building blocks for work across threads: Deadline, Channel, OneShot and the task
 * pools. Where a deadline has to pass, a ManualClock is moved by hand so that nobody waits; where
 * one thread really waits for another, the real clock is used with a generous limit. Latches and
 * channels force the order of events, so the tests need no sleeps.
 */
#include <latch>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/log_capture.h"
#include "util/runtime.h"

using namespace korivane;
using namespace std::chrono_literals;

namespace {

// A safety net against a hang in a broken build; no test depends on how long anything takes.
Deadline generous()
{
    return Deadline(SystemClock::instance(), 10min);
}

} // namespace

// The deadline counts as expired at exactly 5 s (2 + 3), and the remaining time stops at zero:
// after 6 s it is 0 and not -1.
TEST(Deadline, FollowsItsClock)
{
    ManualClock clock;
    Deadline const deadline(clock, 5s);
    EXPECT_FALSE(deadline.expired());
    EXPECT_EQ(deadline.remaining(), 5s);
    clock.advance(2s);
    EXPECT_EQ(deadline.remaining(), 3s);
    clock.advance(3s);
    EXPECT_TRUE(deadline.expired());
    EXPECT_EQ(deadline.remaining(), 0s);
    clock.advance(1s);
    EXPECT_EQ(deadline.remaining(), 0s);
}

TEST(Channel, ManyProducersOneReceiverNothingLost)
{
    Channel<int> channel;
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 1000;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            // Producer p sends the numbers from p * 1000 to p * 1000 + 999, so over all producers
            // each number from 0 to 3999 occurs once.
            for (int i = 0; i < EACH; ++i)
                channel.send(p * EACH + i);
        });
    // The receive loop below ends only when the channel is closed, and a closed channel refuses
    // values, so closing has to wait until the producers are done. It needs its own thread because
    // this one is receiving.
    std::thread closer([&] {
        for (auto& producer : producers)
            producer.join();
        channel.close();
    });

    std::vector<int> received;
    while (auto value = channel.recv())
        received.push_back(*value);
    closer.join();

    ASSERT_EQ(received.size(), std::size_t(PRODUCERS * EACH));
    // Values of different producers arrive interleaved in no fixed order. Sorted, they must equal
    // 0 to 3999, which shows up lost and doubled values alike.
    std::sort(received.begin(), received.end());
    std::vector<int> expected(PRODUCERS * EACH);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(received, expected);
}

// Closing refuses new values but keeps those already queued: "b" still arrives after close, and
// only then do the receiving calls report the end. try_recv tells "empty for now" from "closed for
// good".
TEST(Channel, TryRecvAndCloseDrainBeforeReportingClosed)
{
    Channel<std::string> channel;
    EXPECT_EQ(channel.try_recv(), std::unexpected(RecvError::empty));
    EXPECT_TRUE(channel.send("a"));
    EXPECT_TRUE(channel.send("b"));
    EXPECT_EQ(channel.size(), 2u);
    EXPECT_EQ(channel.try_recv(), "a");
    channel.close();
    EXPECT_TRUE(channel.is_closed());
    EXPECT_FALSE(channel.send("c"));
    EXPECT_EQ(channel.recv(), "b");
    EXPECT_EQ(channel.recv(), std::nullopt);
    EXPECT_EQ(channel.try_recv(), std::unexpected(RecvError::closed));
    EXPECT_EQ(channel.recv_until(generous()), std::unexpected(RecvError::closed));
}

TEST(Channel, RecvWithDeadline)
{
    ManualClock clock;
    Channel<int> channel;
    Deadline const deadline(clock, 30s);
    // The deadline has passed before the call, so the timeout comes without any real waiting.
    clock.advance(30s);
    EXPECT_EQ(channel.recv_until(deadline), std::unexpected(RecvError::timeout));

    // A value that is already there is taken even after the deadline.
    channel.send(7);
    EXPECT_EQ(channel.recv_until(deadline), 7);

    // A value sent while the receiver waits wakes it.
    std::thread sender([&] { channel.send(8); });
    // The value may be sent before or after the wait begins, and both must give 8. The real clock
    // is used because nothing would move a manual one during the wait.
    EXPECT_EQ(channel.recv_until(generous()), 8);
    sender.join();
}

TEST(OneShot, CompletesExactlyOnce)
{
    {
        auto [sender, receiver] = OneShot<std::string>::make();
        EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::empty));
        EXPECT_TRUE(sender.is_receiver_alive());
        EXPECT_TRUE(sender.send("done"));
        EXPECT_FALSE(sender.send("again"));
        EXPECT_EQ(receiver.wait(), "done");
        EXPECT_EQ(receiver.wait(), std::unexpected(RecvError::closed)); // the value is taken once
    }
    {
        // A sender that goes away unsent completes the reply as closed.
        auto [sender, receiver] = OneShot<int>::make();
        {
            // The inner block destroys the moved sender at its end, while the receiver lives on.
            auto gone = std::move(sender);
        }
        EXPECT_EQ(receiver.wait_until(generous()), std::unexpected(RecvError::closed));
    }
    {
        // The sender can tell that nobody waits any more.
        auto [sender, receiver] = OneShot<int>::make();
        {
            auto gone = std::move(receiver);
        }
        EXPECT_FALSE(sender.is_receiver_alive());
        EXPECT_FALSE(sender.send(1));
    }
    {
        ManualClock clock;
        auto [sender, receiver] = OneShot<int>::make();
        Deadline const deadline(clock, 4s);
        clock.advance(4s);
        EXPECT_EQ(receiver.wait_until(deadline), std::unexpected(RecvError::timeout));
        // A timeout does not use up the reply: the value can still be sent, and it is then
        // received although the deadline has passed.
        EXPECT_TRUE(sender.send(3));
        EXPECT_EQ(receiver.wait_until(deadline), 3);
    }
}

TEST(OneShot, ReplyFromAnotherThread)
{
    auto [sender, receiver] = OneShot<int>::make();
    // The task owns the sender, so the sender lives until the task has run, whatever this thread
    // does meanwhile.
    spawn_task([sender = std::move(sender)]() mutable { sender.send(42); });
    EXPECT_EQ(receiver.wait_until(generous()), 42);
}

TEST(TaskPool, GrowsWhileEveryWorkerIsBusy)
{
    // Each task waits until all of them run at once, which only a growing pool allows.
    constexpr int TASKS = 16;
    // Opens only when 16 tasks have arrived, each of them holding a worker; with fewer threads
    // than that none would get past it.
    std::latch all_running(TASKS);
    Channel<int> finished;
    for (int i = 0; i < TASKS; ++i)
        spawn_task([&, i] {
            all_running.arrive_and_wait();
            finished.send(i);
        });
    int sum = 0;
    for (int i = 0; i < TASKS; ++i) {
        auto const value = finished.recv_until(generous());
        ASSERT_TRUE(value);
        sum += *value;
    }
    // Each task sends its own number, so the sum is 0 + 1 + ... + 15 = 120.
    EXPECT_EQ(sum, TASKS * (TASKS - 1) / 2);
}

TEST(TaskPool, RunBlockingDeliversResultsAndExceptions)
{
    auto answer = run_blocking([] { return std::string("captured"); });
    EXPECT_EQ(answer.get(), "captured");

    // The exception is kept with the result and thrown again by get, on the thread that asks.
    auto failing = run_blocking([]() -> int { throw std::runtime_error("no display"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    // A unique_ptr cannot be copied, so this compiles only if the task is moved all the way to the
    // worker.
    auto moved = run_blocking([owned = std::make_unique<int>(5)] { return *owned * 2; });
    EXPECT_EQ(moved.get(), 10);
}

TEST(TaskPool, KeepsToItsThreadLimit)
{
    ThreadPool pool("test-limit", 2);
    Channel<int> started;
    Channel<int> finished;
    std::latch release(1);
    for (int i = 0; i < 3; ++i)
        pool.post([&, i] {
            started.send(i);
            release.wait();
            finished.send(i);
        });
    EXPECT_EQ(pool.thread_count(), 2u);
    // Two run, the third waits in the queue until a worker is free.
    ASSERT_TRUE(started.recv_until(generous()));
    ASSERT_TRUE(started.recv_until(generous()));
    // Both workers are held by the latch, so the third task cannot have started, however the
    // threads are scheduled.
    EXPECT_EQ(started.try_recv(), std::unexpected(RecvError::empty));
    release.count_down();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(finished.recv_until(generous()));
}

TEST(TaskPool, ThrowingTaskIsLoggedAndThePoolCarriesOn)
{
    log::CaptureScope capture;
    // With a single thread the second task starts only after the first has thrown, and it runs
    // only if the pool survives that.
    ThreadPool pool("test-throw", 1);
    Channel<int> after;
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([&] { after.send(1); });
    EXPECT_EQ(after.recv_until(generous()), 1);
    EXPECT_TRUE(capture.contains(log::Level::error, "[runtime] a task on test-throw failed: boom"));
}

TEST(TaskPool, DestroyedWhileATaskRunsDropsQueuedWorkAndLetsTheRunningTaskFinish)
{
    // Declared outside the block of the pool, like the latch, because the running task still uses
    // both after the pool is gone.
    Channel<std::string> events;
    std::latch release(1);
    auto [queued_sender, queued_receiver] = OneShot<int>::make();
    {
        ThreadPool pool("test-stop", 1);
        pool.post([&] {
            events.send("running");
            release.wait();
            events.send("finished");
        });
        // Makes sure that the only worker is taken before the next task is posted.
        ASSERT_EQ(events.recv_until(generous()), "running");
        // Queued behind the running task, so it never starts: dropping it completes its reply.
        pool.post([sender = std::move(queued_sender)]() mutable { sender.send(1); });
    }
    // This point is reached while the running task is still held, since the latch opens only
    // below: the destructor of the pool must not wait for that task.
    EXPECT_EQ(queued_receiver.wait_until(generous()), std::unexpected(RecvError::closed));
    release.count_down();
    EXPECT_EQ(events.recv_until(generous()), "finished");
}

TEST(TaskPool, ProcessExitsCleanlyWhileTasksRun)
{
    // In this style the child process runs the test program afresh instead of continuing a fork of
    // a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto const never = std::make_shared<std::latch>(1);
            std::latch both_running(3);
            spawn_task([never, &both_running] {
                // The latch counts three arrivals, two tasks and the main thread, so the exit
                // begins only when both tasks are running.
                both_running.count_down();
                // Nobody counts this latch down, so the task never ends and an exit that waited
                // for the workers would hang.
                never->wait();
            });
            auto blocked = run_blocking([never, &both_running] {
                both_running.count_down();
                never->wait();
            });
            both_running.arrive_and_wait();
            spawn_task([] {}); // may still be queued at exit
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
