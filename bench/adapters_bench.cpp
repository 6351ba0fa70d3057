// Costs of the application adapters:
//  - the bridge client's cost per query to a loopback bridge that answers at once (goal: under 2 ms);
//  - locating the cell B5 in a running LibreOffice Calc, warm (goal: under 400 ms); only under the
//    test desktop and when Calc is installed:
//        scripts/with-desktop build/bench/bench_adapters
// Prints the median and the 95th percentile of each.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
// Before the X11 helpers: Xlib's macros (None, Status …) break GoogleTest's headers.
#include <gtest/gtest.h>

#include "desktop/calc_instance.h"
#include "locator/adapters/blender_bridge.h"
#include "locator/orchestrator.h"
#include "platform/linux/linux_platform.h"
#include "support/loopback_bridge.h"

namespace korivane {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Figures {
    double median_ms = 0;
    double p95_ms = 0;
};

Figures figures(std::vector<double> samples)
{
    std::ranges::sort(samples);
    if (samples.empty())
        return {};
    return { samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)] };
}

template<typename Work>
std::vector<double> time_runs(int runs, Work work)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        auto const start = SteadyClock::now();
        work();
        samples.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
    return samples;
}

void bench_bridge_client()
{
    // Answers at once with a state reply of Blender's usual size.
    test::LoopbackBridge bridge;
    bridge.replies["state"] =
        R"({"bridge_version":2,"blender":"3.4.1","window":[1000,700],"mode":"OBJECT","workspace":"Layout",)"
        R"("active_tool":"Select Box","viewport_shading":"SOLID","active_object":{"name":"Cube","type":"MESH"},)"
        R"("selected_count":1,"objects":["Cube","Light","Camera"]})"
        "\n";
    for (int i = 0; i < 20; ++i)
        (void)blender_bridge_query(R"({"q":"state"})", bridge.port);
    int failures = 0;
    auto const f = figures(time_runs(500, [&] {
        if (!blender_bridge_query(R"({"q":"state"})", bridge.port))
            ++failures;
    }));
    fmt::print("bridge client, state query to a loopback bridge: median {:.3f} ms, p95 {:.3f} ms "
               "({} failures; goal under 2 ms)\n",
               f.median_ms, f.p95_ms, failures);
}

void bench_calc_locate()
{
    if (!std::getenv("DISPLAY") || !testing::calc_installed()) {
        fmt::print("Calc locate: skipped (needs the test desktop and LibreOffice Calc)\n");
        return;
    }
    testing::CalcInstance calc(std::chrono::seconds(120));
    auto const window = calc.window();
    if (window == 0) {
        fmt::print("Calc locate: Calc did not show its window\n");
        return;
    }
    Platform platform = make_linux_platform();
    LocateRequest request;
    request.target_window = window;
    request.a11y_budget_ms = 500;
    auto const ports = locator_ports(platform);
    auto const cold = time_runs(1, [&] { (void)locate_target(ports, "B5", request, {}); });
    int misses = 0;
    auto const f = figures(time_runs(30, [&] {
        if (locate_target(ports, "B5", request, {}).trace.final_decision.kind !=
            FinalDecision::Kind::hit_adapter)
            ++misses;
    }));
    fmt::print("Calc locate B5: first {:.1f} ms; warm median {:.1f} ms, p95 {:.1f} ms ({} misses; goal under "
               "400 ms)\n",
               cold.front(), f.median_ms, f.p95_ms, misses);
}

} // namespace
} // namespace korivane

int main()
{
    korivane::bench_bridge_client();
    korivane::bench_calc_locate();
}
