// The real program on a real X desktop: its windows appear, the overlay lets clicks through and
// stays above, and closing the panel ends it with exit code 0.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "desktop/desktop_probe.h"
#include "desktop/running_program.h"
#include "support/program_launch.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using korivane::test::RunningProgram;

TEST(ProgramOnDesktop, ShowsThePanelAndExitsWithZeroWhenThePanelIsClosed)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());

    std::optional<Window> panel;
    ASSERT_TRUE(spin_until([&] { return (panel = x.viewable_window_named("Korivane")).has_value(); }, 30s))
        << program.output();
    EXPECT_FALSE(x.attributes(*panel).override_redirect);
    EXPECT_EQ(x.attributes(*panel).width, 420);
    EXPECT_EQ(x.attributes(*panel).height, 600);

    x.close_politely(*panel);
    EXPECT_EQ(program.wait_for_exit(30s), 0) << program.output();
    EXPECT_TRUE(std::filesystem::exists(program.data_folder() / "logs" / "korivane.log"));
    EXPECT_TRUE(std::filesystem::exists(program.data_folder() / "EBWebView"));
}

TEST(ProgramOnDesktop, OverlayIsUnmanagedClickThroughAndStaysAbove)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    if (!XGetSelectionOwner(
            x.get(),
            XInternAtom(x.get(), fmt::format("_NET_WM_CM_S{}", DefaultScreen(x.get())).c_str(), False)))
        GTEST_SKIP() << "the transparent overlay is shown only with a compositing manager";
    RunningProgram program;
    ASSERT_TRUE(program.started());

    std::optional<Window> overlay;
    ASSERT_TRUE(spin_until(
        [&] { return (overlay = x.viewable_window_named("Korivane Screen Guide")).has_value(); }, 30s))
        << program.output();
    // It spans the whole desktop, both monitors of scripts/with-desktop (its page's view is put over
    // what the page draws).
    auto const attributes = x.attributes(*overlay);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, DisplayWidth(x.get(), DefaultScreen(x.get())));
    EXPECT_EQ(attributes.height, DisplayHeight(x.get(), DefaultScreen(x.get())));
    EXPECT_EQ(x.input_rectangles(*overlay), 0);
    EXPECT_NE(program.output().find("overlay shown (configured + script alive)"), std::string::npos);

    // A window of our own under the overlay, away from the panel, gets the click.
    Window below = XCreateSimpleWindow(x.get(), x.root(), 40, 40, 300, 200, 0, 0, 0x336699);
    XSelectInput(x.get(), below, ButtonPressMask);
    XStoreName(x.get(), below, "click target");
    XMapWindow(x.get(), below);
    XSync(x.get(), False);
    ASSERT_TRUE(spin_until([&] { return x.attributes(below).map_state == IsViewable; }, 10s));
    int bx = 0, by = 0;
    Window child = 0;
    XTranslateCoordinates(x.get(), below, x.root(), 150, 100, &bx, &by, &child);
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {} click 1", bx, by).c_str()), 0);
    XEvent event {};
    EXPECT_TRUE(
        spin_until([&] { return XCheckWindowEvent(x.get(), below, ButtonPressMask, &event) == True; }, 10s));

    // The click raised that window; the overlay is put back on top of everything.
    EXPECT_TRUE(spin_until(
        [&] {
            auto order = x.stacking();
            return !order.empty() && order.back() == *overlay;
        },
        10s));
    XDestroyWindow(x.get(), below);
    XSync(x.get(), False);
}

} // namespace
