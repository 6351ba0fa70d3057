/*
 * Checks how a desktop rectangle becomes an RGBA frame, using a fake desktop in place of a real
 * display. A desktop test lists monitors, paints the fake screen in flat colours, runs the capture
 * with the desk's displays and grabber, then compares the frame and often the rectangles recorded
 * in desk.grabs. Painting has to come before the capture, because the pixels are read from that
 * screen. Frame positions count from the rectangle's corner, so the pixel checks add the corner
 * back to find the monitor a pixel belongs to. The blending and masking tests work on frames
 * alone.
 */
#include <functional>

#include <gtest/gtest.h>

#include "capture/screen_grab.h"
#include "gfx/geometry.h"
#include "platform/fake/fake_desktop.h"
#include "support/desktop_printers.h"

namespace korivane {
namespace {

constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba BLUE { 0, 0, 255, 255 };
constexpr Rgba GREEN { 0, 255, 0, 255 };

// Two monitors of different heights side by side, each painted its own colour; the screen between
// and around them is green, which no capture should ever show.
struct TwoMonitors {
    static constexpr Rect LEFT { 0, 0, 1920, 1080 };
    // RIGHT starts at the column after LEFT's last, 1919, and 56 rows lower, so both monitors end
    // at row 1079. The 56 rows above RIGHT belong to no monitor and give captures across both a
    // gap to fill.
    static constexpr Rect RIGHT { 1920, 56, 1280, 1024 };
    FakeDesktop desk;

    TwoMonitors()
    {
        // The listing order matters: grabs are expected LEFT first, and LEFT's error is the one
        // reported when both monitors fail.
        desk.monitors = { { LEFT, true, "LEFT", std::nullopt, 96 },
                          { RIGHT, false, "RIGHT", std::nullopt, 96 } };
        // The green reaches at least 100 pixels beyond the monitors, x -100 to 3299 and y -100 to
        // 1199, so a grab that strays outside them brings back a colour the checks notice. It goes
        // on first because the two paints below cover parts of it.
        desk.set_screen({ -100, -100, 3400, 1300 }, GREEN);
        desk.paint(LEFT, RED);
        desk.paint(RIGHT, BLUE);
    }
};

// Every pixel of a frame, as the colour it should have at frame position (x, y).
template<typename Expected>
void expect_pixels(RgbaFrame const& frame, Expected expected)
{
    // The increment sits behind the comparison, so only wrong pixels are counted. The first three
    // are printed, since a shifted frame could be wrong in a million places; the check at the end
    // still fails with the full count.
    int mismatches = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x)
            if (frame.at(x, y) != expected(x, y) && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " is "
                              << ::testing::PrintToString(frame.at(x, y)) << ", expected "
                              << ::testing::PrintToString(expected(x, y));
    EXPECT_EQ(mismatches, 0);
}

TEST(CaptureRect, RefusesEmptyAndOffscreenRects)
{
    TwoMonitors f;
    struct Case {
        Rect rect;
        std::string message;
    };
    // A width of 0xFFFFFFFF is refused like an empty one and shows as -1, the same 32 bits read as
    // signed. Two offscreen cases are near misses: x -100 to -1 stops one column short of LEFT,
    // and rows 0 to 55 at x 1920 stop one row above RIGHT while starting one column past LEFT.
    for (auto const& c :
         std::vector<Case> { { { 10, 10, 0, 50 }, "zero dimensions 0\u00d750" },
                             { { 10, 10, 50, 0 }, "zero dimensions 50\u00d70" },
                             { { 10, 10, 0xFFFFFFFFu, 5 }, "zero dimensions -1\u00d75" },
                             { { 5000, 0, 100, 100 }, "rect does not intersect any monitor" },
                             // Touching a monitor's edge is no overlap.
                             { { -100, 0, 100, 100 }, "rect does not intersect any monitor" },
                             { { 1920, 0, 100, 56 }, "rect does not intersect any monitor" } }) {
        auto const frame = capture_rect(f.desk.displays, f.desk.grabber, c.rect);
        ASSERT_FALSE(frame.has_value()) << ::testing::PrintToString(c.rect);
        EXPECT_EQ(frame.error().message(), c.message);
    }
    // One desk serves all the cases, so this single check shows that no refused rectangle led to a
    // read of the screen.
    EXPECT_TRUE(f.desk.grabs.empty());
}

TEST(CaptureRect, ComposesEveryMonitorAtItsPlace)
{
    struct Case {
        char const* name;
        Rect rect;
        std::vector<Rect> grabs;
    };
    // In the second case, x 1900 to 1959 splits at 1920 into 20 columns on LEFT and 40 on RIGHT.
    // RIGHT begins at row 56, so only 100 - 56 = 44 rows are read from it, and the 40x56 corner
    // above it stays black.
    for (auto const& c : std::vector<Case> {
             { "inside one monitor", { 100, 200, 64, 48 }, { { 100, 200, 64, 48 } } },
             { "across both, with the area above the lower monitor",
               { 1900, 0, 60, 100 },
               { { 1900, 0, 20, 100 }, { 1920, 56, 40, 44 } } },
             { "ending at the right monitor's left edge",
               { 1800, 100, 120, 10 },
               { { 1800, 100, 120, 10 } } },
             // One monitor only, reaching beyond it: the frame keeps the rectangle's size.
             { "reaching beyond one monitor", { 3100, 1000, 200, 200 }, { { 3100, 1000, 100, 80 } } },
             { "around the whole desktop",
               { -10, -10, 3220, 1100 },
               { { 0, 0, 1920, 1080 }, { 1920, 56, 1280, 1024 } } } }) {
        // A new desk for each case starts without recorded grabs, so the list compared below
        // belongs to this capture alone.
        TwoMonitors f;
        auto const frame = capture_rect(f.desk.displays, f.desk.grabber, c.rect);
        ASSERT_TRUE(frame.has_value()) << c.name << ": " << frame.error().render();
        EXPECT_EQ(frame->width, c.rect.width) << c.name;
        EXPECT_EQ(frame->height, c.rect.height) << c.name;
        // Vectors compare in order, so this checks the clipped rectangles and also that monitors
        // are read as listed. Where the rectangle ends at x 1919, one grab is expected: touching
        // RIGHT's edge must not cause an empty read.
        EXPECT_EQ(f.desk.grabs, c.grabs) << c.name;
        SCOPED_TRACE(c.name);
        expect_pixels(*frame, [&](std::uint32_t x, std::uint32_t y) {
            // Turns a frame position back into a desktop position. The signed 64-bit sum keeps
            // negative origins right: with the rectangle at x -10, column 3 is desktop x -7 and so
            // lies outside LEFT.
            Point const p { c.rect.x + std::int64_t { x }, c.rect.y + std::int64_t { y } };
            if (contains(TwoMonitors::LEFT, p))
                return RED;
            if (contains(TwoMonitors::RIGHT, p))
                return BLUE;
            // Black, where the fake screen is green, shows that the gap is filled by the capture
            // and not read from the screen.
            return OPAQUE_BLACK;
        });
    }
}

TEST(CaptureRect, MonitorsLeftOfAndAboveThePrimaryHaveNegativeOrigins)
{
    // A monitor left of the primary and one above it, each touching it along an edge.
    constexpr Rgba YELLOW { 200, 200, 0, 255 };
    constexpr Rect PRIMARY { 0, 0, 1920, 1080 };
    constexpr Rect LEFT_OF { -1280, 100, 1280, 1024 };
    constexpr Rect ABOVE { 0, -900, 1600, 900 };
    FakeDesktop desk;
    desk.monitors = { { PRIMARY, true, "PRIMARY", std::nullopt, 96 },
                      { LEFT_OF, false, "LEFT", std::nullopt, 96 },
                      { ABOVE, false, "ABOVE", std::nullopt, 96 } };
    desk.set_screen({ -1300, -1000, 3300, 2200 }, GREEN);
    desk.paint(PRIMARY, RED);
    desk.paint(LEFT_OF, BLUE);
    desk.paint(ABOVE, YELLOW);

    struct Case {
        char const* name;
        Rect rect;
        std::vector<Rect> grabs;
    };
    // In the first case LEFT_OF starts at row 100, so of the 20 rows from 95 on only 15 are read
    // there and the first 5 stay black. In the second, ABOVE ends at x 1599, which leaves 10 of
    // the 20 columns above the primary black. PRIMARY is listed first, so its grab comes first
    // although it lies to the right or below.
    for (auto const& c : std::vector<Case> {
             { "across the left edge", { -10, 95, 30, 20 }, { { 0, 95, 20, 20 }, { -10, 100, 10, 15 } } },
             { "across the top edge", { 1590, -5, 20, 10 }, { { 1590, 0, 20, 5 }, { 1590, -5, 10, 5 } } },
             { "ending at the primary's left edge", { -20, 200, 20, 20 }, { { -20, 200, 20, 20 } } },
             { "the top row of the monitor above", { 10, -900, 5, 1 }, { { 10, -900, 5, 1 } } } }) {
        // The desk is shared by the cases here, so the grabs of the case before have to go first.
        desk.grabs.clear();
        auto const frame = capture_rect(desk.displays, desk.grabber, c.rect);
        ASSERT_TRUE(frame.has_value()) << c.name;
        EXPECT_EQ(frame->width, c.rect.width) << c.name;
        EXPECT_EQ(frame->height, c.rect.height) << c.name;
        EXPECT_EQ(desk.grabs, c.grabs) << c.name;
        SCOPED_TRACE(c.name);
        expect_pixels(*frame, [&](std::uint32_t x, std::uint32_t y) {
            Point const p { c.rect.x + std::int64_t { x }, c.rect.y + std::int64_t { y } };
            if (contains(PRIMARY, p))
                return RED;
            if (contains(LEFT_OF, p))
                return BLUE;
            if (contains(ABOVE, p))
                return YELLOW;
            return OPAQUE_BLACK;
        });
    }
    // The centres decide: (-650, 550) lies on LEFT_OF and (40, -450) on ABOVE, although the second
    // rectangle starts left of x 0.
    EXPECT_EQ(monitor_for_rect(desk.displays, { -700, 500, 100, 100 }), LEFT_OF);
    EXPECT_EQ(monitor_for_rect(desk.displays, { -10, -500, 100, 100 }), ABOVE);
}

TEST(CaptureRect, PixelsOfOneMonitorKeepTheirFourthByteAsRead)
{
    struct Case {
        char const* name;
        Rect rect;
        Rgba read;
    };
    // RIGHT ends at x 3199 and row 1079, so from (3190, 1070) only a 10x10 corner of the frame
    // comes from the monitor. Blending a clear pixel over black would lose its 10, 20, 30; the
    // expected value is the pixel exactly as read.
    for (auto const& c : std::vector<Case> {
             { "inside the monitor, clear", { 3000, 900, 20, 20 }, { 10, 20, 30, 0 } },
             { "inside the monitor, half", { 3000, 900, 20, 20 }, { 10, 20, 30, 128 } },
             { "reaching beyond the monitor, clear", { 3190, 1070, 20, 20 }, { 10, 20, 30, 0 } },
             { "reaching beyond the monitor, half", { 3190, 1070, 20, 20 }, { 10, 20, 30, 128 } } }) {
        TwoMonitors f;
        // Replaces the fixture's blue, so that the alpha under test is what the grabber reads
        // back.
        f.desk.paint(TwoMonitors::RIGHT, c.read);
        auto const frame = capture_rect(f.desk.displays, f.desk.grabber, c.rect);
        ASSERT_TRUE(frame.has_value()) << c.name;
        EXPECT_EQ(frame->width, c.rect.width) << c.name;
        SCOPED_TRACE(c.name);
        expect_pixels(*frame, [&](std::uint32_t x, std::uint32_t y) {
            Point const p { c.rect.x + std::int64_t { x }, c.rect.y + std::int64_t { y } };
            return contains(TwoMonitors::RIGHT, p) ? c.read : OPAQUE_BLACK;
        });
    }
}

TEST(CaptureRect, AMonitorThatCannotBeReadStaysBlack)
{
    TwoMonitors f;
    f.desk.failing_areas = { { TwoMonitors::RIGHT, "XGetImage failed" } };
    // Columns 0 to 19 fall on LEFT and 20 to 39 on RIGHT. One readable monitor is enough for a
    // frame, and the failed part is left black without an error.
    auto const frame = capture_rect(f.desk.displays, f.desk.grabber, { 1900, 60, 40, 10 });
    ASSERT_TRUE(frame.has_value());
    expect_pixels(*frame, [](std::uint32_t x, std::uint32_t) { return x < 20 ? RED : OPAQUE_BLACK; });

    // With one monitor the failure is the capture's.
    auto const single = capture_rect(f.desk.displays, f.desk.grabber, { 2000, 100, 10, 10 });
    ASSERT_FALSE(single.has_value());
    EXPECT_EQ(single.error().message(), "XGetImage failed");

    // With none readable there is no picture of the screen to give.
    f.desk.failing_areas.push_back({ TwoMonitors::LEFT, "XOpenDisplay failed" });
    auto const none = capture_rect(f.desk.displays, f.desk.grabber, { 1900, 60, 40, 10 });
    // Both reads fail with different texts, and the one reported is that of LEFT, the first
    // monitor listed, though its failing area was added last.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "XOpenDisplay failed");
}

TEST(CaptureRect, MonitorPartsKeepTheirOffset)
{
    TwoMonitors f;
    // The offset runs from the requested corner to the overlap: 1920 - 1900 = 20 and 56 - 0 = 56.
    // What is left of the request is 60 - 20 = 40 by 100 - 56 = 44.
    auto const part = capture_monitor_bitblt(f.desk.grabber, f.desk.monitors[1], { 1900, 0, 60, 100 });
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->dx, 20);
    EXPECT_EQ(part->dy, 56);
    EXPECT_EQ(part->frame.width, 40u);
    EXPECT_EQ(part->frame.height, 44u);

    // This rectangle ends at the column before RIGHT begins. A shared edge is a miss, reported as
    // an error and not as an empty part.
    auto const miss = capture_monitor_bitblt(f.desk.grabber, f.desk.monitors[1], { 0, 0, 1920, 1080 });
    ASSERT_FALSE(miss.has_value());
    EXPECT_EQ(miss.error().message(), "no overlap with monitor");
}

TEST(CompositeOver, BlendsByTheSourceAlpha)
{
    struct Case {
        Rgba source;
        Rgba expected;
    };
    // Results round to the nearest level. For alpha 128, green is 100 * 127 / 255 = 49.8 and
    // becomes 50; for alpha 1 over 100, white gives 1 + 99.6 = 100.6 and becomes 101. Cutting off
    // the fraction would give 49 and 100.
    for (auto const& c : std::vector<Case> { { { 10, 20, 30, 0 }, { 100, 100, 100, 255 } },
                                             { { 10, 20, 30, 255 }, { 10, 20, 30, 255 } },
                                             { { 200, 0, 50, 128 }, { 150, 50, 75, 255 } },
                                             { { 255, 255, 255, 1 }, { 101, 101, 101, 255 } } }) {
        auto canvas = RgbaFrame::filled(3, 3, { 100, 100, 100, 255 });
        composite_over(canvas, RgbaFrame::filled(1, 1, c.source), 1, 1);
        EXPECT_EQ(canvas.at(1, 1), c.expected) << ::testing::PrintToString(c.source);
        EXPECT_EQ(canvas.at(0, 0), (Rgba { 100, 100, 100, 255 }));
    }
    // Over a transparent canvas the source keeps its colour.
    auto clear = RgbaFrame::filled(1, 1, { 0, 0, 0, 0 });
    // Weighting 200 by 128 / 255 alone would leave about 100, so the colour has to be taken
    // relative to the resulting alpha to come out as 200 again.
    composite_over(clear, RgbaFrame::filled(1, 1, { 200, 100, 50, 128 }), 0, 0);
    EXPECT_EQ(clear.at(0, 0), (Rgba { 200, 100, 50, 128 }));
    // Parts reaching over the canvas's edges are clipped.
    auto small = RgbaFrame::filled(2, 2, OPAQUE_BLACK);
    // The part covers columns -2 to 0 and rows 1 to 3, so (0, 1) is the one canvas pixel it meets.
    composite_over(small, RgbaFrame::filled(3, 3, RED), -2, 1);
    EXPECT_EQ(small.at(0, 1), RED);
    EXPECT_EQ(small.at(1, 1), OPAQUE_BLACK);
    EXPECT_EQ(small.at(0, 0), OPAQUE_BLACK);
    // Parts wholly beside the canvas leave it as it was.
    for (auto const& [dx, dy] : std::vector<std::pair<std::int64_t, std::int64_t>> {
             { -3, 0 }, { 2, 0 }, { -5, 0 }, { 4, 1 }, { 0, -3 }, { 0, 2 }, { -5, -5 } }) {
        // The part is 3 wide and the canvas 2, so offset -3 ends just before column 0 and offset 2
        // starts just after column 1. The same canvas then goes to copy_into, which must respect
        // the same limits.
        auto canvas = RgbaFrame::filled(2, 2, OPAQUE_BLACK);
        composite_over(canvas, RgbaFrame::filled(3, 3, RED), dx, dy);
        EXPECT_EQ(canvas, RgbaFrame::filled(2, 2, OPAQUE_BLACK)) << dx << "," << dy;
        copy_into(canvas, RgbaFrame::filled(3, 3, RED), dx, dy);
        EXPECT_EQ(canvas, RgbaFrame::filled(2, 2, OPAQUE_BLACK)) << dx << "," << dy;
    }
}

TEST(MaskRects, PaintsGreyWhereTheRectsMeetTheFrame)
{
    // The frame covers x -50 to -41 and y 100 to 105 on the desktop, so frame column 0 stands for
    // x -50 and row 0 for y 100.
    constexpr Rect FRAME_RECT { -50, 100, 10, 6 };
    struct Case {
        char const* name;
        std::vector<Rect> rects;
        std::function<bool(std::uint32_t, std::uint32_t)> grey;
    };
    // For the last case, the first rectangle ends at x -48 and y 101, which are frame column 2 and
    // row 1, hence x < 3 and y < 2. The strip at x -42 is column 8 over the full height. In the
    // outside case, x -40 is the first column past the frame.
    for (auto const &c : std::vector<Case> {
             { "none", {}, [](auto, auto) { return false; } },
             { "outside", { { 0, 0, 100, 100 }, { -40, 100, 5, 5 } }, [](auto, auto) { return false; } },
             { "covering", { { -1000, -1000, 5000, 5000 } }, [](auto, auto) { return true; } },
             { "a corner and a strip", { { -60, 90, 13, 12 }, { -42, 0, 1, 1000 } }, [](auto x, auto y) {
                  return (x < 3 && y < 2) || x == 8;
              } } }) {
        auto frame = RgbaFrame::filled(FRAME_RECT.width, FRAME_RECT.height, RED);
        mask_rects(frame, FRAME_RECT, c.rects);
        SCOPED_TRACE(c.name);
        expect_pixels(frame,
                      [&](std::uint32_t x, std::uint32_t y) { return c.grey(x, y) ? MASK_GREY : RED; });
    }
}

TEST(MonitorForRect, CentreFirstThenLargestOverlap)
{
    struct Case {
        char const* name;
        Rect rect;
        std::optional<Rect> expected;
    };
    // The first two rectangles have their centres at x 2000 and x 1900, on either side of the edge
    // at 1920. The third has its centre at (2000, 50), above RIGHT's first row, so the overlaps
    // decide: 20 * 100 = 2000 pixels on LEFT against 180 * 44 = 7920 on RIGHT.
    for (auto const& c : std::vector<Case> {
             { "centre on the right monitor", { 1800, 500, 400, 10 }, TwoMonitors::RIGHT },
             { "centre on the left monitor", { 1700, 500, 400, 10 }, TwoMonitors::LEFT },
             { "centre above the right monitor, overlapping it most",
               { 1900, 0, 200, 100 },
               TwoMonitors::RIGHT },
             { "no overlap at all: the last monitor", { -500, -500, 10, 10 }, TwoMonitors::RIGHT } }) {
        TwoMonitors f;
        EXPECT_EQ(monitor_for_rect(f.desk.displays, c.rect), c.expected) << c.name;
    }

    // Equal overlaps, the centre in the gap between: the later monitor.
    FakeDesktop apart;
    apart.monitors = { { { 0, 0, 100, 100 }, true, "A", std::nullopt, 96 },
                       { { 200, 0, 100, 100 }, false, "B", std::nullopt, 96 } };
    // The centre is x 150, and each monitor is overlapped by 50 * 10 = 500 pixels. Giving ties to
    // the later monitor agrees with the case above, where both overlaps are zero and the last one
    // is chosen.
    EXPECT_EQ(monitor_for_rect(apart.displays, { 50, 0, 200, 10 }), (Rect { 200, 0, 100, 100 }));

    FakeDesktop empty;
    EXPECT_EQ(monitor_for_rect(empty.displays, { 0, 0, 10, 10 }), std::nullopt);
}

TEST(CaptureMonitorForRect, CapturesTheWholeMonitor)
{
    TwoMonitors f;
    // The rectangle only selects the monitor: the frame is 1280 wide, not 10, and the second value
    // is the monitor's rectangle.
    auto const right = capture_monitor_for_rect(f.desk.displays, f.desk.grabber, Rect { 2000, 500, 10, 10 });
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->second, TwoMonitors::RIGHT);
    EXPECT_EQ(right->first.width, 1280u);
    EXPECT_EQ(right->first.at(0, 0), BLUE);

    auto const first = capture_monitor_for_rect(f.desk.displays, f.desk.grabber, std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->second, TwoMonitors::LEFT);

    f.desk.failing_areas = { { TwoMonitors::LEFT, "XGetImage failed" } };
    // RIGHT could still be read, yet the capture fails: no other monitor stands in for the chosen
    // one.
    EXPECT_FALSE(capture_monitor_for_rect(f.desk.displays, f.desk.grabber, std::nullopt).has_value());

    FakeDesktop empty;
    EXPECT_FALSE(capture_monitor_for_rect(empty.displays, empty.grabber, std::nullopt).has_value());
    EXPECT_FALSE(capture_monitor_for_rect(empty.displays, empty.grabber, Rect { 0, 0, 10, 10 }).has_value());
}

} // namespace
} // namespace korivane
