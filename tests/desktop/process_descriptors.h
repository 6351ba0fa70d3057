#pragma once

// What other processes hold open, read from /proc: what one process would pass on to a process it
// starts, what one inherited of another's, and who holds a TCP connection to a port.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "support/descriptor_targets.h"
#include "support/file_contents.h"

namespace korivane::test {

// The descriptors of that process beyond its standard streams that lack close-on-exec, as
// "fd -> target": what a process it starts with every such descriptor would inherit.
inline std::vector<std::string> descriptors_without_close_on_exec(pid_t pid)
{
    std::vector<std::string> found;
    auto const folder = std::filesystem::path("/proc") / std::to_string(pid);
    for (auto const& [fd, target] : descriptor_targets(pid)) {
        if (fd <= STDERR_FILENO)
            continue;
        auto const info = read_file(folder / "fdinfo" / std::to_string(fd));
        auto const at = info.find("flags:");
        if (at != std::string::npos && (std::stoul(info.substr(at + 6), nullptr, 8) & O_CLOEXEC) == 0)
            found.push_back(std::to_string(fd) + " -> " + target);
    }
    return found;
}

// The descriptors of `holder` beyond its standard streams that are open files of `source` as well, as
// "fd -> target", so that a failure names them: what `holder` inherited from `source`. A target is
// matched first, then confirmed as the very same open file (kcmp): a path such as /dev/urandom, or
// an anonymous one such as "anon_inode:[eventfd]", reads the same in two processes that each
// opened their own. A failure of kcmp itself is listed too, rather than read as "not shared".
inline std::vector<std::string> open_files_shared_with(pid_t holder, pid_t source)
{
    std::vector<std::string> shared;
    auto const sources = descriptor_targets(source);
    for (auto const& [fd, target] : descriptor_targets(holder)) {
        if (fd <= STDERR_FILENO)
            continue;
        for (auto const& [source_fd, source_target] : sources) {
            if (source_target != target)
                continue;
            long const same = ::syscall(SYS_kcmp, source, holder, KCMP_FILE, source_fd, fd);
            // EBADF: one of the two was closed after the listing, so they are not shared now.
            if (same < 0 && errno != EBADF) {
                shared.push_back(
                    fmt::format("{} -> {} (kcmp refused: {})", fd, target, std::strerror(errno)));
                break;
            }
            if (same == 0) {
                shared.push_back(fmt::format("{} -> {}", fd, target));
                break;
            }
        }
    }
    return shared;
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
