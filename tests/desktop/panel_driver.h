#pragma once

// Driving the real panel page the way a user and a screen reader meet it: the accessible tree of
// the program's windows read by the Python AT-SPI bindings (not by our own accessibility port),
// buttons pressed by their names, the task box focused by its label.

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/running_program.h"
#include "gfx/geometry.h"
#include "x11_test_support.h"

namespace korivane::test {

inline constexpr char const* TASK_BOX = "What do you need help with?";

// The reader run under `timeout`: a call to an application that hangs or is ending can otherwise wait
// on the bus for good.
inline std::vector<std::string> atspi_reader(pid_t pid)
{
    return { "timeout", "30", "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(pid) };
}

// One JSON object per line of a script's output; lines that are not JSON are skipped.
inline std::vector<nlohmann::json> json_lines(std::string const& output)
{
    std::vector<nlohmann::json> nodes;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        auto node = nlohmann::json::parse(output.substr(start, end - start), nullptr, false);
        if (!node.is_discarded())
            nodes.push_back(std::move(node));
        start = end + 1;
    }
    return nodes;
}

// Every accessible object of one process's windows (role, name, text, enabled, selected, actions; with
// `extents` also showing and the screen rectangle x, y, width, height).
inline std::vector<nlohmann::json> accessible_tree(pid_t pid, bool extents = false)
{
    auto command = atspi_reader(pid);
    if (extents)
        command.emplace_back("--extents");
    return json_lines(korivane::testing::run_command(command).output);
}

inline std::optional<nlohmann::json> node_where(std::vector<nlohmann::json> const& nodes,
                                                std::string const& role, std::string const& name)
{
    for (auto const& node : nodes) {
        if (node.value("role", "") == role && node.value("name", "") == name)
            return node;
    }
    return std::nullopt;
}

inline bool shows_text_starting(std::vector<nlohmann::json> const& nodes, std::string const& prefix)
{
    for (auto const& node : nodes) {
        if (node.value("text", "").starts_with(prefix) || node.value("name", "").starts_with(prefix))
            return true;
    }
    return false;
}

inline bool press_button(pid_t pid, std::string const& name)
{
    auto command = atspi_reader(pid);
    command.insert(command.end(), { "--press", name });
    return korivane::testing::run_command(command).status == 0;
}

inline bool press_button(RunningProgram const& program, std::string const& name)
{
    return press_button(program.pid(), name);
}

// Presses the first button whose name starts so: one whose name counts seconds ("⏹ Cancel (3.4s)")
// has changed by the time a tree read has named it.
inline bool press_button_starting(RunningProgram const& program, std::string const& start)
{
    auto command = atspi_reader(program.pid());
    command.insert(command.end(), { "--press-starting", start });
    return korivane::testing::run_command(command).status == 0;
}

inline bool focus_entry(pid_t pid, std::string const& name)
{
    auto command = atspi_reader(pid);
    command.insert(command.end(), { "--focus", name });
    return korivane::testing::run_command(command).status == 0;
}

// Waits for the program's windows to show every one of the texts (as the start of a name or a text).
inline bool panel_shows(RunningProgram const& program, std::vector<std::string> const& texts,
                        std::chrono::milliseconds limit)
{
    return desktop_probe::spin_until(
        [&] {
            auto const nodes = accessible_tree(program.pid());
            return std::ranges::all_of(texts,
                                       [&](auto const& text) { return shows_text_starting(nodes, text); });
        },
        limit);
}

// Where the list item of that name lies on the screen.
inline std::optional<Rect> list_item_place(RunningProgram const& program, std::string const& name)
{
    auto command = atspi_reader(program.pid());
    command.insert(command.end(), { "--where-item", name });
    auto const found = korivane::testing::run_command(command);
    Rect place;
    std::istringstream numbers(found.output);
    if (found.status != 0 || !(numbers >> place.x >> place.y >> place.width >> place.height))
        return std::nullopt;
    return place;
}

// What a first start's privacy notice asks the user to press.
constexpr char const* ACKNOWLEDGE_PRIVACY = "I understand — continue";

// The panel once its page has started: shown, with its ready line (the hotkeys are registered by
// then). A first start opens the privacy notice over the panel, and whatever stands behind a dialog
// is inert, out of the accessibility tree; the notice is acknowledged as a user would, so that the
// panel's own lines and controls can be read and pressed. The tree read last goes to `nodes` when
// given.
inline std::optional<Window> started_panel(desktop_probe::Connection const& x, RunningProgram const& program,
                                           std::vector<nlohmann::json>* nodes = nullptr)
{
    using namespace std::chrono_literals;
    std::optional<Window> panel;
    if (!desktop_probe::spin_until([&] { return (panel = x.viewable_window_named("Korivane")).has_value(); },
                                   30s))
        return std::nullopt;
    std::vector<nlohmann::json> seen;
    if (!desktop_probe::spin_until(
            [&] {
                seen = accessible_tree(program.pid());
                if (shows_text_starting(seen, "Korivane ready — using "))
                    return true;
                if (node_where(seen, "push button", ACKNOWLEDGE_PRIVACY))
                    press_button(program, ACKNOWLEDGE_PRIVACY);
                return false;
            },
            60s))
        return std::nullopt;
    if (nodes)
        *nodes = std::move(seen);
    return panel;
}

} // namespace korivane::test
