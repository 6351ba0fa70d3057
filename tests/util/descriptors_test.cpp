// Marking every descriptor close-on-exec: what was open without the mark stays open here but is not
// held by a child started afterwards with every inheritable descriptor (as WebKit starts its web
// processes), and the standard streams stay the child's. Without the kernel's shortcuts (close_range,
// a listing of /proc/self/fd) each open descriptor is found by its number, and one that cannot be
// marked is logged once (by the program once logging runs, when its first sweep found it).

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/descriptor_targets.h"
#include "util/descriptors.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using test::child_holds;
using test::descriptor_targets;

TEST(MarkEveryDescriptor, WhatWasOpenWithoutTheMarkIsNotInheritedAndTheStandardStreamsAre)
{
    // What a launcher leaves open or a library opens without the mark: a pipe and a socket pair.
    int pipe_ends[2];
    int socket_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
    std::vector<UniqueFd> unmarked;
    for (int const fd : { pipe_ends[0], pipe_ends[1], socket_ends[0], socket_ends[1] })
        unmarked.emplace_back(fd);
    auto const targets = descriptor_targets(::getpid());
    std::vector<std::string> opened;
    for (auto const& fd : unmarked)
        opened.push_back(targets.at(fd.get()));
    auto const inherited = [&] {
        return std::ranges::count_if(
            child_holds(), [&](auto const& target) { return std::ranges::count(opened, target) > 0; });
    };
    ASSERT_EQ(inherited(), 4) << "a child does not inherit descriptors without the mark";

    mark_every_descriptor_close_on_exec();

    EXPECT_EQ(inherited(), 0);
    for (auto const& fd : unmarked)
        EXPECT_EQ(::fcntl(fd.get(), F_GETFD), FD_CLOEXEC)
            << "descriptor " << fd.get() << " is not open and marked";
    for (int const stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        EXPECT_EQ(::fcntl(stream, F_GETFD) & FD_CLOEXEC, 0) << "standard stream " << stream << " was marked";
}

// A system call that the kernel refuses this process from now on, with that error; only where the
// argument at that offset of the call's data passes the test (BPF_JEQ, BPF_JSET) when one is given.
struct Refusal {
    struct ArgumentTest {
        std::uint32_t offset;
        std::uint16_t test;
        std::uint32_t value;
    };
    long call;
    int error;
    std::optional<ArgumentTest> only_where;
};

// Marking every descriptor in one call, as a kernel before 5.9 lacks it.
Refusal const NO_CLOSE_RANGE { SYS_close_range, ENOSYS, std::nullopt };
// Opening any folder, so that /proc/self/fd cannot be listed, as where /proc is not mounted.
Refusal const NO_FOLDER_LISTING {
    SYS_openat, ENOENT, Refusal::ArgumentTest { offsetof(seccomp_data, args[2]), BPF_JSET, O_DIRECTORY }
};
// Marking one descriptor close-on-exec.
Refusal const NO_MARKING { SYS_fcntl, EPERM,
                           Refusal::ArgumentTest { offsetof(seccomp_data, args[1]), BPF_JEQ, F_SETFD } };

// Has the kernel refuse those calls to this process for the rest of its life (a system-call filter):
// for a death test's child only. False when the kernel would not take the filter.
bool refuse(std::vector<Refusal> const& refusals)
{
    auto const load = [](std::uint32_t offset) {
        return sock_filter { BPF_LD | BPF_W | BPF_ABS, 0, 0, offset };
    };
    // Goes on with the next statement when the test passes, skips `skip` statements when not.
    auto const unless = [](std::uint16_t test, std::uint32_t value, std::uint8_t skip) {
        return sock_filter { static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), 0, skip, value };
    };
    std::vector<sock_filter> program;
    for (auto const& refusal : refusals) {
        program.push_back(load(offsetof(seccomp_data, nr)));
        program.push_back(
            unless(BPF_JEQ, static_cast<std::uint32_t>(refusal.call), refusal.only_where ? 3 : 1));
        if (auto const& argument = refusal.only_where) {
            program.push_back(load(argument->offset));
            program.push_back(unless(argument->test, argument->value, 1));
        }
        program.push_back(sock_filter { BPF_RET | BPF_K, 0, 0,
                                        SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(refusal.error) });
    }
    program.push_back(sock_filter { BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW });
    sock_fprog const filter { static_cast<unsigned short>(program.size()), program.data() };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Runs `check` in a child process of its own (a death test's), where it may refuse what it likes; the
// child's complaints, written to its standard error, name what went wrong.
void expect_child_finds_nothing_wrong(std::function<bool()> const& check)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

bool complain(char const* what, int fd = -1)
{
    std::fprintf(stderr, "%s %d\n", what, fd);
    return false;
}

TEST(MarkEveryDescriptor, WithoutTheKernelsShortcutsEveryOpenDescriptorUpToTheOpenFileLimitIsMarked)
{
    // Both ways of marking find what is open by its number where the kernel offers no close_range
    // and /proc/self/fd cannot be listed: what the launcher left at a number of its choosing as well
    // as what was opened at the lowest free ones.
    struct Case {
        char const* name;
        std::function<void(std::vector<int> const& open_before)> mark;
    };
    for (auto const& c : std::vector<Case> {
             { "every descriptor", [](auto const&) { mark_every_descriptor_close_on_exec(); } },
             { "those opened since", [](auto const& before) { mark_close_on_exec_since(before); } } }) {
        SCOPED_TRACE(c.name);
        expect_child_finds_nothing_wrong([&] {
            constexpr rlim_t LIMIT = 256;
            rlimit limit {};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
                return complain("no open-file limit");
            limit.rlim_cur = std::min(limit.rlim_max, LIMIT);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return complain("the open-file limit cannot be lowered");
            if (!refuse({ NO_CLOSE_RANGE, NO_FOLDER_LISTING }))
                return complain("the kernel takes no system-call filter");
            auto const before = open_descriptors();
            int ends[2];
            if (::pipe(ends) != 0)
                return complain("no pipe");
            int const top = static_cast<int>(limit.rlim_cur) - 1;
            if (::dup2(ends[0], top) != top)
                return complain("no descriptor at the top of the limit", top);
            c.mark(before);
            bool right = true;
            for (int const fd : { ends[0], ends[1], top })
                if (::fcntl(fd, F_GETFD) != FD_CLOEXEC)
                    right = complain("not marked:", fd);
            for (int const stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
                if ((::fcntl(stream, F_GETFD) & FD_CLOEXEC) != 0)
                    right = complain("standard stream marked:", stream);
            return right;
        });
    }
}

// In a child: marking refused by a system-call filter, and a pipe opened without the mark.
bool refuse_marking_with_a_pipe_open()
{
    if (!refuse({ NO_CLOSE_RANGE, NO_MARKING }))
        return complain("the kernel takes no system-call filter");
    int ends[2];
    return ::pipe(ends) == 0 || complain("no pipe");
}

// The sweeps before every load, and libcurl's marking in between: how many warnings about marking
// they log.
long warnings_of_later_sweeps()
{
    log::CaptureScope log;
    mark_every_descriptor_close_on_exec();
    mark_every_descriptor_close_on_exec();
    mark_close_on_exec_since({ STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO });
    for (auto const& line : log.texts())
        std::fprintf(stderr, "logged: %s\n", line.c_str());
    return std::ranges::count_if(log.lines(), [](log::CapturedLine const& line) {
        return line.level == log::Level::warn && line.text.find("close-on-exec") != std::string::npos;
    });
}

TEST(MarkEveryDescriptor, ADescriptorThatCannotBeMarkedIsLoggedOnceForTheLifeOfTheProcess)
{
    expect_child_finds_nothing_wrong([] {
        if (!refuse_marking_with_a_pipe_open())
            return false;
        auto const warnings = warnings_of_later_sweeps();
        return warnings == 1 || complain("warnings about marking:", static_cast<int>(warnings));
    });
}

// The program's first sweep runs before the log has anywhere to write: its warning comes back for the
// program to log once logging runs, and it is still the one warning, so the sweeps after it log none.
TEST(MarkEveryDescriptor, AFailureBeforeTheLogExistsComesBackToBeLoggedOnceItDoes)
{
    expect_child_finds_nothing_wrong([] {
        if (!refuse_marking_with_a_pipe_open())
            return false;
        // The warning names the first descriptor found without the mark: the pipe, or one that the test
        // runner left open below it.
        auto const held = mark_every_descriptor_close_on_exec_before_logging();
        if (!held || !held->starts_with("[descriptors] cannot mark descriptor "))
            return complain("the first sweep's warning did not come back");
        auto const warnings = warnings_of_later_sweeps();
        return warnings == 0 || complain("later sweeps logged again:", static_cast<int>(warnings));
    });
    expect_child_finds_nothing_wrong([] {
        int ends[2];
        if (::pipe(ends) != 0)
            return complain("no pipe");
        return !mark_every_descriptor_close_on_exec_before_logging() ||
               complain("a warning without a failure");
    });
}

} // namespace
} // namespace korivane
