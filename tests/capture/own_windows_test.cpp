/*
 * Checks how the program finds its own windows and its overlay, takes pictures without them and
 * keeps the overlay on top. The fixture lays a pink overlay over a whole white monitor, so the
 * colour of a pixel tells whether the overlay was in the picture. A capture hides the overlay,
 * grabs the screen and shows the overlay again, and the tests check that it is back after success,
 * refusal and error alike.
 */
#include <functional>

#include <gtest/gtest.h>

#include "capture/own_windows.h"
#include "capture/screen_grab.h"
#include "platform/fake/fake_desktop.h"
#include "support/desktop_printers.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

constexpr std::uint32_t OWN = 4242;
constexpr Rgba WHITE { 255, 255, 255, 255 };
constexpr Rgba PINK { 255, 0, 255, 255 };

// Both rects get the same value, so these tests do not depend on which of the two is read.
WindowFacts window(WindowId id, std::uint32_t process_id, Rect frame)
{
    WindowFacts facts;
    facts.id = id;
    facts.process_id = process_id;
    facts.visible = true;
    facts.window_rect = frame;
    facts.frame_rect = frame;
    return facts;
}

struct OwnDesktop {
    FakeDesktop desk;
    OwnDesktop()
    {
        desk.own_process_id = OWN;
        desk.monitors = { { { 0, 0, 400, 300 }, true, "screen", std::nullopt, 96 } };
        desk.set_screen({ 0, 0, 400, 300 }, WHITE);
        desk.overlay = FakeOverlay { 0x3a00007, "korivane", { 0, 0, 400, 300 }, PINK };
    }
};

TEST(OwnWindows, RectsOfThisProgramsShownWindowsThatTakeInput)
{
    OwnDesktop f;
    auto& d = f.desk;
    // The largest early window belongs to another process and must not be picked up, even though
    // it is first in the stack.
    d.add_window(window(1, 777, { 0, 0, 500, 500 }));
    d.add_window(window(2, OWN, { 10, 10, 300, 600 }));
    auto minimised = window(3, OWN, { 20, 20, 50, 50 });
    minimised.minimized = true;
    d.add_window(minimised);
    auto click_through = window(4, OWN, { 0, 0, 1000, 1000 });
    click_through.click_through = true;
    d.add_window(click_through);
    auto hidden = window(5, OWN, { 0, 0, 80, 80 });
    hidden.visible = false;
    d.add_window(hidden);
    auto frameless = window(6, OWN, {});
    frameless.window_rect.reset();
    frameless.frame_rect.reset();
    d.add_window(frameless);
    d.add_window(window(7, OWN, { 400, 100, 200, 150 }));

    // Rects come in stack order and are not clipped: the first is taller than the 300-row monitor
    // and the second starts at its right edge.
    EXPECT_EQ(own_window_rects(d.windows_port),
              (std::vector<Rect> { { 10, 10, 300, 600 }, { 400, 100, 200, 150 } }));
    EXPECT_EQ(find_panel_window(d.windows_port), 2u);

    // Index 1 is window 2, the panel found so far. The search then settles on window 3, so it
    // accepts a minimised window that the rect list leaves out.
    d.windows.erase(d.windows.begin() + 1);
    EXPECT_EQ(find_panel_window(d.windows_port), 3u);
    d.windows.clear();
    EXPECT_EQ(find_panel_window(d.windows_port), std::nullopt);
    EXPECT_TRUE(own_window_rects(d.windows_port).empty());
}

TEST(OwnWindows, OverlayIsFoundWhileShown)
{
    OwnDesktop f;
    EXPECT_EQ(find_overlay_window(f.desk.overlay_control), 0x3a00007u);
    f.desk.overlay->shown = false;
    EXPECT_EQ(find_overlay_window(f.desk.overlay_control), std::nullopt);
    // No overlay at all gives the same answer as a hidden one.
    f.desk.overlay.reset();
    EXPECT_EQ(find_overlay_window(f.desk.overlay_control), std::nullopt);
}

TEST(CaptureExcludingOwnWindows, LeavesTheOverlayOutAndBlanksTheGivenRects)
{
    OwnDesktop f;
    // Without exclusion the overlay is part of the picture.
    auto const plain = capture_rect(f.desk.displays, f.desk.grabber, { 100, 100, 20, 20 });
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->at(0, 0), PINK);

    std::vector<Rect> const panel { { 110, 90, 50, 15 } };
    // The panel spans 110..160 by 90..105 on the desktop. Seen from the capture's corner at
    // 100,100 that is column 10 onwards in the first 5 rows, the part expected grey.
    auto const frame = capture_excluding_own_windows(f.desk.displays, f.desk.grabber, f.desk.overlay_control,
                                                     { 100, 100, 20, 20 }, panel);
    ASSERT_TRUE(frame.has_value());
    // The result has two levels: the outer one tells whether the overlay could be taken off, the
    // inner one whether the grab worked.
    ASSERT_TRUE(frame->has_value());
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ((*frame)->at(x, y), (x >= 10 && y < 5) ? MASK_GREY : WHITE) << x << "," << y;
    EXPECT_FALSE(f.desk.overlay->hidden_from_capture);
}

TEST(CaptureExcludingOwnWindows, NothingWithoutAnOverlayToTakeOff)
{
    for (auto const& change : std::vector<std::function<void(FakeOverlay&)>> {
             [](auto& o) { o.shown = false; }, [](auto& o) { o.refuses_hide = true; } }) {
        OwnDesktop f;
        change(*f.desk.overlay);
        auto const frame = capture_excluding_own_windows(f.desk.displays, f.desk.grabber,
                                                         f.desk.overlay_control, { 0, 0, 10, 10 }, {});
        EXPECT_FALSE(frame.has_value());
        // If the overlay is not shown or refuses to hide, the function gives up before the grab,
        // so no picture containing it is ever made.
        EXPECT_TRUE(f.desk.grabs.empty());
        EXPECT_FALSE(f.desk.overlay->hidden_from_capture);
    }
}

TEST(CaptureExcludingOwnWindows, ACaptureErrorIsReportedAndTheOverlayComesBack)
{
    OwnDesktop f;
    // The zero width makes the capture fail after the overlay has been handled, so the outer level
    // holds a value and the inner one the error.
    auto const frame = capture_excluding_own_windows(f.desk.displays, f.desk.grabber, f.desk.overlay_control,
                                                     { 0, 0, 0, 10 }, {});
    ASSERT_TRUE(frame.has_value());
    ASSERT_FALSE(frame->has_value());
    EXPECT_EQ(frame->error().message(), "zero dimensions 0\u00d710");
    EXPECT_FALSE(f.desk.overlay->hidden_from_capture);
}

TEST(ReassertOverlayTopmost, RaisesTheOverlayAndNamesItOnce)
{
    OwnDesktop f;
    log::CaptureScope capture;
    reassert_overlay_topmost(f.desk.overlay_control);
    reassert_overlay_topmost(f.desk.overlay_control);
    // Both calls raise the window, but the log line is written for the first one only, which keeps
    // repeated calls from filling the log.
    EXPECT_EQ(f.desk.raises, 2);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string> { "[overlay] z-order target: hwnd 0x3a00007 class 'korivane'" });

    f.desk.overlay->shown = false;
    reassert_overlay_topmost(f.desk.overlay_control);
    // The count stays at 2 because a hidden overlay is not raised.
    EXPECT_EQ(f.desk.raises, 2);
}

} // namespace
} // namespace korivane
