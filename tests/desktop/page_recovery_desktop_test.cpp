// The real program recovers a page that failed to load: the shell is asked (through the environment)
// to refuse the overlay page's loads, as a load that fails would end.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/accessible_panel.h"
#include "desktop/desktop_probe.h"
#include "desktop/running_program.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_for;
using desktop_probe::spin_until;
using korivane::test::accessible_tree;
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

TEST(PageRecoveryOnDesktop, AnOverlayPageThatFailedToLoadIsLoadedAgainAndShown)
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
