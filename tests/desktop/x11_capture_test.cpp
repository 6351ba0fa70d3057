/*
 * Checks screen capture on a real X server by putting windows of known colours on the screen and
 * counting or comparing pixels. The fixture starts a red xterm and waits until it is painted; the
 * tests then capture its rectangle through the grabber and the layers above it. They cover plain
 * captures, captures across two monitors, captures that leave the overlay out, and areas that the
 * grabber must refuse. Windows appear asynchronously, so the pictures are taken after a wait for
 * the expected colours.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "capture/own_windows.h"
#include "capture/screen_grab.h"
#include "gfx/geometry.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_overlay_control.h"
#include "platform/linux/linux_screen_grabber.h"
#include "platform/linux/linux_windows.h"
#include "support/desktop_printers.h"
#include "x11_test_support.h"

namespace korivane {
namespace {

using testing::ColouredXterm;
using testing::run_command;
using testing::TestDisplay;

constexpr Rect LEFT { 0, 0, 1920, 1080 };
// The right monitor begins 56 pixels lower and ends level with the left one (56 + 1024 = 1080).
// The strip from x 1920 to 3199 and y 0 to 55 therefore belongs to the screen but to no monitor.
constexpr Rect RIGHT { 1920, 56, 1280, 1024 };
constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba MAGENTA { 255, 0, 255, 255 };

int count_pixels(RgbaFrame const& frame, Rgba colour)
{
    int count = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x)
            count += frame.at(x, y) == colour;
    return count;
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the bodies use the display
        // without checking it again.
        ASSERT_NE(display.get(), nullptr) << "no X display: run under scripts/with-desktop";
        // The pointer out of the way of every picture taken here.
        run_command({ "xdotool", "mousemove", "3190", "1070" });
    }

    // Starts a red xterm and answers the rectangle of its inside (xwininfo's view), once the screen
    // shows it.
    Rect start_red_xterm(std::string const& title, std::string const& geometry)
    {
        // Held by the fixture because destroying the object ends the xterm, which has to stay up
        // after this method returns.
        m_xterm = std::make_unique<ColouredXterm>(title, geometry, "red");
        Rect const inside = m_xterm->inside();
        // The sample is a 4 by 4 patch two pixels inside the corner, hence 16 red pixels. EXPECT
        // is used because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(display.wait_until([&] {
            auto const frame = grabber.grab({ inside.x + 2, inside.y + 2, 4, 4 });
            return frame && count_pixels(*frame, RED) == 16;
        }));
        return inside;
    }

    TestDisplay display;
    LinuxDisplays displays;
    LinuxScreenGrabber grabber;
    LinuxOverlayControl overlay;
    std::unique_ptr<ColouredXterm> m_xterm;
};

TEST_F(X11Capture, ReadsWhatIsOnTheScreen)
{
    auto const inside = start_red_xterm("korivane-capture", "40x10+300+200");
    auto const frame = capture_rect(displays, grabber, inside);
    ASSERT_TRUE(frame.has_value()) << frame.error().render();
    EXPECT_EQ(frame->width, inside.width);
    EXPECT_EQ(frame->height, inside.height);
    // Every pixel of the window's inside, the padding byte read as opaque.
    EXPECT_EQ(count_pixels(*frame, RED), static_cast<int>(inside.width * inside.height));

    // A larger rectangle shows the window at its place and something else around it.
    Rect const around { inside.x - 10, inside.y - 40, inside.width + 20, inside.height + 50 };
    auto const wider = capture_rect(displays, grabber, around);
    ASSERT_TRUE(wider.has_value());
    // The larger rectangle starts 10 pixels left of the inside and 40 above it, so the window's
    // first pixel lies at (10, 40) in the frame. The point (5, 35) is outside the window's inside.
    EXPECT_EQ(wider->at(10, 40), RED);
    EXPECT_EQ(wider->at(10 + inside.width - 1, 40 + inside.height - 1), RED);
    EXPECT_NE(wider->at(5, 35), RED);
}

TEST_F(X11Capture, ComposesTheMonitorsAcrossTheirBorder)
{
    // A window across both monitors, its top above the right monitor, where no monitor shows it.
    auto const inside = start_red_xterm("korivane-straddle", "40x10+1800+20");
    // These make sure that the window manager really left the window across the border at x 1920
    // and above y 56; otherwise the comparison below would not reach the uncovered strip.
    ASSERT_LT(inside.x, 1920);
    ASSERT_GT(inside.x + static_cast<std::int32_t>(inside.width), 1920);
    ASSERT_LT(inside.y, 56);

    auto const frame = capture_rect(displays, grabber, inside);
    ASSERT_TRUE(frame.has_value()) << frame.error().render();
    ASSERT_EQ(frame->width, inside.width);
    int wrong = 0;
    for (std::uint32_t y = 0; y < frame->height; ++y)
        for (std::uint32_t x = 0; x < frame->width; ++x) {
            // From frame to screen coordinates: with the inside starting at x 1800, column 119 is
            // the left monitor's last (1919) and column 120 the right one's first (1920), which is
            // black down to y 55.
            Point const p { inside.x + std::int64_t { x }, inside.y + std::int64_t { y } };
            auto const expected = contains(LEFT, p) || contains(RIGHT, p) ? RED : OPAQUE_BLACK;
            // Mismatches are added up and checked once, so a bad picture gives one failure instead
            // of thousands.
            wrong += frame->at(x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(X11Capture, OverlayIsLeftOutOfAnExcludingCaptureAndComesBack)
{
    auto const inside = start_red_xterm("korivane-overlay", "40x10+300+200");
    Rect const drawn { inside.x + 20, inside.y + 20, 60, 40 };
    // Override-redirect, so the window lands exactly on `drawn` without a frame, and a capture of
    // that rectangle is magenta throughout.
    auto const window = display.create_window(drawn.x, drawn.y, drawn.width, drawn.height, 0xff00ff, true,
                                              "korivane-overlay", "Korivane");
    auto const shows_overlay = [&] {
        auto const frame = capture_rect(displays, grabber, drawn);
        return frame && count_pixels(*frame, MAGENTA) == static_cast<int>(drawn.width * drawn.height);
    };
    ASSERT_TRUE(display.wait_until(shows_overlay));

    // The result has two layers. The outer one is empty when there is nothing to leave out, as
    // here with no overlay set and no rectangles to blank; the inner one holds the frame or an
    // error.
    EXPECT_FALSE(capture_excluding_own_windows(displays, grabber, overlay, inside, {}).has_value());
    overlay.set_window(window);
    auto const shown = overlay.shown_overlay();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->id, window);
    EXPECT_EQ(shown->class_name, "Korivane");

    // 10 by 10 pixels in the corner, clear of the overlay that starts 20 pixels further in, so
    // exactly 100 pixels must turn grey.
    std::vector<Rect> const blank { { inside.x, inside.y, 10, 10 } };
    auto const frame = capture_excluding_own_windows(displays, grabber, overlay, inside, blank);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value()) << frame->error().render();
    EXPECT_EQ(count_pixels(**frame, MAGENTA), 0);
    EXPECT_EQ(count_pixels(**frame, MASK_GREY), 100);
    // The 60 by 40 pixels under the overlay must be red again: the capture shows what lies beneath
    // it, not a hole.
    EXPECT_EQ(count_pixels(**frame, RED), static_cast<int>(inside.width * inside.height) - 100);
    EXPECT_TRUE(display.wait_until(shows_overlay));

    // Another always-on-top window over it; the overlay is put back above.
    auto const cover =
        display.create_window(drawn.x, drawn.y, drawn.width, drawn.height, 0x0000ff, true, "cover");
    // The cover has the overlay's exact rectangle and was raised later, so the overlay's magenta
    // must go before raising it again proves anything.
    ASSERT_TRUE(display.wait_until([&] { return !shows_overlay(); }));
    reassert_overlay_topmost(overlay);
    EXPECT_TRUE(display.wait_until(shows_overlay));

    display.destroy_window(cover);
    display.destroy_window(window);
    // The control still has the window's id, but a destroyed window no longer counts as shown.
    EXPECT_FALSE(overlay.shown_overlay().has_value());
}

TEST_F(X11Capture, GrabberRefusesAreasOffTheScreen)
{
    // Partly off the screen; and sizes and places that the protocol would cut short to ones on it.
    for (auto const& area : std::vector<Rect> { { 3100, 1000, 200, 200 },
                                                { 0, 0, 0x10000 + 100, 10 },
                                                { 0, 0, 10, 0x10000 + 100 },
                                                { 0x10000 + 100, 0, 10, 10 },
                                                { 0, 0x10000 + 100, 10, 10 } }) {
        // The first area ends at x 3300 and y 1200 on a 3200 by 1080 screen. In the others,
        // 0x10000 + 100 cut to 16 bits would be 100, and the request would succeed with a picture
        // of the wrong area.
        auto const frame = grabber.grab(area);
        ASSERT_FALSE(frame.has_value()) << ::testing::PrintToString(area);
        EXPECT_EQ(frame.error().message(), "XGetImage failed");
    }
}

} // namespace
} // namespace korivane
