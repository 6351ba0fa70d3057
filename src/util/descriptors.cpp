#include "util/descriptors.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace korivane {

namespace {

struct DirCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

} // namespace

std::vector<int> open_descriptors()
{
    std::vector<int> descriptors;
    // glibc opens the folder itself with close-on-exec.
    std::unique_ptr<DIR, DirCloser> folder(::opendir("/proc/self/fd"));
    if (!folder)
        return descriptors;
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

void mark_close_on_exec_since(std::vector<int> const& before)
{
    for (int const fd : open_descriptors()) {
        if (std::ranges::binary_search(before, fd))
            continue;
        int const flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void mark_every_descriptor_close_on_exec()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11 refuse the flag (EINVAL), those before 5.9 lack the call (ENOSYS): one
    // descriptor at a time then.
    mark_close_on_exec_since({ STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO });
}

} // namespace korivane
