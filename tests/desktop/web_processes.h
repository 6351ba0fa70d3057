#pragma once

// The WebKit processes that a process started: one web process serves every page of its shell, one
// network process serves their storage and network for them all. A test kills one to see the pages
// come back as after a crash, or WebKit start the process again.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace korivane::test {

// The living children of that parent whose name (as the kernel keeps it, cut at 15 characters)
// begins so.
inline std::vector<pid_t> children_named(pid_t parent, std::string_view name_start)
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
        if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1).starts_with(name_start))
            found.push_back(std::stoi(name));
    }
    return found;
}

inline std::vector<pid_t> web_processes_of(pid_t parent)
{
    return children_named(parent, "WebKitWebProc");
}

inline std::vector<pid_t> network_processes_of(pid_t parent)
{
    return children_named(parent, "WebKitNetworkPr");
}

// Kills those processes, as a crash ends them; false when there are none.
inline bool kill_processes(std::vector<pid_t> const& pids)
{
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    return !pids.empty();
}

// Kills the web processes of that parent, as a crash ends them; false when it has none.
inline bool kill_web_processes(pid_t parent)
{
    return kill_processes(web_processes_of(parent));
}

} // namespace korivane::test
