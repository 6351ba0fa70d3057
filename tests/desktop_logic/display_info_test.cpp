/*
 * Checks how a list of monitor records becomes the display list shown to the rest of the program.
 * Records are built by a small helper and converted together with a map from device name to
 * friendly name. The first test varies the device name alone to pin down the display number, and
 * the second compares whole entries, including the case of no monitors.
 */
#include <gtest/gtest.h>

#include "desktop/display_info.h"

namespace korivane {
namespace {

MonitorRecord monitor(std::string device_name, Rect rect = { 0, 0, 1920, 1080 }, bool primary = false)
{
    MonitorRecord record;
    record.rect = rect;
    record.primary = primary;
    record.device_name = std::move(device_name);
    return record;
}

TEST(DisplayInfoFromMonitor, DisplayNumberComesFromTheDeviceNameElseThePosition)
{
    // The number is the text after the last "DISPLAY" and must be digits to the end, with an
    // optional plus sign: "DISPLAY+7" gives 7, while "DISPLAY2x" and "DISPLAY-2" fall back to the
    // position. The last case is built with an explicit length of 14 to keep its two trailing null
    // characters, which do not spoil the 2.
    struct Case {
        std::string device_name;
        std::uint32_t display_number;
    };
    // Every monitor stands third in the list, so a name without a number gives 3.
    for (auto const& c : std::vector<Case> {
             { "\\\\.\\DISPLAY2", 2 },
             { "\\\\.\\DISPLAY12", 12 },
             { "DISPLAY+7", 7 },
             { "\\\\.\\DISPLAY", 3 },
             { "\\\\.\\DISPLAY2x", 3 },
             { "\\\\.\\DISPLAY-2", 3 },
             { "\\\\.\\DISPLAY99999999999", 3 }, // overflow
             { "DISPLAY1DISPLAY4", 4 },          // the last occurrence counts
             { "HDMI-1", 3 },                    // X11 output names carry no "DISPLAY"
             { "DP-1-2", 3 },
             { "5", 5 }, // without "DISPLAY" the whole name is read
             { "+5", 5 },
             { "", 3 },
             { std::string("\\\\.\\DISPLAY2\0\0", 14), 2 },
         }) {
        std::vector<MonitorRecord> const monitors { monitor("a"), monitor("b"), monitor(c.device_name) };
        auto const list = display_info_from_monitor(monitors, {});
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[2].display_number, c.display_number) << c.device_name;
    }
}

TEST(DisplayInfoFromMonitor, FillsPositionGeometryPrimaryAndFriendlyName)
{
    std::vector<MonitorRecord> const monitors { monitor("HDMI-1", { 0, 0, 1920, 1080 }, true),
                                                monitor("DP-1", { 1920, 56, 1280, 1024 }),
                                                monitor("DP-2", { -1280, 0, 1280, 720 }) };
    // Friendly names are looked up by exact device name. The key "dp-1" differs in case from the
    // monitor "DP-1", so that monitor ends up without a name.
    std::map<std::string, std::string> const names { { "HDMI-1", "DELL U2719D" }, { "dp-1", "wrong case" } };
    auto const list = display_info_from_monitor(monitors, names);

    std::vector<DisplayInfo> expected(3);
    // The index counts from 0 and the fallback display number from 1, so "HDMI-1" at index 0 gets
    // display number 1.
    expected[0] = { 0, true, 0, 0, 1920, 1080, 1, "DELL U2719D" };
    expected[1] = { 1, false, 1920, 56, 1280, 1024, 2, std::nullopt };
    expected[2] = { 2, false, -1280, 0, 1280, 720, 3, std::nullopt };
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(display_info_from_monitor({}, names).empty());
}

} // namespace
} // namespace korivane
