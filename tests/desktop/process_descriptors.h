#pragma once

// What other processes hold open, read from /proc: the descriptors of a process that a process it
// starts would inherit, and who holds a TCP connection to a port.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "support/file_contents.h"

namespace korivane::test {

// The descriptors of that process beyond its standard streams that are not close-on-exec, as
// "fd -> target", so that a failure names them. Files of /proc and /sys open for reading only are
// left out: WebKit's memory monitor opens them again and again on a thread of its own, where nothing
// can mark them as they open, and a process that inherits one holds nothing that anyone waits on.
inline std::vector<std::string> inheritable_descriptors(pid_t pid)
{
    std::vector<std::string> found;
    auto const folder = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(folder / "fdinfo", error)) {
        int const fd = std::stoi(entry.path().filename().string());
        if (fd <= STDERR_FILENO)
            continue;
        auto const info = read_file(entry.path());
        auto const at = info.find("flags:");
        if (at == std::string::npos)
            continue;
        auto const flags = std::stoul(info.substr(at + 6), nullptr, 8);
        if ((flags & O_CLOEXEC) != 0)
            continue;
        std::error_code unreadable;
        auto const target = std::filesystem::read_symlink(folder / "fd" / std::to_string(fd), unreadable);
        bool const kernel_file =
            target.string().starts_with("/proc/") || target.string().starts_with("/sys/");
        if (kernel_file && (flags & O_ACCMODE) == O_RDONLY)
            continue;
        found.push_back(std::to_string(fd) + " -> " + target.string());
    }
    return found;
}

// The socket inodes of the TCP connections on this machine whose far end is that local port: the
// client ends of connections to a server listening on it.
inline std::vector<std::string> client_sockets_to(std::uint16_t port)
{
    std::vector<std::string> sockets;
    for (char const* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::istringstream lines(read_file(table));
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            auto const remote_port = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
            if (remote_port == port && inode != "0")
                sockets.push_back("socket:[" + inode + "]");
        }
    }
    return sockets;
}

// The processes other than `except` that hold a descriptor on that target ("socket:[1234]").
inline std::vector<pid_t> holders_besides(std::string const& target, pid_t except)
{
    std::vector<pid_t> holders;
    std::error_code error;
    for (auto const& process : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t const pid = std::stoi(name);
        if (pid == except || pid == ::getpid())
            continue;
        std::error_code unreadable;
        for (auto const& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone).string() == target) {
                holders.push_back(pid);
                break;
            }
        }
    }
    return holders;
}

} // namespace korivane::test
