#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korivane::testing {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a program to its end and returns its exit status and standard output. A program still
// running at `limit` (a tool waiting on a window manager that never answers, say) is killed and
// answers status -1 with what it wrote so far: a broken run fails the test instead of hanging it.
inline CommandResult run_command(std::vector<std::string> const& arguments,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::vector<char*> argv;
    for (auto const& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    CommandResult result;
    if (spawned != 0) {
        close(pipe_fds[0]);
        return result;
    }
    auto const give_up = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    char buffer[4096];
    while (true) {
        auto const left =
            std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd readable { pipe_fds[0], POLLIN, 0 };
        int const ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready == 0)
            continue;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        ssize_t const n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace korivane::testing
