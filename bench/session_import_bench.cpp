// Opening crafted session pages of about 0.6, 2.9 and 4.7 MB, the sizes that once took 1.4 GB of
// memory or 18 s. Two shapes: every turn naming a figure of its own (many figures, many turns: the
// matching must not compare each turn with every figure), and every turn naming one figure (the reply
// would repeat it per turn: refused at once). The time per byte should stay flat as the page grows
// (the fitted complexity is O(N)), and "reply_per_page" never passes the import's bound. Run by hand:
//     build/bench/bench_session_import
// ctest runs it once per size as well, so that it keeps working.
#include <algorithm>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "history/session_html.h"
#include "util/base64.h"

namespace {

using namespace korivane;

enum class Shape : std::int64_t { own_figures = 0, one_figure = 1 };

Session session_of(std::size_t turns, Shape shape)
{
    Session session;
    session.id = Uuid::new_v4();
    session.task_description = "Make a chart of the sales figures";
    session.started_at = "2026-01-15T10:00:00+01:00";
    session.last_active_at = session.started_at;
    for (std::size_t i = 0; i < turns; ++i) {
        Turn turn;
        turn.role = i % 2 == 0 ? "user" : "correction";
        turn.content = "Next";
        turn.timestamp = session.started_at;
        turn.frame = shape == Shape::one_figure ? std::string("0.png") : std::to_string(i) + ".png";
        session.conversation.push_back(std::move(turn));
    }
    return session;
}

// A page as the reader sees it: the session's JSON, then the figures (small ones of their own, or
// one shared figure of 24 KB).
std::string page_of(std::size_t turns, Shape shape)
{
    auto const session = session_of(turns, shape);
    std::string page = "<!doctype html>\n<script type=\"application/json\" id=\"korivane-session\">" +
                       serialize_session(session) + "</script>\n";
    auto const figure = [&page](std::string const& name, std::string const& data) {
        page += "<figure data-frame=\"" + name + "\" data-ext=\"jpeg\"><img src=\"data:image/jpeg;base64," +
                data + "\"></figure>\n";
    };
    if (shape == Shape::one_figure)
        figure("0.png", base64_encode(std::string(24 * 1024, 'p')));
    else
        for (std::size_t i = 0; i < turns; ++i)
            figure(std::to_string(i) + ".png",
                   base64_encode(std::string(12, static_cast<char>('a' + i % 26))));
    return page;
}

// A page of about `target_bytes`, its turn count scaled from what a thousand turns take.
std::string page_near(std::size_t target_bytes, Shape shape)
{
    std::size_t const base = page_of(0, shape).size();
    std::size_t const per_turn = (page_of(1000, shape).size() - base) / 1000;
    return page_of((std::max(target_bytes, base) - base) / per_turn, shape);
}

void session_import(benchmark::State& state)
{
    auto const shape = static_cast<Shape>(state.range(1));
    auto const page = page_near(static_cast<std::size_t>(state.range(0)), shape);
    std::size_t reply_bytes = 0;
    bool opened = false;
    for (auto _ : state) {
        auto imported = import_session_html(page);
        opened = imported.has_value();
        reply_bytes = opened ? opened_session_reply(*imported).size() : 0;
        benchmark::DoNotOptimize(reply_bytes);
    }
    state.SetComplexityN(static_cast<std::int64_t>(page.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    state.counters["opened"] = opened ? 1 : 0;
    state.counters["reply_per_page"] = static_cast<double>(reply_bytes) / static_cast<double>(page.size());
}

void sizes(benchmark::internal::Benchmark* bench, Shape shape)
{
    for (std::int64_t const bytes : { 598'000, 2'900'000, 4'700'000 })
        bench->Args({ bytes, static_cast<std::int64_t>(shape) });
    bench->Unit(benchmark::kMillisecond)->Iterations(3)->Complexity(benchmark::oN);
}

void own_figures(benchmark::internal::Benchmark* bench)
{
    sizes(bench, Shape::own_figures);
}

void one_figure(benchmark::internal::Benchmark* bench)
{
    sizes(bench, Shape::one_figure);
}

BENCHMARK(session_import)->Name("session_import/own_figures")->Apply(own_figures);
BENCHMARK(session_import)->Name("session_import/one_figure")->Apply(one_figure);

} // namespace

BENCHMARK_MAIN();
