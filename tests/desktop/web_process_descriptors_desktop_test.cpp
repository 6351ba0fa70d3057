// The web process of the pages holds nothing of the program's: neither a pipe that a careless
// launcher left open in the program without close-on-exec, nor any descriptor the program opened
// itself, whether the first web process or one started again after a kill once libraries had opened
// more without the mark. WebKit starts its web processes with every descriptor of the program that
// lacks the mark: the first web process once kept the launcher's pipe (its reader never saw it end
// while the pages lived) and WebKit's random devices, and one started again WebKit's memory monitor's
// files.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/desktop_probe.h"
#include "desktop/process_descriptors.h"
#include "desktop/running_program.h"
#include "desktop/web_processes.h"
#include "support/descriptor_targets.h"
#include "util/file_io.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using namespace korivane::test;

// The web processes of the program once the panel's page has started that many times, none of them
// one of `gone`; empty when they do not come.
std::vector<pid_t> web_processes_after(RunningProgram& program, std::size_t panel_starts,
                                       std::set<pid_t> const& gone)
{
    std::vector<pid_t> found;
    spin_until(
        [&] {
            if (program.page_starts("panel") < panel_starts)
                return false;
            found.clear();
            for (pid_t pid : web_processes_of(program.pid()))
                if (!gone.contains(pid))
                    found.push_back(pid);
            return !found.empty();
        },
        60s);
    return found;
}

// WebKit opens its random devices without close-on-exec inside the calls that start its first web
// process, and on threads of its own meanwhile, where nothing of the program's can mark them in time;
// they are open for reading only, and nobody waits on them.
bool opened_by_webkit_as_it_starts(std::string const& shared)
{
    return shared.ends_with(" -> /dev/urandom");
}

bool holds_memory_monitor_files_without_the_mark(pid_t program)
{
    return std::ranges::any_of(descriptors_without_close_on_exec(program),
                               [](std::string const& entry) { return entry.ends_with(" -> /proc/meminfo"); });
}

TEST(WebProcessDescriptorsOnDesktop, NeitherTheFirstNorARestartedWebProcessHoldsWhatTheProgramHolds)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    korivane::UniqueFd read_end(ends[0]);
    korivane::UniqueFd write_end(ends[1]);
    std::string const launcher_pipe = descriptor_targets(::getpid()).at(write_end.get());

    RunningProgram program(std::vector<std::string> {}, write_end.get());
    ASSERT_TRUE(program.started());
    write_end.close();
    // The program holds the launcher's pipe as it was given, until it ends.
    auto held = descriptor_targets(program.pid());
    ASSERT_EQ(held[LEFT_OPEN_DESCRIPTOR], launcher_pipe);

    std::set<pid_t> killed;
    for (std::size_t const round : { 1U, 2U }) {
        SCOPED_TRACE(round == 1 ? "the first web process" : "a web process started again after a kill");
        if (round > 1) {
            // The restart comes once the program holds what a library opened without the mark after
            // the first start, and keeps: WebKit's memory monitor opens its /proc and /sys files so at
            // its first reading, some seconds after the start. (Other libraries open files without
            // the mark for a moment only.)
            ASSERT_TRUE(
                spin_until([&] { return holds_memory_monitor_files_without_the_mark(program.pid()); }, 60s))
                << "WebKit's memory monitor never opened /proc/meminfo without close-on-exec";
            auto const running = web_processes_of(program.pid());
            killed.insert(running.begin(), running.end());
            ASSERT_TRUE(kill_web_processes(program.pid()));
        }
        auto const web = web_processes_after(program, round, killed);
        ASSERT_FALSE(web.empty()) << "the panel's page never ran\n" << program.output();
        for (pid_t pid : web) {
            for (auto const& [fd, target] : descriptor_targets(pid))
                EXPECT_NE(target, launcher_pipe) << "it holds the launcher's pipe as " << fd;
            auto shared = open_files_shared_with(pid, program.pid());
            if (round == 1)
                std::erase_if(shared, opened_by_webkit_as_it_starts);
            EXPECT_EQ(shared, std::vector<std::string> {}) << "it holds these of the program's";
        }
    }
    EXPECT_TRUE(program.still_runs()) << program.output();
}

} // namespace
