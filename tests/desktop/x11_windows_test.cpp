/*
 * Checks what the window layer says about real X windows: their facts, stacking, foreground,
 * minimising, restoring, placing and minimum width, and which windows count as the program's own.
 * Windows of another program are xterms, and their expected frames come from xwininfo and xprop,
 * so the code under test is compared with an independent source. The program's own windows are
 * made on the test's X connection and carry its process id. The window manager acts
 * asynchronously, so most changes are followed by a wait before the facts are compared.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "capture/own_windows.h"
#include "desktop/panel_chrome.h"
#include "desktop/window_eligibility.h"
#include "desktop/window_identity.h"
#include "desktop/window_list.h"
#include "desktop/window_primitives.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_windows.h"
#include "support/desktop_printers.h"
#include "x11_test_support.h"

namespace korivane {
namespace {

using testing::ChildProcess;
using testing::numbers_after;
using testing::run_command;
using testing::TestDisplay;

// An xterm running nothing, found by its unique title once the window manager has taken it on.
class Xterm {
public:
    // `title` is moved into the member first, so the argument list has to use `m_title`; this
    // works because `m_title` is declared before `m_process`.
    Xterm(TestDisplay& display, LinuxWindows& windows, std::string title, std::string geometry)
        : m_title(std::move(title)),
          m_process({ "xterm", "-T", m_title, "-geometry", geometry, "-bg", "red", "-fg", "red", "-cr", "red",
                      "-fn", "fixed", "-b", "0", "+sb", "-e", "sleep", "600" })
    {
        // The pattern is anchored at both ends, so a title that merely contains this one does not
        // match.
        auto const found = run_command({ "xdotool", "search", "--sync", "--name", "^" + m_title + "$" });
        // Parsing stops at the end of the first line, and empty output gives 0, the value for no
        // window.
        m_window = std::strtoull(found.output.c_str(), nullptr, 10);
        // The search can find the window before the window manager lists it, and the tests rely on
        // that list.
        display.wait_until([&] {
            auto const listed = windows.top_level_windows();
            return std::ranges::find(listed, m_window) != listed.end();
        });
    }

    WindowId window() const { return m_window; }
    pid_t pid() const { return m_process.pid(); }
    std::string const& title() const { return m_title; }

    // What xwininfo and xprop say of the window: its place on the root and the window manager's frame.
    Rect expected_frame() const
    {
        auto const id = std::to_string(m_window);
        auto const info = run_command({ "xwininfo", "-id", id }).output;
        auto const extents =
            numbers_after(run_command({ "xprop", "-id", id, "_NET_FRAME_EXTENTS" }).output, "=");
        auto const x = numbers_after(info, "Absolute upper-left X:").at(0);
        auto const y = numbers_after(info, "Absolute upper-left Y:").at(0);
        auto const w = numbers_after(info, "Width:").at(0);
        auto const h = numbers_after(info, "Height:").at(0);
        EXPECT_EQ(extents.size(), 4u);
        // The property gives left, right, top and bottom in this order. With fewer than four
        // numbers at() throws, which fails the test instead of reading past the end.
        auto const [left, right, top, bottom] =
            std::array { extents.at(0), extents.at(1), extents.at(2), extents.at(3) };
        // With extents 1, 1, 20, 1 an inside of 364 by 199 at (201, 170) gives a frame of 366 by
        // 220 at (200, 150).
        return { static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
                 static_cast<std::uint32_t>(w + left + right), static_cast<std::uint32_t>(h + top + bottom) };
    }

private:
    std::string m_title;
    ChildProcess m_process;
    // Stays 0 until the constructor body has found the window.
    WindowId m_window = 0;
};

class X11Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, so the tests can use the connection freely.
        ASSERT_NE(display.get(), nullptr) << "no X display: run under scripts/with-desktop";
    }

    TestDisplay display;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
};

TEST_F(X11Windows, FactsOfAnotherProgramsWindow)
{
    Xterm xterm(display, windows, "korivane-facts", "60x15+200+150");
    ASSERT_NE(xterm.window(), 0u);

    auto const facts = windows.facts(xterm.window());
    ASSERT_TRUE(facts.has_value());
    // The xterm is spawned directly, without a shell between, so the child's process id is the one
    // its window names.
    EXPECT_EQ(facts->process_id, static_cast<std::uint32_t>(xterm.pid()));
    EXPECT_EQ(facts->title, "korivane-facts");
    // The two names are the two halves of the window's WM_CLASS and differ here in their capitals.
    EXPECT_EQ(facts->class_name, "XTerm");
    EXPECT_EQ(facts->instance_name, "xterm");
    EXPECT_EQ(facts->type, WindowType::normal);
    EXPECT_TRUE(facts->visible);
    EXPECT_FALSE(facts->minimized);
    EXPECT_FALSE(facts->cloaked);
    EXPECT_FALSE(facts->click_through);
    EXPECT_EQ(facts->owner, std::nullopt);

    auto const frame = xterm.expected_frame();
    EXPECT_EQ(window_frame_rect(windows, xterm.window()), frame);
    EXPECT_EQ(facts->window_rect, frame);
    EXPECT_EQ(windows.process_exe_path(facts->process_id), "/usr/bin/xterm");
    EXPECT_EQ(process_exe_stem(windows, xterm.window()), "xterm");
    EXPECT_TRUE(is_eligible_target(windows, xterm.window(), windows.own_process_id(), false));

    // On another workspace the window is there but off the screen.
    auto const id = std::to_string(xterm.window());
    ASSERT_EQ(run_command({ "xdotool", "set_desktop_for_window", id, "1" }).status, 0);
    // Desktops count from zero, so 1 is the second one. The presence there reads as gone although
    // the window exists; its facts can still be had, with `cloaked` set.
    ASSERT_TRUE(display.wait_until([&] { return window_presence(windows, xterm.window()) == WINDOW_GONE; }));
    EXPECT_TRUE(windows.facts(xterm.window())->cloaked);
    EXPECT_FALSE(is_eligible_target(windows, xterm.window(), windows.own_process_id(), true));
    ASSERT_EQ(run_command({ "xdotool", "set_desktop_for_window", id, "0" }).status, 0);
    EXPECT_TRUE(display.wait_until([&] { return window_presence(windows, xterm.window()) == WINDOW_SHOWN; }));
}

TEST_F(X11Windows, ListForegroundMinimiseAndRestore)
{
    Xterm first(display, windows, "korivane-list-1", "60x15+100+100");
    Xterm second(display, windows, "korivane-list-2", "60x15+400+300");

    // The window manager's stacking order, topmost first.
    auto const stacked = windows.top_level_windows();
    // Counts from the top, so a smaller position is higher. The second xterm was started later and
    // is expected above the first.
    auto const position = [&](WindowId id) { return std::ranges::find(stacked, id) - stacked.begin(); };
    EXPECT_LT(position(second.window()), position(first.window()));

    // Asks for a new list at each call, so the same helper also serves after the second window has
    // been minimised.
    auto const entry = [&](WindowId id) -> std::optional<WindowInfo> {
        for (auto const& info : list_windows(windows))
            if (info.hwnd == id)
                return info;
        return std::nullopt;
    };
    // The application's name comes from its menu entry.
    EXPECT_EQ(entry(first.window()),
              (WindowInfo { first.window(), "korivane-list-1", "xterm", "XTerm", false }));

    ASSERT_EQ(run_command({ "xdotool", "windowactivate", "--sync", std::to_string(first.window()) }).status,
              0);
    ASSERT_TRUE(display.wait_until([&] { return windows.foreground_window() == first.window(); }));
    EXPECT_EQ(foreground_target_window(windows), (TargetWindow { first.window(), first.expected_frame() }));
    auto const app = foreground_app_info(windows);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->exe_name, "xterm");
    EXPECT_EQ(app->display_name, "korivane-list-1");
    EXPECT_EQ(read_window_identity(windows, first.window()),
              (WindowIdentity { "xterm", "korivane-list-1", std::nullopt, "korivane-list-1" }));

    // Kept from before the minimising, to compare with the place the window returns to.
    auto const shown_frame = second.expected_frame();
    ASSERT_EQ(run_command({ "xdotool", "windowminimize", "--sync", std::to_string(second.window()) }).status,
              0);
    ASSERT_TRUE(
        display.wait_until([&] { return window_presence(windows, second.window()) == WINDOW_MINIMIZED; }));
    auto const list = list_windows(windows);
    // Finds the first minimised entry; from there to the end none may be a shown window, so shown
    // windows come first. The check of the second window's entry below makes sure that there is a
    // minimised one to find.
    auto const shown_end = std::ranges::find_if(list, &WindowInfo::minimized);
    EXPECT_TRUE(std::all_of(shown_end, list.end(), [](auto const& i) { return i.minimized; }));
    EXPECT_EQ(entry(second.window()),
              (WindowInfo { second.window(), "korivane-list-2", "xterm", "XTerm", true }));
    EXPECT_FALSE(is_eligible_target(windows, second.window(), windows.own_process_id(), false));

    // No wait follows, unlike after the xdotool calls: the restore must not answer before the
    // window is really shown.
    EXPECT_TRUE(restore_target_window(windows, second.window()));
    EXPECT_EQ(window_presence(windows, second.window()), WINDOW_SHOWN);
    // Read at once: the window is back in its place, not on its way there from its icon.
    EXPECT_EQ(window_frame_rect(windows, second.window()), shown_frame);
}

TEST_F(X11Windows, ThisProgramsWindowsAreOwnWindowsNotTargets)
{
    // A managed window, not an override-redirect one, so the window manager lists it like an
    // application's window. The process id it carries is what makes it the program's own.
    auto const panel = display.create_window(600, 200, 300, 400, 0x00ff00, false, "korivane-panel");
    ASSERT_TRUE(display.wait_until([&] {
        auto const listed = windows.top_level_windows();
        return std::ranges::find(listed, panel) != listed.end();
    }));
    auto const facts = windows.facts(panel);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->process_id, windows.own_process_id());

    // Refused because of the process it belongs to, even though it is visible and managed.
    EXPECT_FALSE(is_eligible_target(windows, panel, windows.own_process_id(), true));
    for (auto const& info : list_windows(windows))
        EXPECT_NE(info.hwnd, panel);
    EXPECT_EQ(find_panel_window(windows), panel);
    auto const rects = own_window_rects(windows);
    // Exactly one, so a window of this process left open elsewhere would show up here.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], window_frame_rect(windows, panel));

    display.destroy_window(panel);
    // Unlike a window on another desktop, which also reads as gone, a destroyed one has no facts
    // either.
    EXPECT_EQ(window_presence(windows, panel), WINDOW_GONE);
    EXPECT_EQ(windows.facts(panel), std::nullopt);
    EXPECT_TRUE(own_window_rects(windows).empty());
}

TEST_F(X11Windows, TheLeastWidthAWindowAsksForIsReadWithItsFrame)
{
    auto const window = display.create_window(600, 200, 300, 400, 0x00ff00, false, "korivane-least");
    ASSERT_TRUE(display.wait_until([&] {
        auto const listed = windows.top_level_windows();
        return std::ranges::find(listed, window) != listed.end();
    }));
    // The window was made with position and size hints but no minimum, and that is told apart from
    // a minimum of zero.
    EXPECT_EQ(windows.facts(window)->least_frame_width, std::nullopt);

    // Less than it has, so the window manager has nothing to change: the least width of its inside
    // plus what the frame adds around it.
    XSizeHints hints {};
    // Setting the hints replaces the whole property, so place and size are given again. PMinSize
    // is what makes the two minimum fields count.
    hints.flags = USPosition | USSize | PMinSize;
    hints.x = 600;
    hints.y = 200;
    hints.width = 300;
    hints.height = 400;
    hints.min_width = 240;
    hints.min_height = 100;
    XSetWMNormalHints(display.get(), window, &hints);
    XSync(display.get(), False);
    auto const facts = windows.facts(window);
    ASSERT_TRUE(facts && facts->frame_rect);
    // The hint speaks of the inside, the fact of the frame. If the frame is 302 wide around the
    // 300 of the inside, the least frame width is 240 + 302 - 300 = 242.
    EXPECT_EQ(facts->least_frame_width, 240 + facts->frame_rect->width - 300);
    display.destroy_window(window);
}

TEST_F(X11Windows, PlacingAWindowPutsItsVisibleFrameOnTheTarget)
{
    Xterm xterm(display, windows, "korivane-dock", "60x15+100+100");
    auto const before = window_frame_rect(windows, xterm.window());
    ASSERT_TRUE(before);
    // The size stays (a terminal sizes itself in whole character cells); the frame moves.
    Rect const target { 700, 250, before->width, before->height };
    // Minimised first, so that placing the window also has to bring it back.
    run_command({ "xdotool", "windowminimize", "--sync", std::to_string(xterm.window()) });
    ASSERT_TRUE(
        display.wait_until([&] { return window_presence(windows, xterm.window()) == WINDOW_MINIMIZED; }));

    EXPECT_TRUE(place_window_frame(windows, xterm.window(), target));
    // The presence is checked at once, but the position is waited for, since the window manager
    // may still be carrying out the move.
    EXPECT_EQ(window_presence(windows, xterm.window()), WINDOW_SHOWN);
    EXPECT_TRUE(display.wait_until([&] { return window_frame_rect(windows, xterm.window()) == target; }));
    // Compared once more with xwininfo and xprop, so that an error shared by placing and reading
    // the frame would not go unnoticed.
    EXPECT_EQ(xterm.expected_frame(), target);
    EXPECT_FALSE(place_window_frame(windows, 0x7FFFFFF, target));
}

} // namespace
} // namespace korivane
