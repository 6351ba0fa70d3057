/*
 * Checks the questions asked about monitors: their rectangles, the display list, the scale at a
 * place, the area covered by the monitors a rectangle touches, and the usable work area. Most
 * tests fill a fake desktop with monitor records and query it through its displays port, while the
 * work area is computed from plain rectangles. Two monitors of different height recur through the
 * cases, so that shared edges and uneven tops are exercised.
 */
#include <array>

#include <gtest/gtest.h>

#include "desktop/monitors.h"
#include "platform/fake/fake_desktop.h"
#include "support/desktop_printers.h"

namespace korivane {
namespace {

MonitorRecord monitor(Rect rect, std::string device = "", double dpi = 96, bool primary = false,
                      std::optional<std::string> friendly = std::nullopt)
{
    return MonitorRecord { rect, primary, std::move(device), std::move(friendly), dpi };
}

// Two monitors side by side: a 1920x1080 primary and a 1280x1024 one to its right, 56 px lower.
constexpr Rect LEFT { 0, 0, 1920, 1080 };
// The right edge is 1920 + 1280 = 3200 and the bottom 56 + 1024 = 1080, level with the bottom of
// LEFT. Above y = 56 there is a strip beside LEFT that belongs to neither monitor.
constexpr Rect RIGHT { 1920, 56, 1280, 1024 };

TEST(Monitors, RectsAndDisplayListFollowTheServersOrder)
{
    FakeDesktop desk;
    // Friendly names are trimmed: the spaces around the first one go, and the one made of spaces
    // alone counts as no name. Display number 12 comes from the device name, while the other two
    // monitors take their position in the list, counted from 1.
    desk.monitors = { monitor(LEFT, "\\\\.\\DISPLAY12", 96, true, "  DELL U2720Q "),
                      monitor(RIGHT, "HDMI-1", 96), monitor({ -800, 0, 800, 600 }, "", 96, false, "   ") };

    EXPECT_EQ(list_monitor_rects(desk.displays), (std::vector<Rect> { LEFT, RIGHT, { -800, 0, 800, 600 } }));

    auto const displays = list_displays(desk.displays);
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(displays[0], (DisplayInfo { 0, true, 0, 0, 1920, 1080, 12, "DELL U2720Q" }));
    // A monitor that reports no model name has none, whatever the server calls it.
    EXPECT_EQ(displays[1], (DisplayInfo { 1, false, 1920, 56, 1280, 1024, 2, std::nullopt }));
    EXPECT_EQ(displays[2], (DisplayInfo { 2, false, -800, 0, 800, 600, 3, std::nullopt }));

    EXPECT_EQ(
        json::to_compact(displays[0]),
        R"({"index":0,"primary":true,"x":0,"y":0,"width":1920,"height":1080,"display_number":12,"name":"DELL U2720Q"})");
    // A missing name is still written, as null, so the object has the same keys for every display.
    EXPECT_EQ(
        json::to_compact(displays[2]),
        R"({"index":2,"primary":false,"x":-800,"y":0,"width":800,"height":600,"display_number":3,"name":null})");
}

TEST(Monitors, NoMonitorsGiveEmptyLists)
{
    FakeDesktop desk;
    EXPECT_TRUE(list_monitor_rects(desk.displays).empty());
    EXPECT_TRUE(list_displays(desk.displays).empty());
}

TEST(Monitors, ScaleIsDpiOver96WithinHalfToFour)
{
    // 144 / 96 gives 1.5. 480 / 96 would be 5 and is cut to 4, and 36 / 96 would be 0.375 and is
    // raised to 0.5. A DPI of 0 or an empty monitor list gives 1. The rectangle at x = 1900 starts
    // on LEFT, but its centre is at x = 1950 on RIGHT, so 192 / 96 = 2 applies.
    struct Case {
        std::vector<MonitorRecord> monitors;
        Rect at;
        float expected;
    };
    for (auto const& c : std::vector<Case> {
             { { monitor(LEFT, "", 144) }, { 10, 10, 100, 100 }, 1.5f },
             { { monitor(LEFT, "", 480) }, { 10, 10, 100, 100 }, 4.0f },
             { { monitor(LEFT, "", 36) }, { 10, 10, 100, 100 }, 0.5f },
             { { monitor(LEFT, "", 0) }, { 10, 10, 100, 100 }, 1.0f },
             { {}, { 10, 10, 100, 100 }, 1.0f },
             // The centre decides; off every monitor the nearest one does.
             { { monitor(LEFT, "", 96), monitor(RIGHT, "", 192) }, { 1900, 100, 100, 10 }, 2.0f },
             { { monitor(LEFT, "", 96), monitor(RIGHT, "", 192) }, { 3300, 2000, 10, 10 }, 2.0f },
             { { monitor(LEFT, "", 120), monitor(RIGHT, "", 192) }, { -500, 500, 10, 10 }, 1.25f } }) {
        FakeDesktop desk;
        desk.monitors = c.monitors;
        EXPECT_FLOAT_EQ(monitor_scale_at(desk.displays, c.at), c.expected) << ::testing::PrintToString(c.at);
    }
}

TEST(Monitors, UnionCoversTheMonitorsARectOverlaps)
{
    // Sharing an edge is not overlap. The rectangle ending at 1820 + 100 = 1920 touches RIGHT but
    // counts for LEFT alone, and the one ending at y = 56 overlaps nothing, so the nearest
    // monitor, RIGHT, is used. Across the monitor at x = -1280 the union runs from -1280 to 1920
    // and from 0 to 100 + 1024 = 1124. With no monitors the rectangle comes back unchanged.
    struct Case {
        char const* name;
        std::vector<MonitorRecord> monitors;
        Rect rect;
        Rect expected;
    };
    for (auto const& c : std::vector<Case> {
             { "straddles both",
               { monitor(LEFT), monitor(RIGHT) },
               { 1800, 500, 300, 100 },
               { 0, 0, 3200, 1080 } },
             { "inside one", { monitor(LEFT), monitor(RIGHT) }, { 2000, 500, 300, 100 }, RIGHT },
             { "off every monitor: the nearest",
               { monitor(LEFT), monitor(RIGHT) },
               { 4000, 500, 10, 10 },
               RIGHT },
             { "touching an edge only", { monitor(LEFT), monitor(RIGHT) }, { 1820, 100, 100, 40 }, LEFT },
             { "below the shorter one", { monitor(LEFT), monitor(RIGHT) }, { 2000, 0, 100, 56 }, RIGHT },
             { "across a monitor left of the primary",
               { monitor(LEFT), monitor({ -1280, 100, 1280, 1024 }) },
               { -10, 95, 30, 20 },
               { -1280, 0, 3200, 1124 } },
             { "off every monitor, nearest the one left of the primary",
               { monitor(LEFT), monitor({ -1280, 100, 1280, 1024 }) },
               { -3000, -3000, 10, 10 },
               { -1280, 100, 1280, 1024 } },
             { "no monitors", {}, { 5, 6, 7, 8 }, { 5, 6, 7, 8 } } }) {
        FakeDesktop desk;
        desk.monitors = c.monitors;
        EXPECT_EQ(monitors_union_for_rect(desk.displays, c.rect), c.expected) << c.name;
    }
}

TEST(Monitors, WorkAreaIsTheDesktopsWorkAreaOnTheMonitor)
{
    // The result is the overlap of monitor and work area. This area spans y from 30 to 1080 and
    // holds RIGHT completely, so nothing is cut off.
    EXPECT_EQ(monitor_work_area(RIGHT, Rect { 0, 30, 3200, 1050 }), (Rect { 1920, 56, 1280, 1024 }));
    // The work area ends at 30 + 1010 = 1040, so LEFT loses 30 px at the top and 40 px at the
    // bottom.
    EXPECT_EQ(monitor_work_area(LEFT, Rect { 0, 30, 3200, 1010 }), (Rect { 0, 30, 1920, 1010 }));
    EXPECT_EQ(monitor_work_area(LEFT, std::nullopt), LEFT);
    // A work area that misses the monitor would leave an empty overlap, so the whole monitor is
    // returned instead.
    EXPECT_EQ(monitor_work_area(LEFT, Rect { 5000, 0, 10, 10 }), LEFT);
}

} // namespace
} // namespace korivane
