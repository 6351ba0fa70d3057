// The panel page of the real program as a screen reader meets it over AT-SPI: the start-up line,
// the task box named by its label, and the main button that typing makes pressable.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/running_program.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using korivane::test::RunningProgram;
using korivane::testing::run_command;

constexpr char const* TASK_BOX = "What do you need help with?";

// Every accessible object of the program's windows, read through the Python AT-SPI bindings.
std::vector<nlohmann::json> accessible_tree(pid_t pid)
{
    auto const dump = run_command({ "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(pid) });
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

std::optional<nlohmann::json> node_where(std::vector<nlohmann::json> const& nodes, std::string const& role,
                                         std::string const& name)
{
    for (auto const& node : nodes) {
        if (node.value("role", "") == role && node.value("name", "") == name)
            return node;
    }
    return std::nullopt;
}

bool shows_text_starting(std::vector<nlohmann::json> const& nodes, std::string const& prefix)
{
    for (auto const& node : nodes) {
        if (node.value("text", "").starts_with(prefix) || node.value("name", "").starts_with(prefix))
            return true;
    }
    return false;
}

TEST(PanelOnDesktop, ScreenReadersFindTheReadyLineTheTaskBoxAndTheMainButton)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane").has_value(); }, 30s))
        << program.output();

    std::vector<nlohmann::json> nodes;
    ASSERT_TRUE(spin_until(
        [&] {
            nodes = accessible_tree(program.pid());
            return shows_text_starting(nodes, "Korivane ready — using ");
        },
        60s))
        << "no ready line among " << nodes.size() << " accessible objects\n"
        << program.output();

    auto const task_box = node_where(nodes, "entry", TASK_BOX);
    ASSERT_TRUE(task_box) << "no entry named by the task box's label";
    EXPECT_TRUE(task_box->value("enabled", false));
    auto const idle_button = node_where(nodes, "push button", "Guide me");
    ASSERT_TRUE(idle_button);
    EXPECT_FALSE(idle_button->value("enabled", true)) << "nothing to send yet";
    EXPECT_TRUE(node_where(nodes, "push button", "Quit"));

    // Typed text makes the main button pressable.
    ASSERT_EQ(run_command({ "/usr/bin/python3", KORIVANE_ATSPI_DUMP, std::to_string(program.pid()), "--focus",
                            TASK_BOX })
                  .status,
              0);
    ASSERT_EQ(run_command({ "xdotool", "type", "--delay", "20", "Save my file" }).status, 0);
    std::optional<nlohmann::json> main_button;
    EXPECT_TRUE(spin_until(
        [&] {
            main_button = node_where(accessible_tree(program.pid()), "push button", "Guide me");
            return main_button && main_button->value("enabled", false);
        },
        20s));
    ASSERT_TRUE(main_button);
    EXPECT_FALSE(main_button->value("actions", nlohmann::json::array()).empty());
}

} // namespace
