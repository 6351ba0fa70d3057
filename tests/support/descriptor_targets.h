#pragma once

// What the descriptors of a process refer to, and what a child inherits of this process's.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/file_io.h"

extern char** environ;

namespace korivane::test {

// The targets of a process's descriptors by number ("socket:[1234]", "pipe:[99]", a path), read
// from /proc; empty when the process is gone or not ours to read.
inline std::map<int, std::string> descriptor_targets(pid_t pid)
{
    std::map<int, std::string> targets;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(
             std::filesystem::path("/proc") / std::to_string(pid) / "fd", error)) {
        std::error_code gone;
        auto const target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone)
            targets[std::stoi(entry.path().filename().string())] = target.string();
    }
    return targets;
}

// What a child started with every inheritable descriptor of this process (as WebKit starts its web
// processes) holds beyond its standard streams, as targets; its own listing of the folder left out.
inline std::vector<std::string> child_holds()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return { "<no pipe>" };
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    char const* argv[] = { "find", "/proc/self/fd", "-mindepth", "1",    "-maxdepth",
                           "1",    "-printf",       "%f %l\\n",  nullptr };
    pid_t pid = 0;
    int const spawned =
        ::posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return { "<find did not start>" };
    write_end.close();
    std::string listing;
    std::array<char, 4096> buffer {};
    for (ssize_t got; (got = ::read(read_end.get(), buffer.data(), buffer.size())) > 0;)
        listing.append(buffer.data(), static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<std::string> held;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string const line = listing.substr(start, end - start);
        std::size_t const blank = line.find(' ');
        int const fd = std::stoi(line.substr(0, blank));
        std::string const target = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (fd > STDERR_FILENO && !target.starts_with("/proc/"))
            held.push_back(target);
    }
    return held;
}

} // namespace korivane::test
