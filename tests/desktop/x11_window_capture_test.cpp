/*
 * Checks the capture of a single window when something else lies over it, and the opacity value
 * that decides whether a covering window hides it. A red xterm is the target and a blue one the
 * cover; the captured frame is compared pixel by pixel with masks worked out from the windows'
 * rectangles. The cover is then made nearly transparent and the keep set is expected to be whole
 * again. The second test reads the opacity property from a window the test made itself.
 */
#include <algorithm>
#include <ranges>

#include <gtest/gtest.h>

#include "capture/keep_set.h"
#include "capture/window_capture.h"
#include "desktop/window_primitives.h"
#include "gfx/geometry.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_screen_grabber.h"
#include "platform/linux/linux_windows.h"
#include "support/desktop_printers.h"
#include "x11_test_support.h"

namespace korivane {
namespace {

using testing::ColouredXterm;
using testing::run_command;
using testing::TestDisplay;

constexpr Rgba RED { 255, 0, 0, 255 };
// Opacity is a 32-bit share of 0xffffffff, which is 255 times 0x01010101, so this is 16/255 or
// about 6 percent.
constexpr std::uint32_t FAINT = 16u * 0x01010101u;

class X11WindowCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(display.get(), nullptr) << "no X display: run under scripts/with-desktop";
        run_command({ "xdotool", "mousemove", "3190", "1070" });
    }

    bool screen_shows(Rect const& area, Rgba colour)
    {
        auto const frame = grabber.grab(area);
        return frame &&
               std::ranges::all_of(std::views::iota(0u, area.width * area.height), [&](std::uint32_t i) {
                   // One index runs over the area row by row: in a 4 by 4 area, i = 6 is x 2, y 1.
                   return frame->at(i % area.width, i / area.width) == colour;
               });
    }

    TestDisplay display;
    LinuxDisplays displays;
    LinuxScreenGrabber grabber;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    // Built from the three members above, so it has to be declared after them.
    CapturePorts ports { windows, displays, grabber };
};

TEST_F(X11WindowCapture, CoverIsGreyedAndThePanelMasked)
{
    ColouredXterm target("korivane-keep-target", "60x20+300+200", "red");
    auto const inside = target.inside();
    ASSERT_TRUE(display.wait_until([&] { return screen_shows({ inside.x + 2, inside.y + 2, 4, 4 }, RED); }));
    // Another program's window over the target's lower right part.
    ColouredXterm cover("korivane-keep-cover",
                        "20x5+" + std::to_string(inside.x + 150) + "+" + std::to_string(inside.y + 120),
                        "blue");
    // Called on the spot. The frame is looked up afresh in each round, because the window manager
    // may still be framing the cover, and the last value found is returned.
    auto const cover_frame = [&] {
        std::optional<Rect> frame;
        display.wait_until([&] {
            auto const facts = windows.facts(cover.window());
            frame = facts ? window_frame_rect(*facts) : std::nullopt;
            return frame &&
                   screen_shows({ cover.inside().x + 2, cover.inside().y + 2, 4, 4 }, { 0, 0, 255, 255 });
        });
        return frame;
    }();
    ASSERT_TRUE(cover_frame.has_value());
    // Without an overlap the pixel check below would pass with no cover masked.
    ASSERT_TRUE(overlaps(*cover_frame, inside));

    std::vector<Rect> const panel { { inside.x + 10, inside.y + 10, 30, 20 } };
    auto const capture = capture_window(ports, target.window(), panel);
    ASSERT_TRUE(capture.has_value()) << capture.error().render();
    auto const frame_rect = window_frame_rect(windows, target.window());
    ASSERT_TRUE(frame_rect.has_value());
    EXPECT_EQ(capture->rect, *frame_rect);

    // Inside the target: the panel and the cover grey, everything else the target's own red.
    int wrong = 0;
    for (std::uint32_t y = 0; y < capture->frame.height; ++y)
        for (std::uint32_t x = 0; x < capture->frame.width; ++x) {
            Point const p { capture->rect.x + std::int64_t { x }, capture->rect.y + std::int64_t { y } };
            // The capture includes the target's window manager frame, whose colours the test
            // cannot know, so those pixels are skipped.
            if (!contains(inside, p))
                continue;
            // The cover is masked by its whole frame, title bar included, not just by its blue
            // inside.
            auto const expected = contains(panel[0], p) || contains(*cover_frame, p) ? MASK_GREY : RED;
            // `wrong` goes up for mismatches alone, and the first three are reported with their
            // screen position.
            if (capture->frame.at(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "at " << p.x << "," << p.y;
        }
    EXPECT_EQ(wrong, 0);

    // Seen through, the cover no longer hides the target.
    cover.set_opacity(FAINT);
    // The property is set by another process, so wait until the window's facts show it before the
    // keep set is built.
    ASSERT_TRUE(display.wait_until([&] {
        auto const facts = windows.facts(cover.window());
        return facts && facts->opacity == FAINT;
    }));
    auto const keep = build_keep_set(windows, target.window(), capture->rect);
    // A single rectangle equal to the captured one means that nothing was cut out for the cover.
    EXPECT_EQ(keep, std::vector<Rect> { capture->rect });
}

TEST_F(X11WindowCapture, OpacityIsReadFromTheWindow)
{
    auto const window = display.create_window(200, 200, 150, 150, 0x00ff00, false, "korivane-opacity");
    ASSERT_TRUE(display.wait_until([&] { return windows.facts(window).has_value(); }));
    // A window without the property has no opacity value, which is kept apart from a value of full
    // opacity.
    EXPECT_EQ(windows.facts(window)->opacity, std::nullopt);

    // One step above FAINT: 16 was see-through in the test above and 17 is not, which pins the
    // limit between them. Xlib takes 32-bit property data as longs, hence the type.
    unsigned long const opacity = 17u * 0x01010101u;
    XChangeProperty(display.get(), window, XInternAtom(display.get(), "_NET_WM_WINDOW_OPACITY", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(&opacity), 1);
    XSync(display.get(), False);
    auto const facts = windows.facts(window);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->opacity, std::optional<std::uint32_t> { 17u * 0x01010101u });
    EXPECT_FALSE(is_see_through(*facts));
    display.destroy_window(window);
}

} // namespace
} // namespace korivane
