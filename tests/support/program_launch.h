#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace korivane::test {

// Starts the program with its own isolated data folder: the environment is inherited except for
// KORIVANE_DATA_DIR, which names `data_dir` (an inherited value would win, getenv taking the
// first), and the "KEY=value" entries of `settings`, which replace inherited values of their keys
// (an entry "KEY" alone removes the key). Standard output and error both go to `output_file`. A
// `left_open` descriptor of the caller's stays open in the program as LEFT_OPEN_DESCRIPTOR, without
// close-on-exec. The child's pid, or -1.
inline constexpr int LEFT_OPEN_DESCRIPTOR = 3;
inline pid_t spawn_program_with_data_dir(std::string const& program, std::filesystem::path const& data_dir,
                                         std::filesystem::path const& output_file,
                                         std::vector<std::string> const& settings = {}, int left_open = -1)
{
    std::vector<std::string> replaced { "KORIVANE_DATA_DIR=" };
    for (auto const& setting : settings)
        replaced.push_back(setting.substr(0, setting.find('=')) + "=");
    auto const is_replaced = [&](std::string_view entry) {
        for (auto const& key : replaced)
            if (entry.starts_with(key))
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!is_replaced(*entry))
            environment.emplace_back(*entry);
    }
    environment.push_back("KORIVANE_DATA_DIR=" + data_dir.string());
    for (auto const& setting : settings)
        if (setting.find('=') != std::string::npos)
            environment.push_back(setting);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto const out = output_file.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The program starts with its standard streams alone, as from a desktop's launcher: whatever it
    // holds besides is its own. Or as from a careless launcher, with one more of the launcher's (a
    // pipe it reads, say): dup2 leaves the copy without close-on-exec.
    int first_closed = STDERR_FILENO + 1;
    if (left_open >= 0) {
        posix_spawn_file_actions_adddup2(&actions, left_open, LEFT_OPEN_DESCRIPTOR);
        first_closed = LEFT_OPEN_DESCRIPTOR + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    std::string program_copy = program;
    char* argv[] = { program_copy.data(), nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, program_copy.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace korivane::test
