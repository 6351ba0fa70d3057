#pragma once

// The real program in a process of its own for desktop tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop_probe.h"
#include "support/program_launch.h"

namespace korivane::test {

// The program started with a private data folder; killed if a test leaves it running.
class RunningProgram {
public:
    RunningProgram() : RunningProgram(own_folder(), false) {}

    // A program on a folder the caller owns and keeps: a second program on it is a restart.
    explicit RunningProgram(std::filesystem::path folder) : RunningProgram(std::move(folder), true) {}

    // As above, with settings in the environment ("KEY=value"; "KEY" alone removes an inherited one).
    RunningProgram(std::filesystem::path folder, std::vector<std::string> const& settings)
        : RunningProgram(std::move(folder), true, settings)
    {}

    // A program on a folder of its own, with settings in the environment as above.
    explicit RunningProgram(std::vector<std::string> const& settings)
        : RunningProgram(own_folder(), false, settings)
    {}

    // As above, started as a careless launcher starts it: `left_open` stays open in the program as
    // LEFT_OPEN_DESCRIPTOR, without close-on-exec.
    RunningProgram(std::vector<std::string> const& settings, int left_open)
        : RunningProgram(own_folder(), false, settings, left_open)
    {}

private:
    static std::filesystem::path own_folder()
    {
        return std::filesystem::temp_directory_path() / fmt::format("korivane-program-test-{}", ::getpid());
    }

    RunningProgram(std::filesystem::path folder, bool keep_folder,
                   std::vector<std::string> const& settings = {}, int left_open = -1)
        : m_folder(std::move(folder)), m_keep_folder(keep_folder)
    {
        if (!m_keep_folder)
            std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        m_pid = spawn_program_with_data_dir(KORIVANE_PROGRAM, m_folder / "data", m_folder / "stdout.txt",
                                            settings, left_open);
    }

public:
    ~RunningProgram()
    {
        if (m_pid > 0 && !m_exit_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_keep_folder) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The exit code once the program has ended by itself, -1 if it was killed by a signal.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit)
    {
        desktop_probe::spin_until(
            [&] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_exit_status.has_value();
            },
            limit);
        return m_exit_status;
    }

    // Whether the program has not ended, by a signal or otherwise.
    bool still_runs() { return !wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

    std::string output() const
    {
        std::ifstream in(m_folder / "stdout.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path data_folder() const { return m_folder / "data"; }

    // How often the page of the window with that label has said that it runs: once per load.
    std::size_t page_starts(std::string_view label) const
    {
        return output_count(fmt::format("[startup] {} page alive", label));
    }

    // How often the program's output holds that text so far.
    std::size_t output_count(std::string_view part) const
    {
        auto const text = output();
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::optional<int> m_exit_status;
    bool m_keep_folder;
};

} // namespace korivane::test
