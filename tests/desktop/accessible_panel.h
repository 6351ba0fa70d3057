#pragma once

// The real program's panel page as a screen reader meets it, over AT-SPI, for desktop tests.

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/desktop_probe.h"
#include "desktop/running_program.h"
#include "gfx/geometry.h"
#include "support/run_command.h"

namespace korivane::test {

// Every accessible object of the program's windows, read through the Python AT-SPI bindings.
inline std::vector<nlohmann::json> accessible_tree(pid_t pid)
{
    auto const dump =
        korivane::testing::run_command({ "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(pid) });
    std::vector<nlohmann::json> nodes;
    std::size_t start = 0;
    while (start < dump.output.size()) {
        auto end = dump.output.find('\n', start);
        if (end == std::string::npos)
            end = dump.output.size();
        auto node = nlohmann::json::parse(dump.output.substr(start, end - start), nullptr, false);
        if (!node.is_discarded())
            nodes.push_back(std::move(node));
        start = end + 1;
    }
    return nodes;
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

// Presses the push button of that name in the program's windows; false when there is none.
inline bool press_button(RunningProgram const& program, std::string const& name)
{
    return korivane::testing::run_command(
               { "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(program.pid()), "--press", name })
               .status == 0;
}

// Where the list item of that name lies on the screen.
inline std::optional<Rect> list_item_place(RunningProgram const& program, std::string const& name)
{
    auto const found = korivane::testing::run_command(
        { "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(program.pid()), "--where-item", name });
    Rect place;
    std::istringstream numbers(found.output);
    if (found.status != 0 || !(numbers >> place.x >> place.y >> place.width >> place.height))
        return std::nullopt;
    return place;
}

// The panel once its page has started: shown, with its ready line (the hotkeys are registered by then).
inline std::optional<Window> started_panel(desktop_probe::Connection const& x, RunningProgram const& program,
                                           std::vector<nlohmann::json>* nodes = nullptr)
{
    std::optional<Window> panel;
    if (!desktop_probe::spin_until([&] { return (panel = x.viewable_window_named("Korivane")).has_value(); },
                                   std::chrono::seconds(30)))
        return std::nullopt;
    std::vector<nlohmann::json> seen;
    if (!desktop_probe::spin_until(
            [&] {
                seen = accessible_tree(program.pid());
                return shows_text_starting(seen, "Korivane ready — using ");
            },
            std::chrono::seconds(60)))
        return std::nullopt;
    if (nodes)
        *nodes = std::move(seen);
    return panel;
}

} // namespace korivane::test
