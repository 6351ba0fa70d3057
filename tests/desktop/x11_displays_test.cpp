#include <gtest/gtest.h>

#include "desktop/monitors.h"
#include "platform/linux/linux_displays.h"
#include "support/desktop_printers.h"
#include "x11_test_support.h"

namespace korivane {
namespace {

using testing::run_command;

// The test desktop's monitors (scripts/with-desktop): two side by side on one 3200x1080 screen.
constexpr Rect LEFT { 0, 0, 1920, 1080 };
constexpr Rect RIGHT { 1920, 56, 1280, 1024 };

TEST(X11Displays, MonitorsComeFromRandr)
{
    LinuxDisplays displays;
    EXPECT_EQ(list_monitor_rects(displays), (std::vector<Rect> { LEFT, RIGHT }));

    // These monitors have no output and so no EDID: the RandR names stand for them.
    EXPECT_EQ(list_displays(displays),
              (std::vector<DisplayInfo> { { 0, true, 0, 0, 1920, 1080, 1, "LEFT" },
                                          { 1, false, 1920, 56, 1280, 1024, 2, "RIGHT" } }));
    EXPECT_EQ(monitors_union_for_rect(displays, { 1900, 500, 40, 40 }), (Rect { 0, 0, 3200, 1080 }));
}

TEST(X11Displays, WorkAreaComesFromTheWindowManager)
{
    LinuxDisplays displays;
    auto const area = displays.work_area();
    ASSERT_TRUE(area.has_value());
    // No panels on the test desktop: the work area is the whole screen.
    EXPECT_EQ(*area, (Rect { 0, 0, 3200, 1080 }));
    EXPECT_EQ(monitor_work_area(RIGHT, area), RIGHT);
}

TEST(X11Displays, ScaleFollowsXftDpi)
{
    LinuxDisplays displays;
    EXPECT_FLOAT_EQ(monitor_scale_at(displays, { 100, 100, 10, 10 }), 1.0f);

    ASSERT_EQ(run_command({ "sh", "-c", "echo 'Xft.dpi: 144' | xrdb -merge" }).status, 0);
    EXPECT_FLOAT_EQ(monitor_scale_at(displays, { 100, 100, 10, 10 }), 1.5f);
    EXPECT_FLOAT_EQ(monitor_scale_at(displays, { 2500, 500, 10, 10 }), 1.5f);
    ASSERT_EQ(run_command({ "xrdb", "-remove" }).status, 0);
    EXPECT_FLOAT_EQ(monitor_scale_at(displays, { 100, 100, 10, 10 }), 1.0f);
}

} // namespace
} // namespace korivane
