#include "util/descriptors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "util/file_io.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::util::descriptors" };

// Where /proc/self/fd cannot be listed, each number below the soft open-file limit is asked about in
// turn: the kernel hands out no descriptor at or past it. A limit raised very high, or to unlimited,
// is walked only this far: each number costs a system call on every sweep (some milliseconds per
// thousand on a loaded machine, and sweeps run on the GTK main thread), while the kernel hands out
// the lowest free number, so that this program, holding a few dozen descriptors, has one past it
// only where a launcher put it there on purpose.
constexpr rlim_t MAX_WALKED_DESCRIPTORS = 16384;

struct DirCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// The descriptors listed in /proc/self/fd; none when it cannot be read (/proc not mounted).
std::optional<std::vector<int>> listed_descriptors()
{
    // glibc opens the folder itself with close-on-exec.
    std::unique_ptr<DIR, DirCloser> folder(::opendir("/proc/self/fd"));
    if (!folder)
        return std::nullopt;
    std::vector<int> descriptors;
    int const own = ::dirfd(folder.get());
    while (dirent const* entry = ::readdir(folder.get())) {
        std::string_view const name = entry->d_name;
        int fd = -1;
        auto const [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (error == std::errc() && end == name.data() + name.size() && fd != own)
            descriptors.push_back(fd);
    }
    std::ranges::sort(descriptors);
    return descriptors;
}

int walked_descriptor_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<int>(MAX_WALKED_DESCRIPTORS);
    return static_cast<int>(std::min(limit.rlim_cur, MAX_WALKED_DESCRIPTORS));
}

// The descriptors below `limit`, found by asking about each number: only a number with nothing open
// is refused with EBADF.
std::vector<int> walked_descriptors(int limit)
{
    std::vector<int> descriptors;
    for (int fd = 0; fd < limit; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            descriptors.push_back(fd);
    return descriptors;
}

// The warning for a descriptor that cannot be marked. It is given once for the life of the process:
// the sweeps run again before every load and would repeat it.
std::optional<std::string> warning_once(int fd, int error)
{
    static std::atomic_flag given;
    if (given.test_and_set())
        return std::nullopt;
    return fmt::format(
        "[descriptors] cannot mark descriptor {} close-on-exec ({}): processes started from now "
        "on may hold it; further failures to mark are not logged",
        fd, os_error_text(error));
}

// Marks one descriptor unless it has the mark or was closed since it was found. Answers the warning
// when it cannot be marked and the process's one warning has not been given yet.
std::optional<std::string> mark_close_on_exec(int fd)
{
    int const flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0)
        return std::nullopt;
    if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0)
        return std::nullopt;
    int const error = errno;
    if (error == EBADF)
        return std::nullopt;
    return warning_once(fd, error);
}

// Marks every descriptor open now that was not in `before`; answers the warning, as above.
std::optional<std::string> mark_each_since(std::vector<int> const& before)
{
    std::optional<std::string> warning;
    for (int const fd : open_descriptors())
        if (!std::ranges::binary_search(before, fd))
            if (auto failed = mark_close_on_exec(fd))
                warning = std::move(failed);
    return warning;
}

void log_warning(std::optional<std::string> const& warning)
{
    if (warning)
        LOG.warn("{}", *warning);
}

} // namespace

std::vector<int> open_descriptors()
{
    if (auto listed = listed_descriptors())
        return std::move(*listed);
    return walked_descriptors(walked_descriptor_limit());
}

void mark_close_on_exec_since(std::vector<int> const& before)
{
    log_warning(mark_each_since(before));
}

void mark_every_descriptor_close_on_exec()
{
    log_warning(mark_every_descriptor_close_on_exec_before_logging());
}

std::optional<std::string> mark_every_descriptor_close_on_exec_before_logging()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return std::nullopt;
    // Kernels before 5.11 refuse the flag (EINVAL), those before 5.9 lack the call (ENOSYS): one
    // descriptor at a time then.
    return mark_each_since({ STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO });
}

} // namespace korivane
