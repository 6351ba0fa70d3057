// Accessibility walk and hit-test times on real windows. Run under the test desktop:
//     scripts/with-desktop build/bench/bench_a11y
// For our GTK3 test window and gtk3-widget-factory it prints the first (cold) walk of the whole
// tree, the median of later (warm) walks, nodes per second, the element-list read and the median
// time to find the element under a point.
#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "desktop/a11y_desktop_support.h"
#include "locator/element_enumeration.h"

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

void measure(std::string const& label, WindowId window, AtspiA11y& a11y, Windows& windows)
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
    // The first listed control's centre, else the window's.
    Point point = centre_of(*facts->frame_rect);
    if (cold)
        for (auto const& node : cold->nodes)
            if (node.properties.control_type == "Button" && node.properties.bounds) {
                auto const& b = *node.properties.bounds;
                point = Point { (b.left + b.right) / 2, (b.top + b.bottom) / 2 };
                break;
            }
    std::vector<double> hits;
    for (int i = 0; i < 50; ++i) {
        auto const start = Clock::now();
        (void)a11y.element_at_point(point);
        hits.push_back(ms_since(start));
    }
    double const warm_ms = median(warm);
    fmt::print(
        "{}: window element {:.1f} ms; {} nodes; cold walk {:.1f} ms; warm walk {:.1f} ms ({:.0f} nodes/s); "
        "element list ({} entries) {:.1f} ms; hit test {:.2f} ms\n",
        label, lookup_ms, nodes, cold_ms, warm_ms, warm_ms > 0 ? nodes / (warm_ms / 1000.0) : 0.0, listed,
        median(lists), median(hits));
}

} // namespace
} // namespace korivane

int main()
{
    using namespace korivane;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;
    {
        korivane::testing::A11yTestWindow window("Korivane a11y bench window");
        measure("test window", window.window(), a11y, windows);
    }
    {
        korivane::testing::ChildProcess factory({ "gtk3-widget-factory" });
        auto const found = korivane::testing::run_command(
            { "xdotool", "search", "--sync", "--onlyvisible", "--class", "gtk3-widget-factory" });
        measure("gtk3-widget-factory", std::strtoull(found.output.c_str(), nullptr, 10), a11y, windows);
    }
    return 0;
}
