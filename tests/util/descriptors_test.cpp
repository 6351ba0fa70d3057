// Marking every descriptor close-on-exec: what was open without the mark stays open here but is not
// held by a child started afterwards with every inheritable descriptor (as WebKit starts its web
// processes), and the standard streams stay the child's.

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/descriptor_targets.h"
#include "util/descriptors.h"
#include "util/file_io.h"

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

} // namespace
} // namespace korivane
