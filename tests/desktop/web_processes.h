#pragma once

// The WebKit web processes that a process started: one serves every page of its shell, and a test
// kills it to see the pages come back as after a crash.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace korivane::test {

inline std::vector<pid_t> web_processes_of(pid_t parent)
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto const open = line.find('(');
        auto const close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z' &&
            line.substr(open + 1, close - open - 1).starts_with("WebKitWebProc"))
            found.push_back(std::stoi(name));
    }
    return found;
}

// Kills the web processes of that parent, as a crash ends them; false when it has none.
inline bool kill_web_processes(pid_t parent)
{
    auto const pids = web_processes_of(parent);
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    return !pids.empty();
}

} // namespace korivane::test
