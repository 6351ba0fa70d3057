// Accessibility reads that follow a window through its changes: a GTK3 window of our own switches its
// stack's page and its notebook's tab, opens and closes a menu, shows and hides a dialog, changes
// its header bar and turns a field into a password field, and after every change the helper's walk
// of the window must equal what a reader without any cache (libatspi without a main loop, in a Python
// process of its own) reads from the application at the same moment.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <random>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "a11y_desktop_support.h"
#include "locator/element_enumeration.h"
#include "locator/ui_tree_read.h"
#include "platform/linux/a11y_host_client.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char const* STRESS_TITLE = "Korivane stress window";
constexpr char const* DIALOG_TITLE = "Korivane stress dialog";

// Waits until the condition holds, re-checking it every few milliseconds; false after ten seconds.
bool eventually(std::function<bool()> const& condition)
{
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The reader without a cache, kept running between reads.
class FreshReader {
public:
    FreshReader()
    {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        char const* argv[] = { "/usr/bin/python3", KORIVANE_ATSPI_FRESH_READ, nullptr };
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        m_in = to_child[1];
        m_out = fdopen(from_child[0], "r");
    }
    ~FreshReader()
    {
        if (m_in >= 0)
            close(m_in);
        if (m_out)
            fclose(m_out);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    FreshReader(FreshReader const&) = delete;
    FreshReader& operator=(FreshReader const&) = delete;

    json read(std::uint32_t pid, std::string const& title)
    {
        auto const request = fmt::format("{}\t{}\n", pid, title);
        if (m_in < 0 || !m_out ||
            write(m_in, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return json { { "error", "no reader" } };
        std::string line;
        for (int c = fgetc(m_out); c != EOF && c != '\n'; c = fgetc(m_out))
            line.push_back(static_cast<char>(c));
        return json::parse(line, nullptr, false);
    }

private:
    pid_t m_pid = 0;
    int m_in = -1;
    FILE* m_out = nullptr;
};

// The row of the window's walk with that name, if any.
std::optional<json> find_row(json const& read, std::string const& name)
{
    if (!read.is_object() || !read.contains("window") || !read["window"].is_array())
        return std::nullopt;
    for (auto const& row : read["window"])
        if (row.is_array() && row.size() == 6 && row[1] == name)
            return row;
    return std::nullopt;
}

// Our GTK3 window that changes itself on command, in a process of its own.
class StressWindow {
public:
    StressWindow()
        : m_fifo(make_fifo(m_dir.path() / "commands")), m_ack(m_dir.path() / "ack"),
          m_process({ KORIVANE_A11Y_STRESS_WINDOW, STRESS_TITLE, m_fifo.string(), m_ack.string() })
    {
        m_window = find_window(STRESS_TITLE);
        m_commands = open(m_fifo.c_str(), O_WRONLY);
    }
    ~StressWindow()
    {
        if (m_commands >= 0)
            close(m_commands);
    }
    StressWindow(StressWindow const&) = delete;
    StressWindow& operator=(StressWindow const&) = delete;

    WindowId window() const { return m_window; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_process.pid()); }

    // Sends a command and waits until the window says it has carried it out.
    bool command(std::string const& text)
    {
        auto const number = std::to_string(++m_sent);
        auto const line = number + " " + text + "\n";
        if (write(m_commands, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        return eventually([&] { return test::read_file(m_ack) == number; });
    }

    // Clicks the menu bar's "File" where the application says it is, and waits until its menu shows.
    bool open_menu(FreshReader& reader)
    {
        auto const row = find_row(reader.read(pid(), STRESS_TITLE), "File");
        if (!row)
            return false;
        auto const x = (*row)[2].get<int>() + (*row)[4].get<int>() / 2;
        auto const y = (*row)[3].get<int>() + (*row)[5].get<int>() / 2;
        // No --sync: it waits for a pointer motion that never comes when the pointer is there already.
        testing::run_command({ "xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1" });
        return eventually([&] { return find_row(reader.read(pid(), STRESS_TITLE), "Save As").has_value(); });
    }

    bool close_menu(FreshReader& reader)
    {
        testing::run_command({ "xdotool", "key", "Escape" });
        return eventually([&] { return !find_row(reader.read(pid(), STRESS_TITLE), "Save As"); });
    }

    static WindowId find_window(std::string const& title)
    {
        auto const found = testing::run_command(
            { "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$" });
        return std::strtoull(found.output.c_str(), nullptr, 10);
    }

private:
    static std::filesystem::path make_fifo(std::filesystem::path path)
    {
        mkfifo(path.c_str(), 0600);
        return path;
    }

    test::TempDir m_dir;
    std::filesystem::path m_fifo;
    std::filesystem::path m_ack;
    testing::ChildProcess m_process;
    WindowId m_window = 0;
    int m_commands = -1;
    int m_sent = 0;
};

json walk_rows(A11y& a11y, A11yElement const& start)
{
    auto found = a11y.find_all(start, A11yQuery {});
    if (!found)
        return json { { "error", found.error().render() } };
    json rows = json::array();
    for (auto const& node : found->nodes) {
        auto const& p = node.properties;
        auto const b = p.bounds.value_or(A11yBounds {});
        // A node read as not showing is marked so that it can never equal the truth.
        rows.push_back(
            json::array({ p.offscreen == false ? p.class_name.value_or("?") : "offscreen",
                          p.name.value_or(""), b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1 }));
    }
    return rows;
}

// Our reading of the window in the shape the fresh reader answers in.
json our_read(A11y& a11y, Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts)
        return json { { "error", "no window facts" } };
    json answer { { "window", nullptr }, { "transients", json::array() } };
    if (auto element = a11y.element_of_window(*facts))
        answer["window"] = walk_rows(a11y, **element);
    if (auto transients = a11y.transient_elements(*facts))
        for (auto const& transient : *transients)
            answer["transients"].push_back(walk_rows(a11y, *transient));
    return answer;
}

std::string first_difference(json const& ours, json const& truth)
{
    auto const patch = json::diff(truth, ours);
    auto text = patch.dump();
    return text.size() > 1500 ? text.substr(0, 1500) + "…" : text;
}

struct Comparison {
    bool equal = false;
    std::string detail;
};

// Reads the window afresh, then ours, then afresh again: ours must equal the truth on one side of it.
// An application that changed in between (it was still settling) is read again; one that stayed the
// same while ours differs shows a difference.
Comparison compare(FreshReader& reader, A11y& a11y, Windows& windows, WindowId window, std::uint32_t pid,
                   std::string const& title)
{
    std::string detail;
    json before = reader.read(pid, title);
    for (int attempt = 0; attempt < 20; ++attempt) {
        json const ours = our_read(a11y, windows, window);
        json after = reader.read(pid, title);
        if (ours == before || ours == after)
            return { true, {} };
        detail = first_difference(ours, after);
        if (before == after)
            return { false, detail };
        before = std::move(after);
    }
    return { false, "the window never settled: " + detail };
}

class A11yFreshReads : public ::testing::Test {
protected:
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    // The helper process, as the program reads windows.
    A11yHostClient a11y { A11yHostClient::host_program(env) };
};

TEST_F(A11yFreshReads, EveryWalkBetweenChangesEqualsAReadWithoutCache)
{
    StressWindow window;
    ASSERT_NE(window.window(), 0u);
    FreshReader reader;
    // The window as first shown, read once so that whatever our reader keeps is filled.
    auto first = compare(reader, a11y, windows, window.window(), window.pid(), STRESS_TITLE);
    EXPECT_TRUE(first.equal) << first.detail;

    std::vector<std::string> const changes {
        "stack 1", "stack 2", "stack 0",     "tab 1",        "tab 2",  "tab 0",
        "menu",    "dialog",  "password on", "password off", "header",
    };
    std::mt19937 random(53);
    WindowId dialog = 0;
    int differences = 0;
    int interleavings = 0;
    std::vector<std::string> failures;
    auto check = [&](std::string const& step, WindowId target, std::string const& title) {
        ++interleavings;
        auto result = compare(reader, a11y, windows, target, window.pid(), title);
        if (!result.equal) {
            ++differences;
            if (failures.size() < 5)
                failures.push_back(step + ": " + result.detail);
        }
    };
    while (interleavings < 50) {
        auto const& change = changes[random() % changes.size()];
        if (change == "menu") {
            ASSERT_TRUE(window.open_menu(reader));
            check("menu open", window.window(), STRESS_TITLE);
            ASSERT_TRUE(window.close_menu(reader));
            check("menu close", window.window(), STRESS_TITLE);
        } else if (change == "dialog") {
            ASSERT_TRUE(window.command("dialog show"));
            if (dialog == 0)
                dialog = StressWindow::find_window(DIALOG_TITLE);
            ASSERT_NE(dialog, 0u);
            check("dialog show", dialog, DIALOG_TITLE);
            ASSERT_TRUE(window.command("dialog hide"));
            check("dialog hide", window.window(), STRESS_TITLE);
        } else {
            ASSERT_TRUE(window.command(change));
            check(change, window.window(), STRESS_TITLE);
        }
    }
    EXPECT_GE(interleavings, 50);
    EXPECT_EQ(differences, 0) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST_F(A11yFreshReads, AThirdPartyWindowsPagesAreReadAsTheyAreAfterEverySwitch)
{
    testing::WidgetFactoryWindow factory;
    ASSERT_NE(factory.window(), 0u);
    auto const facts = windows.facts(factory.window());
    ASSERT_TRUE(facts);
    FreshReader reader;
    auto const pid = facts->process_id;
    auto const title = facts->title;
    int differences = 0;
    std::vector<std::string> failures;
    for (std::string const page : { "Page 2", "Page 3", "Page 1", "Page 3", "Page 2", "Page 1" }) {
        // The stack switcher's button, clicked where the application says it is.
        std::optional<json> button;
        ASSERT_TRUE(eventually([&] {
            return (button = find_row(reader.read(pid, title), page)).has_value();
        })) << page;
        auto const x = (*button)[2].get<int>() + (*button)[4].get<int>() / 2;
        auto const y = (*button)[3].get<int>() + (*button)[5].get<int>() / 2;
        testing::run_command({ "xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1" });
        auto result = compare(reader, a11y, windows, factory.window(), pid, title);
        if (!result.equal) {
            ++differences;
            failures.push_back(page + ": " + result.detail);
        }
    }
    EXPECT_EQ(differences, 0) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST_F(A11yFreshReads, TheHeaderBarsWindowButtonsAreRead)
{
    StressWindow window;
    ASSERT_NE(window.window(), 0u);
    auto const facts = windows.facts(window.window());
    ASSERT_TRUE(facts);
    auto element = a11y.element_of_window(*facts);
    ASSERT_TRUE(element) << element.error().render();
    auto tree = a11y.find_all(**element, A11yQuery {});
    ASSERT_TRUE(tree) << tree.error().render();
    A11yDesktop desktop { windows, a11y };
    auto list = a11y_bulk_walk(desktop, window.window());
    ASSERT_TRUE(list) << list.error().render();
    auto ui_tree = read_ui_tree(desktop, window.window());
    ASSERT_TRUE(ui_tree) << ui_tree.error().render();

    for (std::string const name : { "Minimize", "Maximize", "Close", "Refresh" }) {
        auto const in_walk = std::ranges::find_if(tree->nodes, [&](A11yNode const& n) {
            return n.properties.name == name && n.properties.control_type == "Button";
        });
        ASSERT_NE(in_walk, tree->nodes.end()) << name;
        auto const& b = *in_walk->properties.bounds;
        Rect const rect { b.left, b.top, static_cast<std::uint32_t>(b.right - b.left + 1),
                          static_cast<std::uint32_t>(b.bottom - b.top + 1) };
        // In the header bar, inside the window.
        EXPECT_TRUE(overlaps(rect, *facts->window_rect)) << name;
        EXPECT_TRUE(std::ranges::any_of(*list, [&](ScreenElement const& e) {
            return e.name == name && e.role == "Button" && e.rect == rect;
        })) << name;
        EXPECT_TRUE(std::ranges::any_of(*ui_tree, [&](UiTreeNode const& n) {
            return n.name == name && n.role == "Button" && n.rect == rect;
        })) << name;
    }
}

} // namespace
} // namespace korivane
