/*
 * Checks captures of windows, the primary monitor, the whole desktop and free rectangles, and the
 * fingerprints made from them, on a fake desktop. The window list and the screen's pixels are
 * separate state there, so a test adds a window and also paints its area for the two to agree. A
 * window capture first walks the stack for the application's area and the parts to keep, then
 * reads the screen, greys what other programs cover and applies the caller's mask. Raw frames are
 * compared exactly, decoded JPEG colours with a tolerance. A counting wrapper around the window
 * port shows how often the desktop is asked.
 */
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "capture/window_capture.h"
#include "capture_test_windows.h"
#include "gfx/geometry.h"
#include "gfx/jpeg.h"
#include "platform/fake/fake_desktop.h"
#include "support/desktop_printers.h"
#include "support/forwarding_windows.h"

namespace korivane {
namespace {

using namespace testing;

constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba BLUE { 0, 0, 255, 255 };
constexpr Rgba PINK { 255, 0, 255, 255 };

// A red target window on one 1000x800 monitor; tests add what lies above it.
struct Desk {
    FakeDesktop desk;
    // Built from members of desk, so desk has to be declared, and with that constructed, before
    // it.
    CapturePorts ports { desk.windows_port, desk.displays, desk.grabber };
    Desk()
    {
        // Windows with this process id are the program's own, which decides whether they are
        // greyed as foreign or left to the mask.
        desk.own_process_id = OWN;
        desk.monitors = { { { 0, 0, 1000, 800 }, true, "screen", std::nullopt, 96 } };
        desk.set_screen({ 0, 0, 1000, 800 }, WHITE);
        desk.add_window(window(TARGET, TARGET_PID, TARGET_FRAME));
        desk.paint(TARGET_FRAME, RED);
    }
    void above(WindowFacts facts, Rgba colour)
    {
        // Reads the rectangle before the next line moves facts away, and needs it to be set. Later
        // paint covers earlier paint, so calls go from the lowest window to the highest.
        desk.paint(*facts.frame_rect, colour);
        // The list runs from the top of the stack down: inserting at the front puts the window
        // above the others and leaves the target at the back.
        desk.windows.insert(desk.windows.begin(), FakeWindow { std::move(facts), std::nullopt, false });
    }
};

TEST(CaptureWindow, GreysOtherApplicationsThenMasksTheProgramsOwnWindows)
{
    Desk d;
    // Both rectangles reach beyond the target, whose corner is at (100, 100). In frame positions
    // COVER starts at (300, 200) and PANEL ends at (79, 79), so the test also covers clipping to
    // the frame.
    constexpr Rect COVER { 400, 300, 200, 200 };
    constexpr Rect PANEL { 80, 80, 100, 100 };
    d.above(window(0x200, OTHER_PID, COVER), BLUE);
    // The panel is this program's: it never cuts the keep-set, so only the mask hides it.
    d.above(window(0x300, OWN, PANEL), PINK);
    std::vector<Rect> const mask { PANEL };

    auto const capture = capture_window(d.ports, TARGET, mask);
    ASSERT_TRUE(capture.has_value()) << capture.error().render();
    EXPECT_EQ(capture->rect, TARGET_FRAME);
    ASSERT_EQ(capture->frame.width, TARGET_FRAME.width);
    ASSERT_EQ(capture->frame.height, TARGET_FRAME.height);
    int wrong = 0;
    for (std::uint32_t y = 0; y < capture->frame.height; ++y)
        for (std::uint32_t x = 0; x < capture->frame.width; ++x) {
            Point const p { TARGET_FRAME.x + std::int64_t { x }, TARGET_FRAME.y + std::int64_t { y } };
            // The conditional binds more loosely than ||, so either rectangle selects grey. Both
            // ways of hiding give the same grey, while a pixel that slipped through would be blue
            // or pink.
            auto const expected = contains(COVER, p) || contains(PANEL, p) ? MASK_GREY : RED;
            // A wrong pixel adds 1, so a bad frame gives one failure with a count instead of one
            // for each pixel.
            wrong += capture->frame.at(x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(CaptureWindow, RefusesWindowsThatAreNotShown)
{
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the braced list needs one common type. The last change clears both rectangles, so
    // neither can stand in for the other.
    for (auto const change :
         { +[](WindowFacts& f) { f.minimized = true; }, +[](WindowFacts& f) { f.visible = false; },
           +[](WindowFacts& f) { f.frame_rect = f.window_rect = std::nullopt; } }) {
        Desk d;
        // The target is the only window on this desk, so the last entry is the target.
        change(d.desk.windows.back().facts);
        auto const capture = capture_window(d.ports, TARGET, {});
        ASSERT_FALSE(capture.has_value());
        EXPECT_EQ(capture.error().message(), "stored window is no longer valid (closed or minimised)");
        // The JPEG path has to pass the same error on unchanged, not wrap it in one of its own.
        auto const jpeg = capture_window_jpeg(d.ports, TARGET, 80, {});
        ASSERT_FALSE(jpeg.has_value());
        EXPECT_EQ(jpeg.error().message(), "stored window is no longer valid (closed or minimised)");
        // The window's state is checked before the screen is read, so a refusal costs no grab.
        EXPECT_TRUE(d.desk.grabs.empty());
    }
    Desk gone;
    // An id that is in no list fails in the same way as a window that is not shown.
    EXPECT_FALSE(capture_window(gone.ports, 0x999, {}).has_value());
}

TEST(CaptureWindow, CoversTheApplicationsVisiblePopups)
{
    Desk d;
    auto popup = window(0x101, TARGET_PID, { 450, 350, 100, 100 });
    // The popup shares the target's process and names the target as its owner, which ties it to
    // the captured application.
    popup.owner = TARGET;
    d.above(popup, BLUE);
    auto const capture = capture_window_jpeg(d.ports, TARGET, 80, {});
    ASSERT_TRUE(capture.has_value()) << capture.error().render();
    // The popup ends at x 450 + 100 = 550 and y 350 + 100 = 450. Joined with the target, which
    // starts at (100, 100), that makes 450 by 350.
    EXPECT_EQ(capture->rect, (Rect { 100, 100, 450, 350 }));
    auto const decoded = decode_jpeg(capture->jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 450u);
    EXPECT_EQ(decoded->height, 350u);
}

TEST(CaptureForegroundWindow, TakesTheWindowInFront)
{
    Desk d;
    // The window in front is set separately from the stack order; without it the capture finds no
    // foreground window.
    d.desk.foreground = TARGET;
    auto const capture = capture_foreground_window(d.ports, {});
    ASSERT_TRUE(capture.has_value()) << capture.error().render();
    EXPECT_EQ(capture->window, TARGET);
    EXPECT_EQ(capture->rect, TARGET_FRAME);
    auto const jpeg = capture_foreground_window_jpeg(d.ports, 70, {});
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->rect, TARGET_FRAME);

    FakeDesktop empty;
    // The ports must outlive the task started below, which works with this desktop.
    CapturePorts ports { empty.windows_port, empty.displays, empty.grabber };
    auto const none = capture_foreground_window(ports, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no foreground window found");
    auto task = capture_active_window_task(ports, 70);
    // The limit makes a task that hangs fail the test instead of blocking it, since get() alone
    // would wait without end. The failure then arrives as an ordinary error value.
    ASSERT_EQ(task.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto const from_task = task.get();
    ASSERT_FALSE(from_task.has_value());
    EXPECT_EQ(from_task.error().message(), "no foreground window found");
}

TEST(CaptureActiveWindowTask, MasksTheProgramsWindowsOnTheBlockingPool)
{
    Desk d;
    d.desk.foreground = TARGET;
    // The whole target under this program's panel: the picture comes out uniformly grey.
    d.above(window(0x300, OWN, TARGET_FRAME), PINK);
    // No mask is passed here, so the task has to find the program's own windows itself. The panel
    // lies above the target, yet the foreground stays the target.
    auto task = capture_active_window_task(d.ports, 90);
    auto const capture = task.get();
    ASSERT_TRUE(capture.has_value()) << capture.error().render();
    EXPECT_EQ(capture->rect, TARGET_FRAME);
    auto const decoded = decode_jpeg(capture->jpeg);
    ASSERT_TRUE(decoded.has_value());
    // The middle of the frame lies far from its edges. JPEG is lossy, so the mask's grey of 220 is
    // allowed to be off by 2; a panel left unmasked would show pink, with green near 0.
    auto const centre = decoded->at(200, 150);
    EXPECT_NEAR(centre.r, 220, 2);
    EXPECT_NEAR(centre.g, 220, 2);
    EXPECT_NEAR(centre.b, 220, 2);
}

TEST(CapturePrimaryMonitor, PrimaryFlagElseFirstMonitor)
{
    struct Case {
        char const* name;
        std::vector<MonitorRecord> monitors;
        std::uint32_t width;
        std::uint32_t height;
    };
    // The monitors differ in size, so the decoded size tells which one was captured. In the second
    // case B is chosen for being first in the list, although A lies at the origin. In the third,
    // the long side is brought down to 1536, a factor of 0.512, which turns 1000 rows into 512.
    for (auto const& c : std::vector<Case> { { "the flagged one",
                                               { { { 0, 0, 1000, 800 }, false, "A", std::nullopt, 96 },
                                                 { { 1000, 0, 600, 400 }, true, "B", std::nullopt, 96 } },
                                               600,
                                               400 },
                                             { "the first without a flag",
                                               { { { 1000, 0, 600, 400 }, false, "B", std::nullopt, 96 },
                                                 { { 0, 0, 1000, 800 }, false, "A", std::nullopt, 96 } },
                                               600,
                                               400 },
                                             { "fitted for the model",
                                               { { { -3000, 0, 3000, 1000 }, true, "W", std::nullopt, 96 } },
                                               1536,
                                               512 } }) {
        FakeDesktop desk;
        desk.monitors = c.monitors;
        // Wide enough for the monitors of all the cases: x -3000 to 1999 and y 0 to 999.
        desk.set_screen({ -3000, 0, 5000, 1000 }, WHITE);
        auto const jpeg = capture_primary_monitor_jpeg(desk.displays, desk.grabber, 80);
        ASSERT_TRUE(jpeg.has_value()) << c.name << ": " << jpeg.error().render();
        auto const decoded = decode_jpeg(*jpeg);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.width) << c.name;
        EXPECT_EQ(decoded->height, c.height) << c.name;
    }

    FakeDesktop none;
    auto const missing = capture_primary_monitor_jpeg(none.displays, none.grabber, 80);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "no primary monitor");

    FakeDesktop broken;
    broken.monitors = { { { 0, 0, 100, 100 }, true, "A", std::nullopt, 96 } };
    broken.set_screen({ 0, 0, 100, 100 }, WHITE);
    broken.failing_areas = { { { 0, 0, 100, 100 }, "XGetImage failed" } };
    auto const failed = capture_primary_monitor_jpeg(broken.displays, broken.grabber, 80);
    ASSERT_FALSE(failed.has_value());
    // The outer message names the step that failed, and the text of the failed read is kept as its
    // cause.
    EXPECT_EQ(failed.error().message(), "capture primary monitor");
    EXPECT_EQ(failed.error().causes(), std::vector<std::string> { "XGetImage failed" });
}

TEST(CaptureRects, VirtualScreenIsTheMonitorsBoundingBox)
{
    FakeDesktop desk;
    desk.monitors = { { { 0, 0, 1000, 800 }, true, "A", std::nullopt, 96 },
                      { { 1000, 100, 600, 400 }, false, "B", std::nullopt, 96 } };
    desk.set_screen({ 0, 0, 1600, 800 }, WHITE);
    std::vector<Rect> const mask { { 0, 0, 10, 10 } };
    auto const screen = capture_virtual_screen_jpeg(desk.displays, desk.grabber, 80, mask);
    ASSERT_TRUE(screen.has_value()) << screen.error().render();
    // The box runs from A's corner to B's right edge at 1000 + 600 = 1600 and A's lower edge at
    // 800. The rectangle stays in desktop pixels even though the picture is made smaller.
    EXPECT_EQ(screen->rect, (Rect { 0, 0, 1600, 800 }));
    auto const decoded = decode_jpeg(screen->jpeg);
    ASSERT_TRUE(decoded.has_value());
    // The scale is 1536 / 1600 = 0.96, so 800 rows become 768. Positions in the picture must be
    // divided by it to get back to the desktop.
    EXPECT_EQ(decoded->width, 1536u);
    EXPECT_EQ(decoded->height, 768u);

    constexpr Rect AREA { 0, 0, 40, 40 };
    auto const area = capture_rect_jpeg(desk.displays, desk.grabber, AREA, 95, mask);
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->rect, AREA);
    auto const masked = decode_jpeg(area->jpeg);
    ASSERT_TRUE(masked.has_value());
    // The mask ends at 10. The 8x8 JPEG block around (3, 3) lies wholly inside it and the one
    // around (30, 30) wholly outside, so the edge between grey and white blurs neither sample.
    EXPECT_NEAR(masked->at(3, 3).r, 220, 3);
    EXPECT_NEAR(masked->at(30, 30).r, 255, 3);

    auto const outside = capture_rect_jpeg(desk.displays, desk.grabber, { 5000, 0, 10, 10 }, 80, {});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().message(), "rect does not intersect any monitor");
}

TEST(Fingerprints, TargetOrForegroundCaptures)
{
    Desk d;
    // A uniform picture: no level above the mean.
    EXPECT_EQ(hash_target_screenshot(d.ports, TARGET), std::optional<std::uint64_t> { 0 });
    auto const cells = screen_cells(d.ports, TARGET);
    ASSERT_TRUE(cells.has_value());
    // The picture is one flat red, so a single cell can speak for the rest: 271065 / 5000 is 54.2,
    // kept as 54.
    ASSERT_EQ(cells->size(), 1024u);
    // Red's grey level: 1063 * 255 / 5000.
    EXPECT_EQ(cells->front(), 54);

    // The lower half of the target covered by another program: greyed, so lighter than the red.
    d.above(window(0x200, OTHER_PID, { 100, 250, 400, 150 }), BLUE);
    auto const hash = hash_target_screenshot(d.ports, TARGET);
    // The covered half is grey at about 220 against red at 54, so the mean lies near 137 and only
    // the lower half exceeds it. Those 32 cells are the high bits, which means the top of the
    // picture sits in the low bits. Left blue, the cover would be darker than the red and the
    // other half would be set.
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, 0xFFFFFFFF00000000u);

    // A window that is gone, and a desktop with no window in front: none.
    EXPECT_EQ(screen_cells(d.ports, WindowId { 0x999 }), std::nullopt);
    FakeDesktop empty;
    // The monitors are copied over so that the missing foreground window, and not a missing
    // screen, is why there is no result.
    empty.monitors = d.desk.monitors;
    CapturePorts const empty_ports { empty.windows_port, empty.displays, empty.grabber };
    EXPECT_EQ(hash_target_screenshot(empty_ports, std::nullopt), std::nullopt);
    EXPECT_EQ(screen_cells(empty_ports, std::nullopt), std::nullopt);
    // Without a given window the foreground one is used, so the same target must give the same
    // hash.
    d.desk.foreground = TARGET;
    EXPECT_EQ(hash_target_screenshot(d.ports, std::nullopt), hash);
}

// The live desktop, counting how often each window's facts and the stack are read.
class CountingWindows final : public testing::ForwardingWindows {
public:
    using ForwardingWindows::ForwardingWindows;
    // Holds an entry only for windows that were asked about; operator[] starts a new one at 0.
    std::map<WindowId, int> facts_reads;
    int stack_reads = 0;

    std::vector<WindowId> top_level_windows() override
    {
        // Counts before forwarding, so the caller still gets the live answer and the capture runs
        // as it would without the wrapper.
        ++stack_reads;
        return ForwardingWindows::top_level_windows();
    }
    std::optional<WindowFacts> facts(WindowId window) override
    {
        ++facts_reads[window];
        return ForwardingWindows::facts(window);
    }
};

// Each read of a window's facts costs display-server round trips: one capture reads the stack and
// each window once, however many walks it makes (the application's area, the probes of each of its
// windows, the keep-set), and the picture is the one the walks over the live desktop give.
TEST(CaptureWindow, ReadsTheStackAndEachWindowOncePerCapture)
{
    Desk d;
    d.above(window(0x200, OTHER_PID, { 400, 300, 200, 200 }), BLUE);
    d.above(window(0x210, TARGET_PID, { 450, 150, 120, 100 }), PINK); // a dialog of the target's
    d.above(window(0x300, OWN, { 80, 80, 100, 100 }), WHITE);
    // The picture to compare with, taken over the desk's own port so that its reads are not
    // counted.
    auto const live = capture_window(d.ports, TARGET, {});
    ASSERT_TRUE(live.has_value()) << live.error().render();

    CountingWindows counting(d.desk.windows_port);
    // Runs both entry points, a given window and the window in front. Finding the foreground
    // window must not add a second walk.
    for (bool const foreground : { false, true }) {
        SCOPED_TRACE(foreground ? "window in front" : "given window");
        // One wrapper serves both passes, so the counts have to start from zero in each.
        counting.facts_reads.clear();
        counting.stack_reads = 0;
        d.desk.foreground = TARGET;
        CapturePorts const ports { counting, d.desk.displays, d.desk.grabber };
        // Stays empty when a capture fails, and the assertion after the branches catches that for
        // both.
        std::optional<RgbaFrame> frame;
        if (foreground) {
            if (auto capture = capture_foreground_window(ports, {}))
                frame = std::move(capture->frame);
        } else if (auto capture = capture_window(ports, TARGET, {})) {
            frame = std::move(capture->frame);
        }
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, live->frame);
        EXPECT_EQ(counting.stack_reads, 1);
        // Windows that were never asked about have no entry, so this rules out repeated reads
        // without demanding that each window is read.
        for (auto const& [id, reads] : counting.facts_reads)
            EXPECT_EQ(reads, 1) << "window " << id;
    }
}

// A frame's border that reaches a few pixels onto the next monitor does not make a window span it:
// its capture reads one monitor. A window that really lies on both reads both.
TEST(CaptureWindow, AFrameEdgeOnTheNextMonitorStaysOnOneMonitor)
{
    constexpr Rect LEFT { 0, 0, 1920, 1080 };
    constexpr Rect RIGHT { 1920, 56, 1280, 1024 };
    struct Case {
        char const* what;
        std::uint32_t width;
        Rect area;
        std::size_t grabs;
    };
    // LEFT ends at x 1919, so a window 1928 wide reaches 8 pixels onto RIGHT and its area is cut
    // back to LEFT. One more pixel, 1929, makes it count as lying on both, and the area is then
    // the full frame.
    for (auto const& c : { Case { "2 px wider than its monitor", 1922, LEFT, 1 },
                           Case { "8 px onto the next monitor", 1928, LEFT, 1 },
                           Case { "9 px onto the next monitor", 1929, { 0, 0, 1929, 1080 }, 2 },
                           Case { "half a window on each", 2400, { 0, 0, 2400, 1080 }, 2 } }) {
        FakeDesktop desk;
        desk.own_process_id = OWN;
        desk.monitors = { { LEFT, true, "left", std::nullopt, 96 },
                          { RIGHT, false, "right", std::nullopt, 96 } };
        desk.set_screen({ 0, 0, 3200, 1080 }, WHITE);
        desk.add_window(window(TARGET, TARGET_PID, { 0, 0, c.width, 1080 }));
        CapturePorts const ports { desk.windows_port, desk.displays, desk.grabber };
        auto const capture = capture_window(ports, TARGET, {});
        ASSERT_TRUE(capture.has_value()) << c.what << ": " << capture.error().render();
        EXPECT_EQ(capture->rect, c.area) << c.what;
        // The number of grabs shows how many monitors were read: one after the area is cut back,
        // two when it spans the edge.
        EXPECT_EQ(desk.grabs.size(), c.grabs) << c.what;
    }
}

// The target check's walk serves the capture that follows it: the stack is not read again.
TEST(CaptureWindow, AnAreaWorkedOutBeforeIsCapturedWithoutAnotherWalk)
{
    Desk d;
    d.above(window(0x200, OTHER_PID, { 400, 300, 200, 200 }), BLUE);
    // Does the walk over the stack ahead of the capture; the result carries both the rectangle and
    // the parts to keep.
    auto const area = window_capture_area(d.desk.windows_port, d.desk.displays, TARGET);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->rect, TARGET_FRAME);
    EXPECT_FALSE(area->keep.empty());
    auto const live = capture_window(d.ports, TARGET, {});
    ASSERT_TRUE(live.has_value());

    // Created after the walk and after the comparison capture, so anything it counts comes from
    // the call below.
    CountingWindows counting(d.desk.windows_port);
    auto const again = capture_window_area({ counting, d.desk.displays, d.desk.grabber }, *area, {});
    ASSERT_TRUE(again.has_value()) << again.error().render();
    EXPECT_EQ(again->frame, live->frame);
    EXPECT_EQ(counting.stack_reads, 0);
    // No window's facts are read either. The area is taken as given, so a window that moves in
    // between would not be noticed by this call.
    EXPECT_TRUE(counting.facts_reads.empty());

    Desk hidden;
    // A minimised target has no area, so the caller learns this before any capture is tried.
    hidden.desk.find_window(TARGET)->facts.minimized = true;
    EXPECT_EQ(window_capture_area(hidden.desk.windows_port, hidden.desk.displays, TARGET), std::nullopt);
}

} // namespace
} // namespace korivane
