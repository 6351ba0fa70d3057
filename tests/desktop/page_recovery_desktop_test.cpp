// The real program recovers a page that failed to load: the shell is asked (through the environment)
// to refuse the overlay page's loads, as a load that fails would end.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/desktop_probe.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_for;
using desktop_probe::spin_until;
using korivane::test::accessible_tree;
using korivane::test::list_item_place;
using korivane::test::press_button;
using korivane::test::RunningProgram;
using korivane::test::shows_text_starting;
using korivane::test::started_panel;

constexpr char const* OVERLAY_TITLE = "Korivane Screen Guide";
constexpr char const* LOST_OVERLAY_LINE = "Korivane could not start its pointer overlay; restart it";

bool has_compositor(desktop_probe::Connection const& x)
{
    return XGetSelectionOwner(
               x.get(), XInternAtom(x.get(), fmt::format("_NET_WM_CM_S{}", DefaultScreen(x.get())).c_str(),
                                    False)) != None;
}

// The theme colour of the overlay's drawing, unless the user changes it.
constexpr unsigned long OVERLAY_COLOUR = 0xFF6B35;

TEST(PageRecoveryOnDesktop, AnOverlayPageThatFailedToLoadIsLoadedAgainShownAndDraws)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    if (!has_compositor(x))
        GTEST_SKIP() << "the transparent overlay is shown only with a compositing manager";
    RunningProgram program(std::vector<std::string> { "KORIVANE_FAIL_PAGE_LOADS=overlay:1" });
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named(OVERLAY_TITLE).has_value(); }, 30s))
        << program.output();
    auto const output = program.output();
    EXPECT_NE(output.find(
                  "[shell] the overlay page: its load failed: refused on purpose; loading it again (1 of 2)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("overlay shown (configured + script alive)"), std::string::npos) << output;
    EXPECT_EQ(output.find("giving up on it"), std::string::npos) << output;

    // The overlay draws: a screen under the pointer in the target picker flashes its outline. The
    // second screen is 1280 × 1024 at (1920, 56); the outline lies just inside its edges.
    // Started past the privacy notice, which would otherwise take the pointer's hover.
    ASSERT_TRUE(started_panel(x, program)) << program.output();
    int const edge_x = 1922, edge_y = 500;
    ASSERT_FALSE(desktop_probe::is_close(x.pixel(edge_x, edge_y), OVERLAY_COLOUR, 60));
    ASSERT_TRUE(press_button(program, "More actions"));
    ASSERT_TRUE(spin_until([&] { return press_button(program, "🎯 Switch app"); }, 10s));
    std::optional<korivane::Rect> row;
    ASSERT_TRUE(spin_until(
        [&] {
            return (row = list_item_place(program, "🖥️ Screen 2 1280×1024 — this screen only"))
                .has_value();
        },
        10s));
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {}", row->x + static_cast<int>(row->width / 2),
                                      row->y + static_cast<int>(row->height / 2))
                              .c_str()),
              0);
    // The flash lasts a little over two seconds from when it reaches the overlay.
    EXPECT_TRUE(
        spin_until([&] { return desktop_probe::is_close(x.pixel(edge_x, edge_y), OVERLAY_COLOUR, 60); }, 5s))
        << std::hex << x.pixel(edge_x, edge_y);
}

TEST(PageRecoveryOnDesktop, AnOverlayThatNeverLoadsIsAnErrorLineInThePanel)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program(std::vector<std::string> { "KORIVANE_FAIL_PAGE_LOADS=overlay:3" });
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(started_panel(x, program)) << program.output();

    std::vector<nlohmann::json> nodes;
    ASSERT_TRUE(spin_until(
        [&] {
            nodes = accessible_tree(program.pid());
            return shows_text_starting(nodes, LOST_OVERLAY_LINE);
        },
        30s))
        << program.output();
    EXPECT_NE(
        program.output().find("[shell] the overlay page: its load failed: refused on purpose, and it did not "
                              "come alive after 2 new loads; giving up on it"),
        std::string::npos)
        << program.output();
    // An unloaded overlay is never put over the desktop.
    EXPECT_FALSE(x.viewable_window_named(OVERLAY_TITLE).has_value());
}

} // namespace
