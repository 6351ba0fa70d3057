// The element list of a guide request, read from real windows through the accessibility helper as
// the program reads it: once with the recursive walk that follows every bulk read of fewer than 40
// elements, and once as the program reads it now, leaving the walk out when every root's bulk read
// came back whole (the walk then reads the same tree again, one helper round trip per node). Run
// under the test desktop:
//     scripts/with-desktop build/bench/bench_element_list [runs]
// For our GTK3 test window and gtk3-widget-factory (39 elements) it prints the median and minimum of
// both reads and the number of elements each listed.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "desktop/a11y_desktop_support.h"
#include "locator/element_enumeration.h"
#include "platform/linux/a11y_host_client.h"
#include "support/forwarding_a11y.h"
#include "util/log.h"

namespace korivane {
namespace {

using Clock = std::chrono::steady_clock;

// The helper's port, saying that its bulk reads may miss elements: the walk runs below 40 elements.
class WalkEveryShortList final : public testing::ForwardingA11y {
public:
    using ForwardingA11y::ForwardingA11y;
    bool descendant_queries_exhaustive() const override { return false; }
};

struct Reads {
    double median_ms = 0;
    double min_ms = 0;
    std::size_t listed = 0;
};

Reads time_reads(A11yDesktop desktop, WindowId window, int runs)
{
    std::vector<double> samples;
    std::size_t listed = 0;
    (void)a11y_bulk_walk(desktop, window); // warm-up: the helper's first look at the window
    for (int i = 0; i < runs; ++i) {
        auto const start = Clock::now();
        auto list = a11y_bulk_walk(desktop, window);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        listed = list ? list->size() : 0;
    }
    std::ranges::sort(samples);
    return { samples[samples.size() / 2], samples.front(), listed };
}

void measure(char const* label, WindowId window, A11y& host, Windows& windows, int runs)
{
    if (window == 0) {
        fmt::print("{}: window not found\n", label);
        return;
    }
    WalkEveryShortList walking(host);
    auto const with_walk = time_reads({ windows, walking }, window, runs);
    auto const now = time_reads({ windows, host }, window, runs);
    fmt::print("{}: with the walk below 40: median {:.1f} ms, min {:.1f} ms, {} elements\n", label,
               with_walk.median_ms, with_walk.min_ms, with_walk.listed);
    fmt::print("{}: walk left out after a whole bulk read: median {:.1f} ms, min {:.1f} ms, {} elements\n",
               label, now.median_ms, now.min_ms, now.listed);
}

} // namespace
} // namespace korivane

int main(int argc, char** argv)
{
    using namespace korivane;
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The walk's line per read would bury the figures.
    log::set_default_level(log::Level::warn);
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    A11yHostClient host(A11yHostClient::host_program(env));
    {
        korivane::testing::A11yTestWindow window("Korivane element list bench window");
        measure("test window", window.window(), host, windows, runs);
    }
    {
        korivane::testing::WidgetFactoryWindow factory;
        measure("gtk3-widget-factory", factory.window(), host, windows, runs);
    }
    return 0;
}
