// Reading and writing guidance answers of growing size: the throughput (bytes per second) should
// stay flat as the answer grows, which shows that reading and writing are linear.
#include <string>

#include <benchmark/benchmark.h>

#include "ai/answer_reader.h"
#include "ai/types.h"
#include "util/json/json.h"

namespace {

using namespace korivane;

// An answer of about `size_bytes`, with every kind of field, escapes and non-ASCII text.
std::string answer_text(std::size_t size_bytes)
{
    // Leaves the `steps` array and the outer object open; the text added after the loop closes
    // both.
    std::string text = R"({"goal":"Export the report","plan_outline":["Open","Export"],"steps":[)";
    std::size_t index = 0;
    // The size is tested before a step is added, so the text ends at or above `size_bytes`, over
    // it by at most one step and the closing part.
    while (text.size() < size_bytes) {
        // JSON allows no comma after the last element, so the comma goes in front of each step but
        // the first.
        if (index > 0)
            text += ',';
        text += R"({"instruction":"Click \"Export\" \u2014 then choose PDF )" + std::to_string(index) +
                R"(","target_text":"Export","target_role":"button","target_region":"top-right",)"
                R"("target_nearby_text":"Fichier — Édition","clipboard":null,"checkpoint":true,)"
                R"("target_bbox":[[10.5,20],[30,5],[15,40.25]],"target_element_id":" +12 ",)"
                R"("expected_result":"A dialog titled \"Export\" opens","confidence":0.93})";
        ++index;
    }
    text +=
        R"(],"state_summary":"On the File menu","needs_input":false,"suggested_tasks":["Print"],"keep":[],"app_note":" note "})";
    return text;
}

void read_answer_text(benchmark::State& state)
{
    std::string text = answer_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto answer = navigate_step_response_from_text(text);
        if (!answer)
            state.SkipWithError(answer.error().render().c_str());
        benchmark::DoNotOptimize(answer);
    }
    // Counts the real length of the text, not the requested one, since `answer_text` overshoots.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Four sizes, each four times the last: 64 KiB, 256 KiB, 1 MiB and 4 MiB.
BENCHMARK(read_answer_text)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

void parse_generic_value(benchmark::State& state)
{
    // The same text as in `read_answer_text`, so the two throughputs can be compared size by size.
    std::string text = answer_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(parse_generic_value)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

void write_answer(benchmark::State& state)
{
    // The answer is built and read before timing, so only writing is measured.
    auto answer =
        navigate_step_response_from_text(answer_text(static_cast<std::size_t>(state.range(0)))).value();
    // Throughput here is per byte written, both forms added together, as the output need not be as
    // long as the text that was read.
    std::size_t written = 0;
    for (auto _ : state) {
        std::string compact = json::to_compact(answer);
        std::string indented = json::to_indented(answer);
        written = compact.size() + indented.size();
        benchmark::DoNotOptimize(compact);
        benchmark::DoNotOptimize(indented);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}
BENCHMARK(write_answer)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// Hostile shapes: a long run of unknown members and a deep-but-allowed nesting, repeated.
void read_hostile_text(benchmark::State& state)
{
    std::string text = R"({"steps":[])";
    // Each pass adds 5 + 120 + 120 = 245 characters under the same key `x`. From the 11 characters
    // at the start, 64 KiB takes 268 passes. The arrays sit inside the outer object, so the
    // nesting reaches 121 levels.
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += R"(,"x":)" + std::string(120, '[') + std::string(120, ']');
    text += "}";
    for (auto _ : state) {
        auto answer = navigate_step_response_from_text(text);
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(read_hostile_text)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
