#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page_load_watch.h"

namespace korivane {
namespace {

using Step = PageLoadWatch::Step;

TEST(PageLoadWatch, SilentLoadIsReloadedTwiceThenGivenUpOnce)
{
    PageLoadWatch watch;
    auto load = watch.load_started();
    EXPECT_EQ(watch.deadline_passed(load), Step::reload);
    load = watch.load_started();
    EXPECT_EQ(watch.deadline_passed(load), Step::reload);
    load = watch.load_started();
    EXPECT_EQ(watch.deadline_passed(load), Step::give_up);
    EXPECT_TRUE(watch.gave_up());
    // Nothing is said twice about a page given up on, whatever else happens to it.
    EXPECT_EQ(watch.process_ended(), Step::nothing);
    EXPECT_EQ(watch.deadline_passed(load), Step::nothing);
}

TEST(PageLoadWatch, ProgressAndLifeDisarmEarlierDeadlines)
{
    PageLoadWatch watch;
    auto const asked = watch.load_started();
    auto const committed = watch.progressed();
    EXPECT_EQ(watch.deadline_passed(asked), Step::nothing) << "a load that moved on is not silent";
    watch.alive();
    EXPECT_EQ(watch.deadline_passed(committed), Step::nothing) << "a page that spoke is not silent";
    EXPECT_EQ(watch.reloads(), 0);
}

TEST(PageLoadWatch, FailuresAndSilenceShareTheReloadsAndCrashesUseNone)
{
    PageLoadWatch watch;
    watch.load_started();
    EXPECT_EQ(watch.process_ended(), Step::reload);
    auto const load = watch.load_started();
    EXPECT_EQ(watch.deadline_passed(load), Step::reload);
    watch.load_started();
    EXPECT_EQ(watch.process_ended(), Step::reload);
    EXPECT_EQ(watch.load_failed(), Step::reload);
    watch.load_started();
    EXPECT_EQ(watch.load_failed(), Step::give_up);
    EXPECT_EQ(watch.load_failed(), Step::nothing) << "the give-up is reported once";
    EXPECT_EQ(watch.process_ended(), Step::nothing) << "a page given up on is left alone";
}

// Three kills of the web process within a second, and a process that keeps ending: the page is
// loaded again every time, at once after the first crash and then later and later, never given up.
TEST(PageLoadWatch, AProcessThatKeepsEndingIsStartedAgainLaterEachTimeAndNeverGivenUp)
{
    using std::chrono::milliseconds;
    PageLoadWatch watch;
    watch.load_started();
    watch.alive();
    std::vector<milliseconds> delays;
    for (int crash = 0; crash < 8; ++crash) {
        EXPECT_EQ(watch.process_ended(), Step::reload) << "crash " << crash;
        delays.push_back(watch.reload_delay());
        watch.load_started();
    }
    EXPECT_EQ(delays, (std::vector<milliseconds> { milliseconds(0), milliseconds(500), milliseconds(1000),
                                                   milliseconds(2000), milliseconds(4000), milliseconds(8000),
                                                   milliseconds(8000), milliseconds(8000) }));
    EXPECT_FALSE(watch.gave_up());
    // A failed load right after is tried again at once.
    EXPECT_EQ(watch.load_failed(), Step::reload);
    EXPECT_EQ(watch.reload_delay(), milliseconds(0));
    // Once the page runs again, the next crash is recovered at once.
    watch.alive();
    EXPECT_EQ(watch.process_ended(), Step::reload);
    EXPECT_EQ(watch.reload_delay(), milliseconds(0));
}

TEST(PageLoadWatch, PageThatCameAliveEarnsItsReloadsBack)
{
    PageLoadWatch watch;
    for (int crash = 0; crash < 5; ++crash) {
        watch.load_started();
        watch.alive();
        EXPECT_EQ(watch.process_ended(), Step::reload) << "crash " << crash;
        EXPECT_EQ(watch.reload_delay(), std::chrono::milliseconds(0)) << "crash " << crash;
        EXPECT_FALSE(watch.is_alive());
    }
    // Given up on, then alive after all (a late first message): later trouble is recovered again.
    PageLoadWatch lost;
    for (int load = 0; load < 3; ++load) {
        lost.load_started();
        (void)lost.load_failed();
    }
    ASSERT_TRUE(lost.gave_up());
    lost.alive();
    EXPECT_EQ(lost.process_ended(), Step::reload);
}

} // namespace
} // namespace korivane
