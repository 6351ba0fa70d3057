// Accessibility walk and hit-test times on real windows. Run under the test desktop:
//     scripts/with-desktop build/bench/bench_a11y
// For our GTK3 test window and gtk3-widget-factory it prints the first (cold) walk of the whole
// tree, the median of later (warm) walks and its time per node, the element-list read, the hit
// test's (the element under a point; the centres of a few buttons in turn) median and 95th
// percentile alone and while walks of the same window run, the same for the locator's whole check
// of a point (leaf class, then the role check on a thread of its own: two hit tests and the reads
// of what they found), and, as the baseline, the median warm walk of the same window by pyatspi
// (python3-pyatspi) in the same run; for gtk3-widget-factory also the target search's median. Each
// line is given for the port in this process and for the helper process the program reads through.
// The first line gives the load average, against which every figure is read.
//
// Goals: warm walk under 0.4 ms a node and at least 3 times faster than pyatspi, through the helper
// as in this process; target search median under 100 ms; hit test under 5 ms at the 95th
// percentile, also while a walk runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/a11y_desktop_support.h"
#include "locator/a11y_locate.h"
#include "locator/element_enumeration.h"
#include "locator/hit_test.h"
#include "platform/linux/a11y_host_client.h"

namespace korivane {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double p95(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

// The same walk as ours (showing nodes with an area; role, name, states and extents of each), by
// pyatspi in a process of its own: prints "<nodes> <median ms>".
constexpr char const* PYATSPI_WALK = R"(
import pyatspi, sys, time
pid, title = int(sys.argv[1]), sys.argv[2]
desktop = pyatspi.Registry.getDesktop(0)
frame = None
for app in desktop:
    if app is not None and app.get_process_id() == pid:
        for top in app:
            if top is None or not top.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if frame is None or top.name == title:
                frame = top
def walk(node):
    count = 0
    for child in node:
        if child is None:
            continue
        states = child.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            continue
        e = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if e.width <= 0 or e.height <= 0:
            continue
        child.getRole(); child.name
        count += 1
        if not states.contains(pyatspi.STATE_MANAGES_DESCENDANTS):
            count += walk(child)
    return count
times = []
nodes = walk(frame)
for i in range(10):
    start = time.perf_counter()
    nodes = walk(frame)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(nodes, times[len(times) // 2])
)";

std::string pyatspi_baseline(WindowFacts const& facts)
{
    std::string const script_path =
        (std::filesystem::temp_directory_path() / fmt::format("korivane_bench_pyatspi_{}.py", getpid()))
            .string();
    if (FILE* file = std::fopen(script_path.c_str(), "w")) {
        std::fputs(PYATSPI_WALK, file);
        std::fclose(file);
    }
    auto const run = korivane::testing::run_command(
        { "/usr/bin/python3", script_path, std::to_string(facts.process_id), facts.title });
    std::filesystem::remove(script_path);
    return run.output.empty() ? "pyatspi failed" : run.output.substr(0, run.output.find('\n'));
}

void measure(std::string const& label, WindowId window, A11y& a11y, Windows& windows)
{
    auto const facts = windows.facts(window);
    if (!facts) {
        fmt::print("{}: window not found\n", label);
        return;
    }
    auto const start_lookup = Clock::now();
    auto element = a11y.element_of_window(*facts);
    double const lookup_ms = ms_since(start_lookup);
    if (!element) {
        fmt::print("{}: {}\n", label, element.error().render());
        return;
    }
    A11yQuery everything;
    auto const cold_start = Clock::now();
    auto cold = a11y.find_all(**element, everything);
    double const cold_ms = ms_since(cold_start);
    std::size_t const nodes = cold ? cold->nodes.size() : 0;

    std::vector<double> warm;
    for (int i = 0; i < 10; ++i) {
        auto const start = Clock::now();
        (void)a11y.find_all(**element, everything);
        warm.push_back(ms_since(start));
    }
    std::vector<double> lists;
    std::size_t listed = 0;
    A11yDesktop desktop { windows, a11y };
    for (int i = 0; i < 5; ++i) {
        auto const start = Clock::now();
        auto list = a11y_bulk_walk(desktop, window);
        lists.push_back(ms_since(start));
        listed = list ? list->size() : 0;
    }
    // The centres of the first few buttons, in turn, so that no two hit tests in a row ask about the
    // same point; else the window's centre.
    std::vector<Point> points;
    if (cold)
        for (auto const& node : cold->nodes)
            if (node.properties.control_type == "Button" && node.properties.bounds && points.size() < 8) {
                auto const& b = *node.properties.bounds;
                points.push_back(Point { (b.left + b.right) / 2, (b.top + b.bottom) / 2 });
            }
    if (points.empty())
        points.push_back(centre_of(*facts->frame_rect));
    std::size_t turn = 0;
    auto const next_point = [&] { return points[turn++ % points.size()]; };
    auto const hit_test = [&] { (void)a11y.element_at_point(next_point()); };
    // What the OCR tier asks before it takes a hit.
    auto const point_check = [&] {
        auto const point = next_point();
        if (!special_hit_test_class(a11y, point.x, point.y))
            (void)hit_test_role_check(a11y, point.x, point.y, std::chrono::seconds(2));
    };
    auto const times = [](auto const& what) {
        std::vector<double> taken;
        for (int i = 0; i < 50; ++i) {
            auto const start = Clock::now();
            what();
            taken.push_back(ms_since(start));
        }
        return taken;
    };
    auto const hits = times(hit_test);
    auto const checks = times(point_check);
    // The same while another thread walks the window over and over.
    std::atomic<bool> walking { true };
    std::thread walker([&] {
        while (walking)
            (void)a11y.find_all(**element, everything);
    });
    auto const after_a_pause = [](auto const& what) {
        return [&what] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            auto const start = Clock::now();
            what();
            return ms_since(start);
        };
    };
    std::vector<double> busy_hits;
    std::vector<double> busy_checks;
    for (int i = 0; i < 50; ++i) {
        busy_hits.push_back(after_a_pause(hit_test)());
        busy_checks.push_back(after_a_pause(point_check)());
    }
    walking = false;
    walker.join();
    double const warm_ms = median(warm);
    fmt::print(
        "{}: window element {:.1f} ms; {} nodes; cold walk {:.1f} ms; warm walk {:.1f} ms ({:.3f} ms a "
        "node); element list ({} entries) {:.1f} ms; hit test median {:.2f} ms, p95 {:.2f} ms; during "
        "walks median {:.2f} ms, p95 {:.2f} ms\n",
        label, lookup_ms, nodes, cold_ms, warm_ms, nodes ? warm_ms / nodes : 0.0, listed, median(lists),
        median(hits), p95(hits), median(busy_hits), p95(busy_hits));
    fmt::print("{}: point check (class and role) median {:.2f} ms, p95 {:.2f} ms; during walks median {:.2f} "
               "ms, p95 {:.2f} ms\n",
               label, median(checks), p95(checks), median(busy_checks), p95(busy_checks));
    fmt::print("{}: pyatspi warm walk (nodes, median ms): {}\n", label, pyatspi_baseline(*facts));
}

// The target search of a step on the window: a few names of gtk3-widget-factory (the header bar's
// "Maximize" among them), searched three rounds after one warm-up round; prints the median and the
// names not found.
void measure_search(std::string const& label, WindowId window, A11y& a11y, Windows& windows)
{
    struct Target {
        char const* text;
        std::optional<std::string> role;
    };
    std::vector<Target> const targets {
        { "link button", "button" }, { "checkbutton", "checkbox" }, { "Page 1", "radio" },
        { "Page 3", "radio" },       { "Inset", std::nullopt },     { "Maximize", "button" },
    };
    A11yDesktop const desktop { windows, a11y };
    LocateRequest request;
    request.target_window = window;
    // The budget of a step without pack icons.
    request.a11y_budget_ms = 500;
    std::vector<double> times;
    std::vector<std::string> missed;
    for (int round = 0; round < 4; ++round)
        for (auto const& target : targets) {
            request.target_role = target.role;
            auto const start = Clock::now();
            auto outcome = a11y_locate(desktop, request, target.text);
            double const ms = ms_since(start);
            if (round == 0)
                continue;
            times.push_back(ms);
            if ((!outcome || !outcome->element) && round == 1)
                missed.emplace_back(target.text);
        }
    fmt::print("{}: target search median {:.1f} ms, p95 {:.1f} ms over {} searches; not found: {}\n", label,
               median(times), p95(times), times.size(),
               missed.empty() ? "none" : fmt::format("{}", fmt::join(missed, ", ")));
}

} // namespace
} // namespace korivane

int main()
{
    using namespace korivane;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    // The port in this process, and the same port served by the helper process the program uses.
    AtspiA11y a11y;
    A11yHostClient host(A11yHostClient::host_program(env));
    if (double load[3]; getloadavg(load, 3) == 3)
        fmt::print("load average {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
    {
        korivane::testing::A11yTestWindow window("Korivane a11y bench window");
        measure("test window", window.window(), a11y, windows);
        measure("test window via helper", window.window(), host, windows);
    }
    {
        korivane::testing::WidgetFactoryWindow factory;
        measure("gtk3-widget-factory", factory.window(), a11y, windows);
        measure("gtk3-widget-factory via helper", factory.window(), host, windows);
        measure_search("gtk3-widget-factory", factory.window(), a11y, windows);
        measure_search("gtk3-widget-factory via helper", factory.window(), host, windows);
    }
    return 0;
}
