// Looking for a pack icon in a full-HD frame: a 32×32 icon cut from the real desktop capture, searched
// coarse-to-fine over the frame's edge map as the locator does; and the edge map itself, which the
// locator makes once per frame and shares between all of a pack's icons. Run by hand:
//     build/bench/bench_icon_template
#include <cstdint>

#include <benchmark/benchmark.h>

#include "desktop_fixture.h"
#include "gfx/crop.h"
#include "gfx/grey.h"
#include "locator/icon_template.h"

namespace {

using namespace korivane;

GreyFrame const& grey_desktop()
{
    static GreyFrame const grey = to_grey(bench::load_desktop_fixture().value());
    return grey;
}

GreyFrame const& desktop_edges()
{
    static GreyFrame const edges = edge_map(grey_desktop());
    return edges;
}

// The folder button's icon with some of the button around it.
GreyFrame const& icon()
{
    static GreyFrame const folder = crop(grey_desktop(), 1056, 752, 32, 32);
    return folder;
}

void template_search(benchmark::State& state)
{
    std::size_t hits = 0;
    float best = 0.0f;
    for (auto _ : state) {
        auto found = template_match(desktop_edges(), icon(), -1.0f, 1.0f, edge_map);
        hits = found.size();
        best = found.empty() ? 0.0f : found.front().score;
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["best"] = best;
}
BENCHMARK(template_search)->Unit(benchmark::kMillisecond);

void frame_edge_map(benchmark::State& state)
{
    for (auto _ : state) {
        auto edges = edge_map(grey_desktop());
        benchmark::DoNotOptimize(edges.pixels.data());
    }
}
BENCHMARK(frame_edge_map)->Unit(benchmark::kMillisecond);

// Everything one icon costs the locator on a fresh frame: greying, the edge map and the search.
void frame_to_hits(benchmark::State& state)
{
    auto const colour = bench::load_desktop_fixture().value();
    for (auto _ : state) {
        auto found = template_match(edge_map(to_grey(colour)), icon(), -1.0f, 1.0f, edge_map);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(frame_to_hits)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
