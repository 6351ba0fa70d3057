/*
 * Points on a fake element tree are classified by role, first directly and then through a check
 * with a time limit. The limited check works on another thread, and a process-wide busy state
 * makes a new check give up at once while an earlier one is still running. The later tests share
 * that state, so each has to leave it idle for the next.
 */
#include <thread>

#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/hit_test.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yFixture;
using testing::bounds;

class HitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The named controls sit inside an unnamed pane that fills the window, so a point beside
        // them still hits the pane and not empty space.
        auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
        f.add(pane, "Edit", "Search", bounds(0, 0, 200, 30));
        auto list = f.add(pane, "List", "", bounds(0, 50, 200, 200));
        f.add(list, "ListItem", "First", bounds(0, 50, 200, 20));
        auto button = f.add(pane, "Button", "Go", bounds(300, 0, 60, 30));
        f.add(button, "Image", "", bounds(310, 5, 16, 16));
        auto scroll = FakeA11y::control("ScrollBar", "", bounds(980, 0, 20, 800));
        scroll.class_name = "scroll bar";
        f.a11y().add_child(pane, scroll);
        auto status = FakeA11y::control("StatusBar", "", bounds(0, 780, 900, 20));
        status.class_name = "status bar";
        auto bar = f.a11y().add_child(pane, status);
        f.add(bar, "Text", "Ready", bounds(5, 782, 100, 16));
        f.add(pane, "Text", "Plain label", bounds(400, 400, 100, 20));
    }

    A11yFixture f;
};

TEST_F(HitTest, LeafRolesAreNamedAndLabelsAreNot)
{
    EXPECT_EQ(special_hit_test_class(f.a11y(), 990, 100), "scroll bar");
    // This point lies on the "Ready" text, which spans 5 to 105 by 782 to 798. The answer comes
    // from the status bar around it, while the plain label in the pane gives nothing.
    EXPECT_EQ(special_hit_test_class(f.a11y(), 20, 790), "status bar");
    EXPECT_EQ(special_hit_test_class(f.a11y(), 420, 410), std::nullopt);
    EXPECT_EQ(special_hit_test_class(f.a11y(), 310, 10), std::nullopt);
    EXPECT_EQ(special_hit_test_class(f.a11y(), 5000, 10), std::nullopt);
}

TEST_F(HitTest, ElementKindsAtPoints)
{
    EXPECT_EQ(element_role_at_point(f.a11y(), 10, 10),
              (HitPointKind { HitPointCategory::content, "Edit", std::nullopt }));
    EXPECT_EQ(element_role_at_point(f.a11y(), 10, 55),
              (HitPointKind { HitPointCategory::interactive, "ListItem", Rect { 0, 50, 200, 20 } }));
    // The innermost element here is the image at 310,5, but the result names the button that
    // contains it and carries the button's rectangle.
    EXPECT_EQ(element_role_at_point(f.a11y(), 312, 8),
              (HitPointKind { HitPointCategory::interactive, "Button", Rect { 300, 0, 60, 30 } }));
    EXPECT_EQ(element_role_at_point(f.a11y(), 600, 600), HitPointKind {});
    EXPECT_EQ(hit_test_role_check(f.a11y(), 10, 55, 2000ms).category, HitPointCategory::interactive);
}

// A check that has answered no longer counts as running: the next one, at once, is made, not skipped.
TEST_F(HitTest, ChecksBackToBackAreAllAnswered)
{
    log::CaptureScope logs;
    int answered = 0;
    // The busy state must be cleared before the answer reaches the caller. If it were cleared
    // afterwards, some of these immediate repeats would be skipped and the count would fall below
    // 300.
    for (int i = 0; i < 300; ++i)
        if (hit_test_role_check(f.a11y(), 10, 55, 2000ms).category == HitPointCategory::interactive)
            ++answered;
    EXPECT_EQ(answered, 300);
    EXPECT_FALSE(logs.contains(log::Level::info,
                               "[locate] role check at (10,55) skipped: an earlier one is still running"));
}

TEST_F(HitTest, HungProviderCostsTheLimitOnceAndLaterChecksSkip)
{
    log::CaptureScope logs;
    f.a11y().stall_point_queries();
    EXPECT_EQ(hit_test_role_check(f.a11y(), 10, 55, 50ms), HitPointKind {});
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "[locate] role check at (10,55) took over 50 ms; treated as unknown"));
    // The caller has its answer after 50 ms, but the stalled query still occupies the other
    // thread.
    EXPECT_TRUE(role_check_busy());
    // On a loaded machine the check's thread may reach the stalled query only after the limit.
    auto const arrival = std::chrono::steady_clock::now() + 5s;
    while (f.a11y().point_queries() == 0 && std::chrono::steady_clock::now() < arrival)
        std::this_thread::yield();
    EXPECT_EQ(hit_test_role_check(f.a11y(), 20, 60, 2000ms), HitPointKind {});
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[locate] role check at (20,60) skipped: an earlier one is still running"));
    // The count is still 1, so the second check returned without asking the provider, despite its
    // longer limit.
    EXPECT_EQ(f.a11y().point_queries(), 1u);

    // The other thread is still using the fixture's tree, so it has to be released and finished
    // before the fixture is destroyed.
    f.a11y().release_stall();
    // Waiting for idle also lets the last check run instead of being skipped, which shows that a
    // hang does not disable later checks for good.
    while (role_check_busy())
        std::this_thread::yield();
    EXPECT_EQ(hit_test_role_check(f.a11y(), 10, 55, 2000ms).control_type, "ListItem");
}

} // namespace
} // namespace korivane
