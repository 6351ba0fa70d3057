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

TEST(PageLoadWatch, CrashesFailuresAndSilenceShareTheReloads)
{
    PageLoadWatch watch;
    watch.load_started();
    EXPECT_EQ(watch.process_ended(), Step::reload);
    auto const load = watch.load_started();
    EXPECT_EQ(watch.deadline_passed(load), Step::reload);
    watch.load_started();
    EXPECT_EQ(watch.load_failed(), Step::give_up);
    EXPECT_EQ(watch.load_failed(), Step::nothing) << "the give-up is reported once";
}

TEST(PageLoadWatch, PageThatCameAliveEarnsItsReloadsBack)
{
    PageLoadWatch watch;
    for (int crash = 0; crash < 5; ++crash) {
        watch.load_started();
        watch.alive();
        EXPECT_EQ(watch.process_ended(), Step::reload) << "crash " << crash;
        EXPECT_FALSE(watch.is_alive());
    }
    // Given up on, then alive after all (a late first message): later trouble is recovered again.
    PageLoadWatch lost;
    for (int load = 0; load < 3; ++load) {
        lost.load_started();
        (void)lost.process_ended();
    }
    ASSERT_TRUE(lost.gave_up());
    lost.alive();
    EXPECT_EQ(lost.process_ended(), Step::reload);
}

} // namespace
} // namespace korivane
