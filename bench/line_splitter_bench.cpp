// Cutting a stream into lines must stay linear in the bytes received, also when one long line (a
// large streamed answer, a quoted body) arrives in small network reads.
//     build/bench/bench_line_splitter --benchmark_counters_tabular=true

#include <string>

#include <benchmark/benchmark.h>

#include "util/line_splitter.h"

namespace {

constexpr std::size_t PIECE_BYTES = 16;

// One line of `range(0)` bytes fed in 16-byte pieces, every whole line taken after each piece as
// the stream readers do; the line end comes with the last piece.
void feed_long_line(benchmark::State& state, korivane::LineSplitter::LineEnds ends)
{
    auto const size = static_cast<std::size_t>(state.range(0));
    std::string text(size - 1, 'x');
    text += '\n';
    for (auto _ : state) {
        korivane::LineSplitter splitter(ends);
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size(); at += PIECE_BYTES) {
            splitter.feed(std::string_view(text).substr(at, PIECE_BYTES));
            while (auto line = splitter.next_line()) {
                benchmark::DoNotOptimize(line);
                ++lines;
            }
        }
        if (lines != 1)
            state.SkipWithError("the line did not come out whole");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.SetComplexityN(state.range(0));
}

void BM_LongLineInSmallPieces(benchmark::State& state)
{
    feed_long_line(state, korivane::LineSplitter::LineEnds::line_feed);
}
void BM_LongEventLineInSmallPieces(benchmark::State& state)
{
    feed_long_line(state, korivane::LineSplitter::LineEnds::any_newline);
}

BENCHMARK(BM_LongLineInSmallPieces)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LongEventLineInSmallPieces)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
