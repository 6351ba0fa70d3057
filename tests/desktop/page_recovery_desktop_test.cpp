// The real program recovers a page that failed to load: the shell is asked (through the environment)
// to refuse the overlay page's loads, as a load that fails would end. And a page whose web process
// is killed, once or again and again while it starts, comes back as the user left it: the caption
// toggle, the place and size the user gave the panel, icon mode; the program runs on throughout.

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "desktop/desktop_probe.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"
#include "desktop/web_processes.h"
#include "support/program_launch.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_for;
using desktop_probe::spin_until;
using korivane::test::accessible_tree;
using korivane::test::kill_web_processes;
using korivane::test::list_item_place;
using korivane::test::node_where;
using korivane::test::press_button;
using korivane::test::RunningProgram;
using korivane::test::shows_text_starting;
using korivane::test::started_panel;
using korivane::test::web_processes_of;
using korivane::testing::run_command;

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
    ASSERT_TRUE(spin_until([&] { return press_button(program, "Switch app"); }, 10s));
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

// A window's rectangle on the screen (x, y, width, height) while it is shown.
std::optional<std::array<int, 4>> window_place(desktop_probe::Connection const& x, Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(x.get(), window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &left, &top, &child);
    return std::array<int, 4> { left, top, attributes.width, attributes.height };
}

// The panel page killed and started again, with its start-up done: it has said that it runs once
// more, and `ready` holds (read from the accessible tree).
bool panel_started_again(RunningProgram const& program, std::size_t loads_before,
                         std::function<bool(std::vector<nlohmann::json> const&)> const& ready)
{
    return spin_until([&] { return program.page_starts("panel") > loads_before; }, 60s) &&
           spin_until([&] { return ready(accessible_tree(program.pid())); }, 60s);
}

bool shows_ready_line(std::vector<nlohmann::json> const& nodes)
{
    return shows_text_starting(nodes, "Korivane ready — using ");
}

// The caption button's label in the quick menu, which is opened for it when it is closed (the
// caption toggle closes it); empty when it cannot be read.
std::string caption_in_quick_menu(RunningProgram const& program)
{
    std::string label;
    auto const read = [&] {
        auto const nodes = accessible_tree(program.pid());
        for (auto const* name : { "Caption: on", "Caption: off" })
            if (node_where(nodes, "toggle button", name))
                label = name;
        return !label.empty();
    };
    if (read())
        return label;
    if (!press_button(program, "More actions"))
        return {};
    spin_until(read, 10s);
    return label;
}

// The autopilot switched on and then the caption toggled off in the quick menu; the web process is
// killed. The panel that starts again works with captions off and says the autopilot was turned off.
TEST(PageRecoveryOnDesktop, ACaptionTurnedOffStaysOffAndTheAutopilotSaysItWasTurnedOffAfterACrash)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(started_panel(x, program)) << program.output();

    // The autopilot button saves the working settings; the caption toggle after it is not saved.
    ASSERT_TRUE(press_button(program, "✈ Autopilot"));
    ASSERT_TRUE(spin_until(
        [&] {
            return node_where(accessible_tree(program.pid()), "toggle button", "⏸ Autopilot").has_value();
        },
        10s));
    ASSERT_EQ(caption_in_quick_menu(program), "Caption: on");
    ASSERT_TRUE(press_button(program, "Caption: on"));
    ASSERT_EQ(caption_in_quick_menu(program), "Caption: off");

    auto const loads = program.page_starts("panel");
    ASSERT_TRUE(kill_web_processes(program.pid()));
    ASSERT_TRUE(panel_started_again(program, loads, shows_ready_line)) << program.output();

    auto const nodes = accessible_tree(program.pid());
    EXPECT_TRUE(shows_text_starting(nodes, "Autopilot was turned off when the panel started again."));
    EXPECT_TRUE(node_where(nodes, "toggle button", "✈ Autopilot").has_value()) << "the autopilot runs again";
    EXPECT_EQ(caption_in_quick_menu(program), "Caption: off")
        << "the caption came back on after the panel started again";
    EXPECT_TRUE(program.still_runs());
}

// The user moves the panel and gives it another size, then collapses it to its icon and moves the
// icon; each time the web process is killed. The panel that starts again stands where the user left
// it, at its size, and the collapsed one comes back as the icon, where the icon was.
TEST(PageRecoveryOnDesktop, AMovedPanelAndItsIconStayWhereTheUserLeftThemAfterACrash)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    auto const panel = started_panel(x, program);
    ASSERT_TRUE(panel) << program.output();

    auto const id = std::to_string(*panel);
    ASSERT_EQ(run_command({ "xdotool", "windowsize", "--sync", id, "500", "650" }).status, 0);
    ASSERT_EQ(run_command({ "xdotool", "windowmove", "--sync", id, "300", "200" }).status, 0);
    std::array<int, 4> const moved { 300, 200, 500, 650 };
    ASSERT_TRUE(spin_until([&] { return window_place(x, *panel) == moved; }, 10s));

    auto loads = program.page_starts("panel");
    ASSERT_TRUE(kill_web_processes(program.pid()));
    ASSERT_TRUE(panel_started_again(program, loads, shows_ready_line)) << program.output();
    EXPECT_EQ(window_place(x, *panel), moved) << "the panel did not stay where the user left it";

    // Collapsed to the icon, which the user then moves.
    ASSERT_TRUE(press_button(program, "Collapse to floating icon"));
    ASSERT_TRUE(spin_until(
        [&] {
            auto const place = window_place(x, *panel);
            return place && (*place)[2] == 56 && (*place)[3] == 56;
        },
        10s));
    ASSERT_EQ(run_command({ "xdotool", "windowmove", "--sync", id, "900", "400" }).status, 0);
    std::array<int, 4> const icon { 900, 400, 56, 56 };
    ASSERT_TRUE(spin_until([&] { return window_place(x, *panel) == icon; }, 10s));

    loads = program.page_starts("panel");
    ASSERT_TRUE(kill_web_processes(program.pid()));
    EXPECT_TRUE(panel_started_again(
        program, loads,
        [](auto const& nodes) { return node_where(nodes, "push button", "Expand Korivane").has_value(); }))
        << "the panel did not come back as its icon\n"
        << program.output();
    EXPECT_EQ(window_place(x, *panel), icon);
    EXPECT_TRUE(program.still_runs());
}

// The web process is killed three times in quick succession, each new one as soon as it appears,
// while it is still starting. The program never ends (WebKit used to abort it when a process died
// before it had sent its id), and the pages come back: the panel shows its ready line and answers
// the user, and the overlay runs again.
TEST(PageRecoveryOnDesktop, ThreeQuickKillsOfTheWebProcessEndWithAWorkingPanelAndTheProgramRunsOn)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    auto const panel = started_panel(x, program);
    ASSERT_TRUE(panel) << program.output();

    auto const loads = program.page_starts("panel");
    std::vector<pid_t> killed = web_processes_of(program.pid());
    ASSERT_FALSE(killed.empty());
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    for (int kill = 1; kill < 3; ++kill) {
        // The next web process, killed the moment it is there.
        bool hit = false;
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (!hit && std::chrono::steady_clock::now() < until && program.still_runs()) {
            for (pid_t pid : web_processes_of(program.pid()))
                if (std::ranges::find(killed, pid) == killed.end()) {
                    ::kill(pid, SIGKILL);
                    killed.push_back(pid);
                    hit = true;
                }
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(program.still_runs()) << "the program ended\n" << program.output();
        ASSERT_TRUE(hit) << "no new web process to kill\n" << program.output();
    }

    ASSERT_TRUE(panel_started_again(program, loads, shows_ready_line)) << "the panel did not come back\n"
                                                                       << program.output();
    EXPECT_TRUE(program.still_runs());
    ASSERT_TRUE(press_button(program, "More actions"));
    EXPECT_TRUE(spin_until([&] { return press_button(program, "Switch app"); }, 10s))
        << "the panel does not answer";
    auto const output = program.output();
    EXPECT_EQ(output.find("giving up on it"), std::string::npos) << output;
    EXPECT_TRUE(spin_until(
        [&] {
            auto const text = program.output();
            return text.rfind("[startup] overlay page alive") > text.rfind("web process crashed");
        },
        60s))
        << "the overlay page did not run again\n"
        << program.output();

    // Closing the panel ends the program as ever, also when it runs on from inside a launch that
    // WebKit gave up on.
    x.close_politely(*panel);
    EXPECT_EQ(program.wait_for_exit(30s), 0) << program.output();
}

} // namespace
