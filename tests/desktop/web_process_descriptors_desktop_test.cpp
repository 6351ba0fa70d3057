// The web and network processes of the pages hold nothing of the program's: neither a pipe that a
// careless launcher left open in the program without close-on-exec, nor any descriptor the program
// opened itself, whether the first ones or ones started again once libraries had opened more without
// the mark. WebKit starts these processes with every descriptor of the program that lacks the mark:
// the first web process once kept the launcher's pipe (its reader never saw it end while the pages
// lived) and WebKit's random devices, one started again after a kill WebKit's memory monitor's files.
// A network process that WebKit starts again on its own comes with no load of the program's before
// it, so nothing marks what WebKit opened without the mark meanwhile: those files of WebKit's own
// reach it, the program's own must not.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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

// Those of `found` that are not one of `gone`.
std::vector<pid_t> besides(std::vector<pid_t> found, std::set<pid_t> const& gone)
{
    std::erase_if(found, [&](pid_t pid) { return gone.contains(pid); });
    return found;
}

// The children of the program that `find` lists once the panel's page has started that many times,
// none of them one of `gone`; empty when they do not come.
std::vector<pid_t> processes_after(RunningProgram& program, std::size_t panel_starts,
                                   std::set<pid_t> const& gone,
                                   std::function<std::vector<pid_t>(pid_t)> const& find)
{
    std::vector<pid_t> found;
    spin_until(
        [&] {
            if (program.page_starts("panel") < panel_starts)
                return false;
            found = besides(find(program.pid()), gone);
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

// What WebKit's memory monitor reads, opened without close-on-exec at its first reading and kept:
// /proc/meminfo, /proc/zoneinfo, the program's /proc/<pid>/cgroup and its cgroup's memory files.
bool memory_monitor_file(std::string const& entry)
{
    auto const target = entry.substr(entry.find(" -> ") + 4);
    return target == "/proc/meminfo" || target == "/proc/zoneinfo" ||
           (target.starts_with("/proc/") && target.ends_with("/cgroup")) ||
           target.starts_with("/sys/fs/cgroup/");
}

// WebKit starts its network process again on its own, when a page needs it after it ended, with no
// load of the program's before it and so no marking: what WebKit itself opened without the mark in
// the meantime reaches it (its memory monitor's files, its random devices). They are open for reading
// only, and nobody waits on them. Everything of the program's own has the mark from its creation.
bool opened_by_webkit_meanwhile(std::string const& shared)
{
    return opened_by_webkit_as_it_starts(shared) || memory_monitor_file(shared);
}

// WebKit's shared memory (the frames a web process paints, and other buffers) is handed from one of
// its processes to another over WebKit's own connection: both hold it while it is in use, whenever the
// check comes then. It is made with close-on-exec, so none of it is inherited; what shows that is
// the program holding none without the mark.
bool shared_memory_handed_over(std::string const& entry)
{
    return entry.find(" -> /memfd:WebKitSharedMemory") != std::string::npos;
}

bool holds_memory_monitor_files_without_the_mark(pid_t program)
{
    return std::ranges::any_of(descriptors_without_close_on_exec(program),
                               [](std::string const& entry) { return entry.ends_with(" -> /proc/meminfo"); });
}

// Has the window manager make the window larger (or smaller) by `step` pixels each way: the panel's
// page remembers the size it was given in its local storage a moment later, which the network
// process keeps.
void resize_window(desktop_probe::Connection& x, Window window, int step)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(x.get(), window, &attributes))
        return;
    XResizeWindow(x.get(), window, static_cast<unsigned>(attributes.width + step),
                  static_cast<unsigned>(attributes.height + step));
    XFlush(x.get());
}

// The program as a careless launcher starts it: the write end of the launcher's pipe stays open in it
// without close-on-exec.
class WebProcessDescriptorsOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_read_end = korivane::UniqueFd(ends[0]);
        korivane::UniqueFd write_end(ends[1]);
        m_launcher_pipe = descriptor_targets(::getpid()).at(write_end.get());
        m_program.emplace(std::vector<std::string> {}, write_end.get());
        ASSERT_TRUE(m_program->started());
        write_end.close();
        // The program holds the launcher's pipe as it was given, until it ends.
        auto held = descriptor_targets(m_program->pid());
        ASSERT_EQ(held[LEFT_OPEN_DESCRIPTOR], m_launcher_pipe);
    }

    // That child of the program holds neither the launcher's pipe nor any open file of the program's
    // besides those that `webkit_own` names and the shared memory WebKit hands over its connection.
    void expect_holds_nothing_of_the_programs(pid_t pid,
                                              std::function<bool(std::string const&)> const& webkit_own)
    {
        for (auto const& [fd, target] : descriptor_targets(pid))
            EXPECT_NE(target, m_launcher_pipe) << "it holds the launcher's pipe as " << fd;
        EXPECT_TRUE(std::ranges::none_of(descriptors_without_close_on_exec(m_program->pid()),
                                         shared_memory_handed_over))
            << "the program holds WebKit's shared memory without close-on-exec";
        auto shared = open_files_shared_with(pid, m_program->pid());
        std::erase_if(shared, [&](std::string const& entry) {
            return webkit_own(entry) || shared_memory_handed_over(entry);
        });
        EXPECT_EQ(shared, std::vector<std::string> {}) << "it holds these of the program's";
    }

    desktop_probe::Connection m_x;
    korivane::UniqueFd m_read_end;
    std::string m_launcher_pipe;
    std::optional<RunningProgram> m_program;
};

TEST_F(WebProcessDescriptorsOnDesktop, NeitherTheFirstNorARestartedWebProcessHoldsWhatTheProgramHolds)
{
    RunningProgram& program = *m_program;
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
        auto const web = processes_after(program, round, killed, web_processes_of);
        ASSERT_FALSE(web.empty()) << "the panel's page never ran\n" << program.output();
        for (pid_t pid : web)
            expect_holds_nothing_of_the_programs(
                pid, round == 1 ? opened_by_webkit_as_it_starts : [](std::string const&) { return false; });
    }
    EXPECT_TRUE(program.still_runs()) << program.output();
}

TEST_F(WebProcessDescriptorsOnDesktop,
       NeitherTheFirstNorANetworkProcessThatWebKitStartsAgainHoldsWhatTheProgramHolds)
{
    RunningProgram& program = *m_program;
    auto const first = processes_after(program, 1, {}, network_processes_of);
    ASSERT_FALSE(first.empty()) << "the panel's page never ran\n" << program.output();
    {
        SCOPED_TRACE("the first network process");
        for (pid_t pid : first)
            expect_holds_nothing_of_the_programs(pid, opened_by_webkit_as_it_starts);
    }

    SCOPED_TRACE("a network process that WebKit started again after a kill, when the page needed it");
    std::optional<Window> panel;
    ASSERT_TRUE(spin_until([&] { return (panel = m_x.viewable_window_named("Korivane")).has_value(); }, 30s))
        << "the panel's window never showed";
    // The restart comes once WebKit's memory monitor holds its files without the mark, as a restart
    // late in a run finds them.
    ASSERT_TRUE(spin_until([&] { return holds_memory_monitor_files_without_the_mark(program.pid()); }, 60s))
        << "WebKit's memory monitor never opened /proc/meminfo without close-on-exec";
    ASSERT_TRUE(kill_processes(first));
    // The page's next use of its storage needs the network process, and WebKit starts it again then.
    // Should one resize start none (its storing reached WebKit before the end was noticed), the
    // window is resized again until the new process comes.
    std::set<pid_t> const killed(first.begin(), first.end());
    std::vector<pid_t> again;
    int step = 40;
    ASSERT_TRUE(spin_until(
        [&] {
            resize_window(m_x, *panel, step);
            step = -step;
            return spin_until(
                [&] {
                    again = besides(network_processes_of(program.pid()), killed);
                    return !again.empty();
                },
                5s);
        },
        60s))
        << "WebKit never started a network process again\n"
        << program.output();
    for (pid_t pid : again)
        expect_holds_nothing_of_the_programs(pid, opened_by_webkit_meanwhile);
    EXPECT_TRUE(program.still_runs()) << program.output();
}

} // namespace
