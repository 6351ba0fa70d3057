// Recovering a step from an instruction that holds a whole JSON answer must stay linear in the
// instruction's length, plain text and escape-heavy text alike.
//     build/bench/bench_sanitize --benchmark_counters_tabular=true

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/sanitize.h"

namespace {

// A fenced JSON answer whose instruction literal fills about `size` bytes.
std::string fenced_answer(std::size_t size, bool escape_heavy)
{
    std::string text = "```json\n{\"steps\": [{\"target_text\": \"File\", \"instruction\": \"";
    while (text.size() < size)
        text += escape_heavy ? "a\\nb\\\"c\\u00e9 " : "Click the File menu. ";
    text += "\"}]}\n```";
    return text;
}

void extract_field(benchmark::State& state, bool escape_heavy)
{
    auto const text = fenced_answer(static_cast<std::size_t>(state.range(0)), escape_heavy);
    for (auto _ : state) {
        auto value = korivane::extract_json_string_field(text, "instruction");
        if (!value)
            state.SkipWithError("field not found");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_ExtractFieldPlain(benchmark::State& state)
{
    extract_field(state, false);
}
void BM_ExtractFieldEscapes(benchmark::State& state)
{
    extract_field(state, true);
}

BENCHMARK(BM_ExtractFieldPlain)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ExtractFieldEscapes)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The whole repair of one step whose instruction holds such an answer: recovery, then the prose
// clean-up on the recovered instruction.
void BM_SanitizeReply(benchmark::State& state)
{
    auto const text = fenced_answer(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<korivane::GuidanceStep> steps(1);
        steps[0].instruction = text;
        state.ResumeTiming();
        korivane::sanitize_reply(steps);
        benchmark::DoNotOptimize(steps);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_SanitizeReply)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
