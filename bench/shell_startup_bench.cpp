// Start-up time and memory of the real program on the current X display (run it under a test
// desktop, e.g. scripts/with-desktop build/bench/bench_shell_startup).
//
// Each iteration starts the program with a fresh data folder and measures, from its own log:
//   panel_loaded_ms   process start → the panel's page loaded
//   overlay_loaded_ms process start → the overlay's page loaded
//   panel_first_paint_ms the panel's navigation start → its first paint: the page reports its
//                     "mount" boot timing from its mount effect, which runs after the first paint;
//                     the median of the runs, the others being means
// and the proportional set size (PSS) of the whole process tree (the program, its web and network
// processes):
//   pss_loaded_mib    once both pages are loaded (the panel shown, the overlay still hidden)
//   pss_shown_mib     once the overlay is shown over the whole desktop as well

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_usage.h"
#include "program_files.h"
#include "support/program_launch.h"
#include "util/regex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using korivane::bench::program_path;
using korivane::bench::pss_mib;
using korivane::bench::read_file;

std::optional<double> logged_ms(std::string const& log, std::string const& label)
{
    auto const line = korivane::Regex::fixed(
        fmt::format(R"(\[startup\] {} page loaded (-?\d+) ms after process start)", label));
    auto const match = line.captures(log);
    if (!match)
        return std::nullopt;
    return std::stod(std::string(match->str(1)));
}

// The "report" figure of the panel's "mount" boot-timing line: ms after its navigation start.
std::optional<double> mount_report_ms(std::string const& log)
{
    auto const line = korivane::Regex::fixed(
        R"(\[boot:mount\] process->navigationStart -?\d+ ms \| then, ms after navigationStart: .* report (-?\d+))");
    auto const match = line.captures(log);
    if (!match)
        return std::nullopt;
    return std::stod(std::string(match->str(1)));
}

struct Run {
    double panel_first_paint_ms = 0;
    double panel_loaded_ms = 0;
    double overlay_loaded_ms = 0;
    double pss_loaded = 0;
    double pss_shown = 0;
};

std::optional<Run> run_once(std::string& error)
{
    auto folder = fs::temp_directory_path() / fmt::format("korivane-bench-{}", ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto const out = folder / "out.txt";
    std::string const program = program_path().string();
    pid_t const pid = korivane::test::spawn_program_with_data_dir(program, folder / "data", out);
    if (pid < 0) {
        error = "cannot start " + program;
        return std::nullopt;
    }

    auto wait_for = [&](std::string const& text) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (read_file(out).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    std::optional<Run> run;
    if (wait_for("[startup] panel page loaded") && wait_for("[startup] overlay page loaded") &&
        wait_for("[boot:mount]")) {
        std::this_thread::sleep_for(300ms);
        Run r;
        auto log = read_file(out);
        r.panel_first_paint_ms = mount_report_ms(log).value_or(-1);
        r.panel_loaded_ms = logged_ms(log, "panel").value_or(-1);
        r.overlay_loaded_ms = logged_ms(log, "overlay").value_or(-1);
        r.pss_loaded = pss_mib(pid);
        if (wait_for("overlay shown (configured + script alive)")) {
            std::this_thread::sleep_for(1s);
            r.pss_shown = pss_mib(pid);
        }
        run = r;
    } else {
        error = "the pages did not load: " + read_file(out);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return run;
}

void BM_ProgramStartup(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: run under scripts/with-desktop");
        return;
    }
    Run total;
    std::vector<double> first_paints;
    int runs = 0;
    for (auto _ : state) {
        std::string error;
        auto run = run_once(error);
        if (!run) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(run->panel_loaded_ms / 1000.0);
        first_paints.push_back(run->panel_first_paint_ms);
        total.panel_loaded_ms += run->panel_loaded_ms;
        total.overlay_loaded_ms += run->overlay_loaded_ms;
        total.pss_loaded += run->pss_loaded;
        total.pss_shown += run->pss_shown;
        ++runs;
    }
    if (runs == 0)
        return;
    std::ranges::sort(first_paints);
    auto const middle = first_paints.size() / 2;
    state.counters["panel_first_paint_ms"] = first_paints.size() % 2 == 1
                                                 ? first_paints[middle]
                                                 : (first_paints[middle - 1] + first_paints[middle]) / 2;
    state.counters["panel_loaded_ms"] = total.panel_loaded_ms / runs;
    state.counters["overlay_loaded_ms"] = total.overlay_loaded_ms / runs;
    state.counters["pss_loaded_mib"] = total.pss_loaded / runs;
    state.counters["pss_shown_mib"] = total.pss_shown / runs;
}

BENCHMARK(BM_ProgramStartup)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
