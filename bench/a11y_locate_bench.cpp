// Time of one accessibility search for a step's target on a real window. Run under the test desktop:
//     scripts/with-desktop build/bench/bench_a11y_locate
// Starts gtk3-widget-factory, searches it once for every name to warm the bus and the
// application's tree, then times five rounds of ten searches and prints the median, the 95th
// percentile and the worst time per search, and each name's own median.
//
// Goals: median under 100 ms, 95th percentile under 250 ms. Every pass of a search filters one
// read of the window's tree, which the port answers mostly from its client cache.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
// Before the X11 helpers: Xlib's macros (None, Status …) break GoogleTest's headers.
#include <gtest/gtest.h>

#include "desktop/x11_test_support.h"
#include "locator/a11y_locate.h"
#include "platform/linux/atspi_a11y.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_windows.h"

namespace korivane {
namespace {

using SteadyClock = std::chrono::steady_clock;

double ms_since(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

struct Target {
    std::string text;
    std::optional<std::string> role;
};

} // namespace
} // namespace korivane

int main()
{
    using namespace korivane;
    std::vector<Target> const targets {
        { "link button", "button" },   { "togglebutton", std::nullopt },
        { "checkbutton", "checkbox" }, { "radiobutton", "radio" },
        { "Page 1", "radio" },         { "Page 3", "radio" },
        { "Sans Regular", "button" },  { "Inset", std::nullopt },
        { "Ridge", std::nullopt },     { "Maximize", "button" },
    };

    korivane::testing::ChildProcess factory({ "gtk3-widget-factory" });
    auto const found = korivane::testing::run_command(
        { "xdotool", "search", "--sync", "--onlyvisible", "--class", "gtk3-widget-factory" });
    WindowId const window = std::strtoull(found.output.c_str(), nullptr, 10);
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;
    A11yDesktop const desktop { windows, a11y };

    LocateRequest request;
    request.target_window = window;
    // The budget of a step without pack icons.
    request.a11y_budget_ms = 500;

    auto const locate_once = [&](Target const& target) {
        request.target_role = target.role;
        auto const start = SteadyClock::now();
        auto outcome = a11y_locate(desktop, request, target.text);
        double const ms = ms_since(start);
        bool const hit = outcome && outcome->element;
        return std::pair { ms, hit };
    };

    for (auto const& target : targets)
        if (!locate_once(target).second)
            fmt::print("warm-up: {:?} not found\n", target.text);

    std::vector<double> all;
    std::vector<std::vector<double>> per_target(targets.size());
    for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto const [ms, hit] = locate_once(targets[i]);
            all.push_back(ms);
            per_target[i].push_back(ms);
            if (!hit)
                fmt::print("{:?} not found\n", targets[i].text);
        }
    for (std::size_t i = 0; i < targets.size(); ++i)
        fmt::print("  {:<14} median {:6.1f} ms\n", targets[i].text, median(per_target[i]));
    auto sorted = all;
    std::ranges::sort(sorted);
    fmt::print("gtk3-widget-factory, {} warm searches: median {:.1f} ms, p95 {:.1f} ms, worst {:.1f} ms\n",
               all.size(), median(all), sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)],
               sorted.back());
    return 0;
}
