#pragma once

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include "program_files.h"

// What the kernel says about the program's processes: which belong to it, their CPU time and their
// proportional set size (PSS), and the machine's load beside them.
namespace korivane::bench {

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ")".
inline std::vector<std::string> stat_fields(pid_t pid)
{
    std::string const stat = read_file(fmt::format("/proc/{}/stat", pid));
    auto const close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size())
        return {};
    std::istringstream text(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; text >> field;)
        fields.push_back(field);
    return fields;
}

// The process and all its descendants (the web, network and helper processes), root first.
inline std::vector<pid_t> process_tree(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        pid_t const pid = std::stoi(name);
        auto const fields = stat_fields(pid);
        // Field 4 of stat is the parent; the list starts at field 3 (state).
        if (fields.size() > 1)
            children.emplace(std::stoi(fields[1]), pid);
    }
    std::vector<pid_t> tree { root };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto const [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

inline std::string process_name(pid_t pid)
{
    auto name = read_file(fmt::format("/proc/{}/comm", pid));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

// User and system time the process has used, in seconds.
inline double cpu_seconds(pid_t pid)
{
    auto const fields = stat_fields(pid);
    // utime and stime are fields 14 and 15 of stat.
    if (fields.size() < 13)
        return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double pss_mib_of(pid_t pid)
{
    std::istringstream rollup(read_file(fmt::format("/proc/{}/smaps_rollup", pid)));
    double kib = 0;
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:"))
            kib += std::stod(line.substr(4));
    }
    return kib / 1024.0;
}

inline double pss_mib(pid_t root)
{
    double total = 0;
    for (pid_t pid : process_tree(root))
        total += pss_mib_of(pid);
    return total;
}

struct ProcessFigure {
    pid_t pid = 0;
    std::string name;
    double value = 0;
};

// Each process of the tree with the share of one core it used over `span` (100 = one core busy);
// a process that started during the span counts from its start.
inline std::vector<ProcessFigure> cpu_per_process(pid_t root, std::chrono::milliseconds span)
{
    std::map<pid_t, double> before;
    for (pid_t pid : process_tree(root))
        before[pid] = cpu_seconds(pid);
    auto const start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<ProcessFigure> figures;
    for (pid_t pid : process_tree(root)) {
        auto const earlier = before.find(pid);
        double const used = cpu_seconds(pid) - (earlier == before.end() ? 0.0 : earlier->second);
        figures.push_back({ pid, process_name(pid), 100.0 * used / seconds });
    }
    return figures;
}

inline std::vector<ProcessFigure> pss_per_process(pid_t root)
{
    std::vector<ProcessFigure> figures;
    for (pid_t pid : process_tree(root))
        figures.push_back({ pid, process_name(pid), pss_mib_of(pid) });
    return figures;
}

inline double total_of(std::vector<ProcessFigure> const& figures)
{
    double total = 0;
    for (auto const& figure : figures)
        total += figure.value;
    return total;
}

// The one-minute load average.
inline double load_average()
{
    std::istringstream text(read_file("/proc/loadavg"));
    double one_minute = 0;
    text >> one_minute;
    return one_minute;
}

} // namespace korivane::bench
