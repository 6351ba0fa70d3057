// Starts the real program over and over on the current X display and checks that both of its pages
// come alive every time (run it under a test desktop):
//   scripts/with-desktop build/bench/bench_shell_startup_soak [starts, default 100]
//
// Each start gets a fresh data folder. A start counts as loaded once the overlay is shown (its page
// alive and the window configured) and the panel's page has reached the program. Printed at the
// end: how many loaded, the slowest start, every start whose pages had to be loaded again (with the
// program's reason), and every failure with its cause; the whole output of a failing start is kept.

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

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_usage.h"
#include "program_files.h"
#include "support/program_launch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char const* OVERLAY_SHOWN = "overlay shown (configured + script alive)";
constexpr char const* PANEL_ALIVE = "[startup] panel page alive";
constexpr char const* RELOADED = "loading it again";
constexpr char const* GAVE_UP = "giving up";
// Long enough for every reload the program makes before it gives up.
constexpr auto START_LIMIT = 120s;

using korivane::bench::load_average;
using korivane::bench::program_path;
using korivane::bench::read_file;

// The log lines that contain `text`, without their time stamps.
std::vector<std::string> lines_with(std::string const& log, std::string_view text)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos)
            continue;
        auto const message = line.find("] ", line.find("][", line.find("][") + 2) + 2);
        found.push_back(message == std::string::npos ? line : line.substr(message + 2));
    }
    return found;
}

struct Start {
    bool loaded = false;
    double seconds = 0;
    std::vector<std::string> reloads;
    std::string cause;
};

// Why a start that did not load failed, from its log.
std::string failure_cause(std::string const& log)
{
    for (auto const* marker : { GAVE_UP, "failed to load", "web process", "overlay configure failed" }) {
        auto const lines = lines_with(log, marker);
        if (!lines.empty())
            return lines.back();
    }
    auto const stages = lines_with(log, "[startup]");
    return fmt::format("nothing loaded within {} s; last start-up line: {}", START_LIMIT.count(),
                       stages.empty() ? std::string("none") : stages.back());
}

Start start_once(fs::path const& folder, fs::path const& kept, int number)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto const out = folder / "out.txt";
    Start start;
    auto const began = Clock::now();
    pid_t const pid =
        korivane::test::spawn_program_with_data_dir(program_path().string(), folder / "data", out);
    if (pid < 0) {
        start.cause = "cannot start " + program_path().string();
        return start;
    }
    std::string log;
    while (Clock::now() - began < START_LIMIT) {
        log = read_file(out);
        if (log.find(GAVE_UP) != std::string::npos)
            break;
        if (log.find(OVERLAY_SHOWN) != std::string::npos && log.find(PANEL_ALIVE) != std::string::npos) {
            start.loaded = true;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            start.cause =
                "the program ended by itself: " + log.substr(log.size() > 400 ? log.size() - 400 : 0);
            fs::remove_all(folder);
            return start;
        }
        std::this_thread::sleep_for(20ms);
    }
    start.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    log = read_file(out);
    start.reloads = lines_with(log, RELOADED);
    if (!start.loaded) {
        start.cause = failure_cause(log);
        std::error_code ignored;
        fs::copy_file(out, kept / fmt::format("start-{}.log", number), fs::copy_options::overwrite_existing,
                      ignored);
    }
    fs::remove_all(folder);
    return start;
}

} // namespace

int main(int argc, char** argv)
{
    int const starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (!std::getenv("DISPLAY")) {
        fmt::print(stderr, "needs an X display: run under scripts/with-desktop\n");
        return 2;
    }
    auto const folder = fs::temp_directory_path() / fmt::format("korivane-soak-{}", ::getpid());
    auto const kept = fs::temp_directory_path() / fmt::format("korivane-soak-{}-failures", ::getpid());
    fs::create_directories(kept);

    int loaded = 0;
    double slowest = 0;
    std::vector<std::string> failures;
    std::vector<std::string> recovered;
    double load_low = 1e9, load_high = 0;
    for (int number = 1; number <= starts; ++number) {
        double const load = load_average();
        load_low = std::min(load_low, load);
        load_high = std::max(load_high, load);
        auto const start = start_once(folder, kept, number);
        slowest = std::max(slowest, start.seconds);
        if (start.loaded)
            ++loaded;
        else
            failures.push_back(fmt::format("start {}: {}", number, start.cause));
        for (auto const& reload : start.reloads)
            recovered.push_back(fmt::format("start {}: {}", number, reload));
        fmt::print("start {:>4}: {} in {:.2f} s (load {:.1f}){}\n", number,
                   start.loaded ? "loaded" : "FAILED", start.seconds, load,
                   start.reloads.empty() ? "" : fmt::format(", {} reloads", start.reloads.size()));
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    fmt::print("\n{} starts, {} loaded both pages, slowest {:.2f} s, load average {:.1f}–{:.1f}\n", starts,
               loaded, slowest, load_low, load_high);
    fmt::print("pages loaded again: {}\n", recovered.size());
    for (auto const& line : recovered)
        fmt::print("  {}\n", line);
    fmt::print("failures: {}\n", failures.size());
    for (auto const& line : failures)
        fmt::print("  {}\n", line);
    if (!failures.empty())
        fmt::print("logs of the failing starts: {}\n", kept.string());
    else
        fs::remove_all(kept, ignored);
    return failures.empty() ? 0 : 1;
}
