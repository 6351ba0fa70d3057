/*
 * Checks how the keep-warm object holds an accessibility subscription for the window last sent to
 * it. Requests go in through send and are served on another thread, so the tests wait for a
 * visible effect: the held window, the fake's live subscriptions or a log line. Idle time runs on
 * a manual clock, while the thread itself works in real time.
 */
#include <thread>

#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/keepwarm.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yFixture;
using testing::app_window;
using testing::bounds;

// Waits (briefly, in real time) for the keep-warm thread to reach a state.
template<typename Ready>
bool eventually(Ready ready)
{
    // Gives up after at least two seconds; a state that is already reached returns without
    // sleeping.
    for (int i = 0; i < 2000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class KeepWarmTest : public ::testing::Test {
protected:
    KeepWarmTest()
    {
        f.platform.fake_desktop().add_window(app_window(0x2000, 7, "Other", { 0, 0, 500, 500 }));
        f.a11y().add_window(0x2000, FakeA11y::control("Window", "Other", bounds(0, 0, 500, 500)));
    }

    std::size_t subscribed_lines() const
    {
        std::size_t n = 0;
        for (auto const& text : logs.texts())
            n += text.starts_with("keepwarm: subscribed");
        return n;
    }

    log::CaptureScope logs;
    A11yFixture f;
    ManualClock clock;
    // Declared last so that it is destroyed first, while the logs, desktop and clock it uses still
    // exist.
    KeepWarm keepwarm { f.desktop(), clock, KeepWarm::Options { 120s, 5ms } };
};

TEST_F(KeepWarmTest, SameWindowTwiceKeepsOneSubscription)
{
    keepwarm.send(A11yFixture::TARGET);
    keepwarm.send(A11yFixture::TARGET);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == A11yFixture::TARGET; }));
    // The wait above can end after the first request alone; this pause lets the second be handled
    // before subscriptions are counted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.a11y().subscribed_windows(), std::vector<WindowId> { A11yFixture::TARGET });
    EXPECT_EQ(subscribed_lines(), 1u);
    EXPECT_TRUE(logs.contains(log::Level::info, "keepwarm: subscribed 0x1000"));
}

TEST_F(KeepWarmTest, AnotherWindowReplacesTheFirstWithoutIdleLine)
{
    keepwarm.send(A11yFixture::TARGET);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == A11yFixture::TARGET; }));
    keepwarm.send(0x2000);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == 0x2000; }));
    EXPECT_EQ(f.a11y().live_subscriptions(), 1u);
    EXPECT_TRUE(logs.contains("keepwarm: subscribed 0x2000"));
    // The idle line belongs to the timeout; a replaced window goes without it.
    EXPECT_FALSE(logs.contains("keepwarm: released 0x1000 (idle)"));
}

TEST_F(KeepWarmTest, ReleasedAfterTwoIdleMinutesAndSubscribedAgainLater)
{
    keepwarm.send(A11yFixture::TARGET);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == A11yFixture::TARGET; }));
    // One second short of the 120-second limit. The real pause gives the thread several 5 ms
    // rounds in which it could wrongly release.
    clock.advance(119s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(keepwarm.held_window(), A11yFixture::TARGET);
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == 0; }));
    EXPECT_TRUE(logs.contains(log::Level::info, "keepwarm: released 0x1000 (idle)"));
    EXPECT_EQ(f.a11y().live_subscriptions(), 0u);
    keepwarm.send(A11yFixture::TARGET);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == A11yFixture::TARGET; }));
    // A second line shows a new subscription was made after the release.
    EXPECT_EQ(subscribed_lines(), 2u);
}

TEST_F(KeepWarmTest, ClosedWindowLeavesNothingHeldAndThePublishedWindowUnchanged)
{
    keepwarm.send(A11yFixture::TARGET);
    ASSERT_TRUE(eventually([&] { return keepwarm.held_window() == A11yFixture::TARGET; }));
    keepwarm.send(0x9999);
    // Waits on the subscriptions because held_window keeps naming the old window even after its
    // subscription is dropped.
    ASSERT_TRUE(eventually([&] { return f.a11y().live_subscriptions() == 0; }));
    EXPECT_EQ(keepwarm.held_window(), A11yFixture::TARGET);
}

TEST_F(KeepWarmTest, RefusedSubscriptionIsLogged)
{
    // Set before sending, since the thread may subscribe at once.
    f.a11y().fail_subscribe = true;
    keepwarm.send(0x2000);
    ASSERT_TRUE(eventually([&] {
        return logs.contains(log::Level::warn, "keepwarm: subscribe 0x2000 failed: subscription refused");
    }));
    EXPECT_EQ(keepwarm.held_window(), 0u);
}

} // namespace
} // namespace korivane
