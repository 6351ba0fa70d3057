/*
 * Exercises the gate that requests a window's element list under a time limit, together with the
 * cache behind it. The read runs as a separate job; when time runs out the caller goes on with an
 * older list or none, while the job finishes and banks its result. Reads move a manual clock
 * themselves and semaphores hand control between test and job, so no test sits out a real time
 * limit. Unless it wants to meet the in-flight mark, a test has to take done for a finished job
 * before its next request. Failed reads also close a per-window gate that skips requests and lets
 * probes through.
 */
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "guide/context_gate.h"
#include "locator/context_walk_gate.h"
#include "locator/element_enumeration.h"
#include "platform/fake/fake_platform.h"
#include "stepped_jobs.h"
#include "support/forwarding_a11y.h"
#include "support/window_facts.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// Each test has windows of its own: the in-flight marks and the slow gate live for the process.
constexpr std::uint32_t PID = 300;

// Role and rectangle are the same for all elements made here, so two lists can differ only in
// length, id, name and state.
ScreenElement element(std::uint32_t id, std::string name, std::optional<std::string> state = std::nullopt)
{
    ScreenElement e;
    e.id = id;
    e.role = "Button";
    e.name = std::move(name);
    e.rect = Rect { 10, 10, 50, 20 };
    e.state = std::move(state);
    return e;
}

// A window of the fake desktop, a cache over it whose reads are stepped by the clock, and the gate.
class ContextGateTest : public ::testing::Test {
protected:
    void add_window(WindowId window)
    {
        platform.fake_desktop().add_window(testing::app_window(window, PID, "Editor"));
    }

    std::optional<std::vector<ScreenElement>> request(WindowId window)
    {
        return gate_context_enumeration(gate, window);
    }

    // Declaration order matters: the cache is built from the platform, clicks and clock, and the
    // gate from the cache, clock and jobs, so those have to be constructed first.
    ManualClock clock;
    FakePlatform platform;
    LastClickState clicks { clock };
    test::SteppedJobs jobs;
    Result<std::vector<ScreenElement>> read_result = std::vector<ScreenElement> {};
    int reads = 0;

    // The cells are the same on each call, so a change in the picture cannot be what causes a new
    // read. A read counts itself before it enters the stepped job, so one that is still held
    // already shows in reads.
    ContextCache cache { ContextCache::Ports { *platform.windows, clicks, clock,
                                               [](WindowId) { return std::optional(ScreenCells(1024, 100)); },
                                               [this](WindowId) -> Result<std::vector<ScreenElement>> {
                                                   ++reads;
                                                   jobs.enter(clock);
                                                   return read_result;
                                               },
                                               [] { return WindowId { 0 }; } } };
    ContextGate gate { cache, clock, jobs.runner() };
};

TEST_F(ContextGateTest, WaitsFourSecondsThenServesTheFallbackAndBanksLater)
{
    constexpr WindowId WINDOW = 0x35001;
    add_window(WINDOW);
    std::vector<ScreenElement> const first { element(1, "Bold", "ON"), element(2, "Italic", "OFF") };
    std::vector<ScreenElement> const second { element(1, "Bold"), element(2, "Italic"),
                                              element(3, "Underline") };

    // 3900 ms is under the 4000 ms limit, so the caller gets the fresh list with its states.
    jobs.takes = 3900ms;
    read_result = first;
    EXPECT_EQ(request(WINDOW), first);
    // Waits until the job has ended, so the next request cannot run into this read's in-flight
    // mark.
    jobs.done.acquire();

    // A click in the application keeps the banked list from being served as it is.
    clicks.set_click_watch(PID);
    // Puts the click 1 ms after the first read, so that it is later than the banked list.
    clock.advance(1ms);
    clicks.count_click(PID, Point { 20, 20 });

    // This is 100 ms over the limit. The hold set below also keeps the read unfinished, which
    // opens the stretch between giving up and banking for the checks that follow.
    jobs.takes = 4100ms;
    read_result = second;
    jobs.hold = true;
    {
        log::CaptureScope logs;
        auto const fallback = request(WINDOW);
        ASSERT_TRUE(fallback);
        // Two elements mean the first list, not the three-element one still being read. Its states
        // are dropped: Bold was ON when banked and has none here.
        ASSERT_EQ(fallback->size(), 2u);
        EXPECT_EQ((*fallback)[0].state, std::nullopt);
        EXPECT_TRUE(logs.contains(
            "[context] skipped: enumeration exceeded 4000 ms wall-clock, abandoning (still finishing in the "
            "background, will bank its result) | " +
            cache.reader_thread_tag(WINDOW)));
    }
    // Giving up on the wait does not clear the mark; it stays until the job itself ends.
    EXPECT_TRUE(context_walk_in_flight(WINDOW));
    {
        // The abandoned read still runs: a second request does not queue another behind it.
        log::CaptureScope logs;
        // Unlike the request that timed out, this one gets no fallback list.
        EXPECT_EQ(request(WINDOW), std::nullopt);
        EXPECT_EQ(reads, 2);
        EXPECT_TRUE(logs.contains("[context] skipped: a previous enumeration is still running — starting "
                                  "another would queue behind it and make both slower | " +
                                  cache.reader_thread_tag(WINDOW)));
    }
    // Lets the held read finish. Only after done is taken may the test expect the mark to be
    // cleared and the late list to be in the cache.
    jobs.release.release();
    jobs.done.acquire();
    EXPECT_FALSE(context_walk_in_flight(WINDOW));
    auto const banked = cache.get(WINDOW);
    ASSERT_TRUE(banked);
    EXPECT_EQ(*banked->elements, second);
}

TEST_F(ContextGateTest, SlowWindowIsSkippedThenProbedAtDoublingIntervals)
{
    constexpr WindowId WINDOW = 0x35002;
    add_window(WINDOW);
    // Two failed reads in a row are enough to close the gate for this window.
    read_result = fail("zero elements");
    std::vector<std::string> outcomes;
    // The sum is 190 requests: two reads, 3 skips and a probe, then runs of 7, 15, 31, 63 and 63
    // skips that each end in a probe. The interval doubles from 4 up to 64 and stays there.
    for (int i = 0; i < 2 + 3 + 1 + 7 + 1 + 15 + 1 + 31 + 1 + 63 + 1 + 63 + 1; ++i) {
        log::CaptureScope logs;
        int const reads_before = reads;
        EXPECT_EQ(request(WINDOW), std::nullopt);
        // A skipped request starts no job, so waiting on done for it would block for good.
        if (reads > reads_before)
            jobs.done.acquire();
        auto const texts = logs.texts();
        // A probe raises the read count too, so its log text has to override the plain read. A
        // skip is replaced by the number in its countdown.
        std::string outcome = reads > reads_before ? "read" : "skip";
        for (auto const& text : texts) {
            if (text == "[context] gated window — letting one probe through to test recovery")
                outcome = "probe";
            // The searched text is 14 characters long, so the number starts at at + 14 and runs to
            // the next space.
            if (auto at = text.find("next probe in "); at != std::string::npos)
                outcome = text.substr(at + 14, text.find(' ', at + 14) - at - 14);
        }
        outcomes.push_back(outcome);
    }
    std::vector<std::string> expected { "read", "read", "3", "2", "1", "probe" };
    for (int interval : { 8, 16, 32, 64, 64 }) {
        // An interval includes its probe: 8 gives the countdown 7 to 1 and then the probe.
        for (int n = interval - 1; n >= 1; --n)
            expected.push_back(std::to_string(n));
        expected.push_back("probe");
    }
    EXPECT_EQ(outcomes, expected);

    // One read that yields a list lifts the gate.
    read_result = std::vector<ScreenElement> { element(1, "OK") };
    // The last failed probe left the interval at 64, so 63 requests are skipped and the 64th is
    // the probe that succeeds. The loop bound allows exactly that many.
    bool listed = false;
    for (int i = 0; i < 64 && !listed; ++i) {
        int const reads_before = reads;
        listed = request(WINDOW).has_value();
        if (reads > reads_before)
            jobs.done.acquire();
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(slow_window_gate_check(WINDOW), GateVerdict { GateNotGated {} });
}

// A hung application: every bulk query lasts the port's whole limit and then fails.
class HangingA11y final : public testing::ForwardingA11y {
public:
    HangingA11y(FakeA11y& inner, ManualClock& clock, std::binary_semaphore& entered)
        : ForwardingA11y(inner), m_clock(clock), m_entered(entered)
    {}

    int bulk_queries = 0;

    Result<Found> find_all(A11yElement const&, A11yQuery const&) override
    {
        ++bulk_queries;
        // The limit passes on the manual clock before the semaphore is released, so when the
        // runner returns to the gate the time has already gone.
        m_clock.advance(ENUMERATION_TIME_LIMIT);
        m_entered.release();
        return fail("accessibility request timed out");
    }

private:
    ManualClock& m_clock;
    std::binary_semaphore& m_entered;
};

TEST(ContextGateHang, AReadStoppedAtThePortsLimitClearsItsFlag)
{
    constexpr WindowId WINDOW = 0x35003;
    ManualClock clock;
    FakePlatform platform;
    platform.fake_desktop().add_window(testing::app_window(WINDOW, PID, "Editor", { 0, 0, 1000, 800 }));
    platform.fake_a11y().add_window(WINDOW, FakeA11y::control("Window", "Editor", { 0, 0, 999, 799 }));
    // A second root (an open menu): a hung application would cost a second limit.
    platform.fake_a11y().add_transient(WINDOW, FakeA11y::control("Menu", "File", { 0, 20, 199, 319 }));
    // Starts at zero, so the runner blocks until the job has reached its first bulk query.
    std::binary_semaphore entered { 0 };
    std::counting_semaphore<> done { 0 };
    HangingA11y hanging(platform.fake_a11y(), clock, entered);
    LastClickState clicks { clock };
    ContextCache cache { ContextCache::Ports {
        *platform.windows, clicks, clock, [](WindowId) { return std::optional(ScreenCells(1024, 100)); },
        [&](WindowId window) {
            // Here the cache reads through the real bulk walk over the hanging port, so the walk's
            // own stopping rule is tested along with the gate.
            return a11y_bulk_walk(A11yDesktop { *platform.windows, hanging }, window, clock);
        },
        [] { return WindowId { 0 }; } } };
    ContextGate gate { cache, clock, [&](TaskFunction job) {
                          // The detached thread uses locals of this test by reference. Taking done
                          // once per request makes sure the job has returned before they go out of
                          // scope.
                          std::thread([&done, job = std::move(job)]() mutable {
                              job();
                              done.release();
                          }).detach();
                          entered.acquire();
                          return true;
                      } };

    // The second round shows that a new read can start: with the mark left set, the request would
    // be refused and no second query would be counted.
    for (int request = 1; request <= 2; ++request) {
        EXPECT_EQ(gate_context_enumeration(gate, WINDOW), std::nullopt) << request;
        done.acquire();
        EXPECT_FALSE(context_walk_in_flight(WINDOW)) << request;
        // The whole enumeration stops asking once one limit has gone.
        EXPECT_EQ(hanging.bulk_queries, request) << request;
    }
}

} // namespace
} // namespace korivane
