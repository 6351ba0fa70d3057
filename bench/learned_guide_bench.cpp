// Writing and reading a learned guide must stay linear in its size: a guide grows by a note every
// time a task teaches one, and the store rewrites it whole after every change. Guides of 1×, 4×,
// 16× and 64× notes, plain and with every fourth note named like the file's own structure (which
// the writer escapes); each run checks that the guide reads back the same. Run by hand:
//     build/bench/bench_learned_guide --benchmark_counters_tabular=true
// A linear writer or reader keeps items_per_second (notes, or pieces of the long line, a second)
// flat across the sizes, and the fitted O(N) has a small RMS.

#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "packs/learned_guide.h"
#include "support/learned_guide_samples.h"

namespace {

using namespace korivane;

constexpr std::int64_t BASE_NOTES = 500;

void report_size(benchmark::State& state, std::size_t notes, std::size_t bytes)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * notes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["size"] = static_cast<double>(notes);
    state.SetComplexityN(static_cast<benchmark::IterationCount>(notes));
}

void write_guide(benchmark::State& state, bool hostile)
{
    auto const notes = static_cast<std::size_t>(state.range(0));
    auto const guide = testing::sample_learned_guide(notes, hostile);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = render_guide_md(guide);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    auto const back = parse_guide_md(render_guide_md(guide), guide.path);
    if (!back || back->notes != guide.notes)
        state.SkipWithError("the written guide does not read back the same");
    report_size(state, notes, bytes);
}

void read_guide(benchmark::State& state, bool hostile)
{
    auto const notes = static_cast<std::size_t>(state.range(0));
    auto const guide = testing::sample_learned_guide(notes, hostile);
    auto const text = render_guide_md(guide);
    for (auto _ : state) {
        auto back = parse_guide_md(text, guide.path);
        if (!back || back->notes.size() != notes) {
            state.SkipWithError("the guide did not read whole");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
    report_size(state, notes, text.size());
}

void BM_WritePlainGuide(benchmark::State& state)
{
    write_guide(state, false);
}
void BM_WriteEscapedGuide(benchmark::State& state)
{
    write_guide(state, true);
}
void BM_ReadPlainGuide(benchmark::State& state)
{
    read_guide(state, false);
}
void BM_ReadEscapedGuide(benchmark::State& state)
{
    read_guide(state, true);
}

// One note whose lines are long: a quadratic pass over a line (rescanning, erasing from the front,
// growing a text piece by piece from the start) shows here even when the notes are short.
void BM_ReadOneLongNote(benchmark::State& state)
{
    auto const pieces = static_cast<std::size_t>(state.range(0));
    auto guide = new_learned_guide("Sheets", "sheets", "/learned/sheets/guide.md");
    LearnedNote note;
    note.heading = "Long";
    for (std::size_t i = 0; i < pieces; ++i) {
        note.when.push_back("w" + std::to_string(i) + ",");
        note.names.push_back("Name > " + std::to_string(i));
        note.text += "\u2028part \\u{" + std::to_string(i) + "}";
    }
    note.status = WithheldStatus { "2026-01-01, x", 1, "1, 2", "r" };
    guide.notes.push_back(note);
    auto const text = render_guide_md(guide);
    for (auto _ : state) {
        auto back = parse_guide_md(text, guide.path);
        if (!back || back->notes.size() != 1 || back->notes[0] != note) {
            state.SkipWithError("the long note did not read back the same");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
    report_size(state, pieces, text.size());
}

// A status line of many comma-separated keys, as a hand edit may leave it: the last value of a key
// wins, and finding it must not rescan the keys read so far.
void BM_ReadManyStatusKeys(benchmark::State& state)
{
    auto const pieces = static_cast<std::size_t>(state.range(0));
    std::string text = "---\nexe: a\n---\n## Keys\nstatus: confirmed 1";
    for (std::size_t i = 0; i < pieces; ++i)
        text += ", key" + std::to_string(i) + " value";
    text += ", last 2026-01-01\nt\n";
    for (auto _ : state) {
        auto back = parse_guide_md(text, "/learned/a/guide.md");
        if (!back || back->notes.size() != 1 ||
            back->notes[0].status != NoteStatus(ConfirmedStatus { 1, "2026-01-01", "" })) {
            state.SkipWithError("the status did not read");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
    report_size(state, pieces, text.size());
}

void guide_sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(BASE_NOTES)
        ->Arg(BASE_NOTES * 4)
        ->Arg(BASE_NOTES * 16)
        ->Arg(BASE_NOTES * 64)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
}

BENCHMARK(BM_WritePlainGuide)->Apply(guide_sizes);
BENCHMARK(BM_WriteEscapedGuide)->Apply(guide_sizes);
BENCHMARK(BM_ReadPlainGuide)->Apply(guide_sizes);
BENCHMARK(BM_ReadEscapedGuide)->Apply(guide_sizes);
BENCHMARK(BM_ReadOneLongNote)->Apply(guide_sizes);
BENCHMARK(BM_ReadManyStatusKeys)->Apply(guide_sizes);

} // namespace

BENCHMARK_MAIN();
