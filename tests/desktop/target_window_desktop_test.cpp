// The target-window and docking commands of the real program core on a real X desktop: the panel
// page calls them as it does in use, and xdotool, xwininfo and xprop read back what happened.

#include <filesystem>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program_commands.h"
#include "capture/own_windows.h"
#include "desktop/desktop_probe.h"
#include "desktop/page_script.h"
#include "desktop/panel_chrome.h"
#include "desktop/program_shell.h"
#include "desktop/x11_test_support.h"
#include "platform/linux/linux_platform.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using nlohmann::json;
using testing::numbers_after;
using testing::run_command;

// The window manager's frame around a client: its ancestor right below the root. (`xwininfo -frame`
// looks at frames only when the window is picked with the mouse; given an id it measures the
// client.)
std::string frame_window_of(std::uint64_t window)
{
    auto id = std::to_string(window);
    for (int depth = 0; depth < 8; ++depth) {
        auto const tree = run_command({ "xwininfo", "-tree", "-id", id }).output;
        auto const at = tree.find("Parent window id: ");
        if (at == std::string::npos)
            break;
        auto const line = tree.substr(at, tree.find('\n', at) - at);
        if (line.find("(the root window)") != std::string::npos)
            break;
        id = line.substr(std::string_view("Parent window id: ").size());
        id = id.substr(0, id.find(' '));
    }
    return id;
}

// A window's frame as the window manager draws it, as xwininfo sees it.
Rect frame_of(std::uint64_t window)
{
    auto const info = run_command({ "xwininfo", "-id", frame_window_of(window) }).output;
    auto const x = numbers_after(info, "Absolute upper-left X:");
    auto const y = numbers_after(info, "Absolute upper-left Y:");
    auto const width = numbers_after(info, "Width:");
    auto const height = numbers_after(info, "Height:");
    if (x.empty() || y.empty() || width.empty() || height.empty())
        return {};
    return { static_cast<std::int32_t>(x[0]), static_cast<std::int32_t>(y[0]),
             static_cast<std::uint32_t>(width[0]), static_cast<std::uint32_t>(height[0]) };
}

json rect_json(Rect const& r)
{
    return { { "x", r.x }, { "y", r.y }, { "width", r.width }, { "height", r.height } };
}

std::optional<std::uint64_t> active_window()
{
    auto const out = run_command({ "xdotool", "getactivewindow" });
    if (out.status != 0)
        return std::nullopt;
    return std::strtoull(out.output.c_str(), nullptr, 10);
}

class ProgramTargetsOnDesktop : public test::ProgramShellTest {
protected:
    void SetUp() override
    {
        auto const data = m_temp.path() / "data";
        ASSERT_NO_FATAL_FAILURE(open_shell(test::linux_platform_on_data_folder(data), data));
    }

    void start()
    {
        start_program();
        ASSERT_TRUE(spin_until([&] { return invoke("backend_ready").value("value", false); }, 60s));
    }

    // Starts collecting an event's payloads in a page, in `window.__seen[event]`.
    void collect(char const* page, std::string const& event)
    {
        run(page,
            fmt::format(
                "window.__seen = window.__seen || {{}}; window.__seen[{0}] = [];\n"
                "window.__KORIVANE_IPC__.addEventHandler({0}, (e) => window.__seen[{0}].push(e.payload));\n"
                "await window.__KORIVANE_IPC__.invoke('plugin:event|listen', {{ event: {0} }});\n"
                "return true;",
                json(event).dump()));
    }
    json seen(char const* page, std::string const& event)
    {
        return run(page, fmt::format("return window.__seen[{}];", json(event).dump()));
    }

    WindowId panel_window()
    {
        std::optional<WindowId> panel;
        spin_until([&] { return (panel = find_panel_window(*m_platform.windows)).has_value(); });
        return panel.value_or(0);
    }

    test::TempDir m_temp;
};

TEST_F(ProgramTargetsOnDesktop, AMinimisedWindowIsPinnedRestoredReportedAndFocusedFromThePanel)
{
    // Before start-up has registered the state the probe is refused with the text the panel waits on.
    auto const early = invoke("backend_ready");
    ASSERT_TRUE(early.contains("error")) << early.dump();
    EXPECT_NE(early["error"].get<std::string>().find("state not managed"), std::string::npos) << early.dump();
    start();
    EXPECT_EQ(invoke("backend_ready"), (json { { "value", true } }));

    testing::ColouredXterm target("korivane-pin-target", "60x20+300+200", "#204080");
    auto const window = target.window();
    run_command({ "xdotool", "windowminimize", "--sync", std::to_string(window) });
    collect("panel", "app_changed");

    EXPECT_EQ(invoke("pin_target_window", { { "hwnd", window } }), (json { { "value", true } }));
    auto const state = run_command({ "xwininfo", "-id", std::to_string(window) }).output;
    EXPECT_NE(state.find("Map State: IsViewable"), std::string::npos) << state;

    // The panel heard of the window, where xwininfo sees its frame.
    json changes;
    ASSERT_TRUE(spin_until([&] {
        changes = seen("panel", "app_changed");
        return changes.is_array() && !changes.empty();
    }));
    auto const last = changes.back();
    EXPECT_EQ(last["hwnd"], window);
    EXPECT_EQ(last["rect"], rect_json(frame_of(window)));
    EXPECT_EQ(last["exe_name"], "xterm");
    EXPECT_EQ(invoke("get_shared_app_info")["value"]["hwnd"], window);

    // Sending a task from the panel hands the focus back to the target.
    auto const panel = panel_window();
    ASSERT_TRUE(desktop_probe::activate_window(panel));
    EXPECT_EQ(invoke("focus_target_window"), (json { { "value", nullptr } }));
    EXPECT_TRUE(spin_until([&] { return active_window() == window; }, 10s)) << active_window().value_or(0);
}

// A window of another process that reserves a strip at the top of the left monitor, as a desktop
// panel does, so the window manager's work area no longer starts at the top of the screen. (A
// window of the test's own process would count as one of the program's windows, and the program
// would take it for its panel.)
class TopStrut {
public:
    explicit TopStrut(std::uint32_t height) : m_xterm("korivane-top-strut", "80x2+0+0", "#202020")
    {
        run_command({ "xprop", "-id", std::to_string(m_xterm.window()), "-f", "_NET_WM_STRUT_PARTIAL", "32c",
                      "-set", "_NET_WM_STRUT_PARTIAL", fmt::format("0,0,{},0,0,0,0,0,0,1919,0,0", height) });
    }

private:
    testing::ColouredXterm m_xterm;
};

std::vector<long> work_area()
{
    return numbers_after(run_command({ "xprop", "-root", "_NET_WORKAREA" }).output,
                         "_NET_WORKAREA(CARDINAL)");
}

TEST_F(ProgramTargetsOnDesktop, DocksThePanelInTheWorkAreaTheStrutLeavesAndTellsWhenItMoved)
{
    start();
    TopStrut strut(40);
    ASSERT_TRUE(spin_until([] {
        auto const area = work_area();
        return area.size() >= 4 && area[1] == 40;
    })) << fmt::format("{}", fmt::join(work_area(), ","));
    auto const panel = panel_window();
    ASSERT_NE(panel, 0u);
    // The page puts the panel in the bottom-right corner of the first screen (24 px in) on its own
    // time after start-up; a dock made before that lands would be undone by it.
    ASSERT_TRUE(spin_until(
        [&] {
            auto const frame = frame_of(panel);
            return frame.x + static_cast<std::int32_t>(frame.width) == 1920 - 24 &&
                   frame.y + static_cast<std::int32_t>(frame.height) == 1080 - 24;
        },
        20s))
        << rect_json(frame_of(panel)).dump();
    // The panel starts on the left monitor.
    place_window_frame(*m_platform.windows, panel, { 600, 300, 420, 600 });

    auto const docked = invoke("dock_panel", { { "side", "left" } });
    ASSERT_TRUE(docked.contains("value")) << docked.dump();
    auto const expected_panel = rect_json({ 0, 40, 480, 1040 });
    EXPECT_EQ(docked["value"]["panel"], expected_panel);
    EXPECT_EQ(docked["value"]["partner"], rect_json({ 480, 40, 1440, 1040 }));
    EXPECT_TRUE(spin_until([&] { return rect_json(frame_of(panel)) == expected_panel; }, 10s))
        << rect_json(frame_of(panel)).dump();

    // The partner takes the rest beside it (an xterm keeps whole character cells, so it may fall a cell
    // short of the width and height).
    testing::ColouredXterm partner("korivane-dock-partner", "40x10+1200+500", "#305020");
    auto const filled = invoke("dock_fill", { { "hwnd", partner.window() }, { "side", "left" } });
    EXPECT_EQ(filled["value"], rect_json({ 480, 40, 1440, 1040 })) << filled.dump();
    Rect placed;
    EXPECT_TRUE(spin_until(
        [&] {
            placed = frame_of(partner.window());
            return placed.x == 480 && placed.y == 40;
        },
        10s))
        << rect_json(placed).dump();
    EXPECT_LE(placed.width, 1440u);
    EXPECT_GT(placed.width, 1440u - 40u);
    EXPECT_LE(placed.height, 1040u);
    EXPECT_GT(placed.height, 1040u - 40u);

    // Moved away from the edge: 4 px still counts as docked, 5 px does not.
    for (auto const& [offset, intact] : { std::pair { 5, false }, std::pair { 4, true } }) {
        place_window_frame(*m_platform.windows, panel, { offset, 40, 480, 1040 });
        ASSERT_TRUE(spin_until([&] { return frame_of(panel).x == offset; }, 10s)) << offset;
        EXPECT_EQ(invoke("dock_is_intact", { { "side", "left" } }), (json { { "value", intact } })) << offset;
    }

    // Pointing at the right monitor in the target list outlines it on the overlay.
    ASSERT_TRUE(spin_until([&] { return m_shell->is_page_loaded("overlay"); }));
    collect("overlay", "overlay:update");
    EXPECT_EQ(invoke("flash_monitor", { { "monitorIndex", 1 } }), (json { { "value", nullptr } }));
    json updates;
    ASSERT_TRUE(spin_until([&] {
        updates = seen("overlay", "overlay:update");
        return updates.is_array() && !updates.empty();
    }));
    EXPECT_EQ(updates.back()["kind"], "app_boundary");
    EXPECT_EQ(updates.back()["bbox"], rect_json({ 1920, 56, 1280, 1024 }));
    EXPECT_EQ(updates.back()["text"], "Screen");

    // On the right monitor a quarter (320 px) is narrower than the panel lets itself be: it docks at
    // its least width, the page's 360 px with the frame around them.
    place_window_frame(*m_platform.windows, panel, { 2200, 300, 420, 600 });
    ASSERT_TRUE(spin_until([&] { return frame_of(panel).x == 2200; }, 10s))
        << rect_json(frame_of(panel)).dump();
    auto const least = m_platform.windows->facts(panel)->least_frame_width;
    ASSERT_TRUE(least.has_value());
    EXPECT_GE(*least, 360u);
    auto const narrow = invoke("dock_panel", { { "side", "right" } });
    ASSERT_TRUE(narrow.contains("value")) << narrow.dump();
    auto const expected_narrow = rect_json({ 3200 - static_cast<std::int32_t>(*least), 56, *least, 1024 });
    EXPECT_EQ(narrow["value"]["panel"], expected_narrow);
    EXPECT_TRUE(spin_until([&] { return rect_json(frame_of(panel)) == expected_narrow; }, 10s))
        << rect_json(frame_of(panel)).dump();
}

} // namespace
} // namespace korivane
