/*
 * Reads a whole file into a string through POSIX calls. A missing file is an empty optional and
 * not an error; other failures carry the system's message for errno. The descriptor closes itself
 * on every return path.
 */
#include "util/read_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korivane {
namespace {

class ReadDescriptor {
public:
    explicit ReadDescriptor(std::filesystem::path const& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {}
    ~ReadDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadDescriptor(ReadDescriptor const&) = delete;
    ReadDescriptor& operator=(ReadDescriptor const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::unexpected<Error> os_failure(int error_number)
{
    return fail(std::system_category().message(error_number));
}

} // namespace

Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path)
{
    ReadDescriptor fd(path);
    if (fd.get() < 0) {
        // errno still belongs to the open in the constructor, so no other call may come between
        // the two.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return os_failure(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_failure(errno);
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode))
        return os_failure(EISDIR);
    std::string contents;
    // The size is only a hint for the reservation. The loop reads until the end, so a file that
    // grows meanwhile or reports size zero, as those under /proc do, is still read in full.
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        auto const count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal came before any byte was read, so nothing is lost by trying again.
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(contents));
}

} // namespace korivane
