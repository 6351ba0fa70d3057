// Reading the live caption out of a streamed answer must stay linear in the bytes received, also
// when a long first instruction arrives in small pieces.
//     build/bench/bench_stream_caption --benchmark_counters_tabular=true

#include <string>

#include <benchmark/benchmark.h>

#include "router/stream_caption.h"

namespace {

constexpr std::size_t PIECE_BYTES = 16;

// An answer whose first instruction fills `size` bytes, with an escape now and then as real ones
// have.
std::string answer_of(std::size_t size)
{
    std::string text = R"({"steps":[{"instruction":")";
    while (text.size() < size) {
        text += "Click \\\"Save\\\" then caf\\u00e9 ";
    }
    text += R"("}]})";
    return text;
}

// The answer grows by 16 bytes at a time; after each piece the reader and the key counter look at
// the whole text so far, as the streaming clients call them.
void BM_InstructionInSmallPieces(benchmark::State& state)
{
    std::string const answer = answer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        korivane::InstructionReader reader;
        korivane::InstructionKeyCounter keys;
        std::uint64_t steps = 0;
        for (std::size_t end = PIECE_BYTES; end < answer.size() + PIECE_BYTES; end += PIECE_BYTES) {
            std::string_view const text = std::string_view(answer).substr(0, end);
            reader.read(text);
            steps = keys.count(text);
        }
        if (steps != 1 || reader.decoded().empty())
            state.SkipWithError("the instruction was not read");
        benchmark::DoNotOptimize(reader.decoded().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
    state.SetComplexityN(state.range(0));
}

// For comparison: the pure function, which reads the whole text again after every piece.
void BM_RescanAfterEveryPiece(benchmark::State& state)
{
    std::string const answer = answer_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t shown = 0;
        for (std::size_t end = PIECE_BYTES; end < answer.size() + PIECE_BYTES; end += PIECE_BYTES)
            shown =
                korivane::extract_partial_instruction(std::string_view(answer).substr(0, end), shown).shown;
        benchmark::DoNotOptimize(shown);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_InstructionInSmallPieces)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_RescanAfterEveryPiece)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

} // namespace

BENCHMARK_MAIN();
