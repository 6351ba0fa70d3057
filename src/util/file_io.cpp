/*
 * Wraps POSIX descriptors and whole-file reads and writes, reporting failures as the system's
 * error text. UniqueFd owns each descriptor opened here, so early returns close it too.
 */
#include "util/file_io.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korivane {

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test, moving an object onto itself would close its descriptor and then keep the
    // stale number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int UniqueFd::close()
{
    // The member becomes -1 before the close is attempted, so the destructor never closes the
    // number again, even after a failure.
    int const result = ::close(std::exchange(m_fd, -1));
    return result == 0 ? 0 : errno;
}

std::string os_error_text(int error_number)
{
    return std::system_category().message(error_number);
}

Result<void> write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        auto const written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        // A short write only moves the view on: if 4 of 10 bytes were taken, the next round offers
        // the other 6.
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path)
{
    return read_file_if_exists(path, {});
}

Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path,
                                                       std::function<bool(std::string_view)> const& keep_reading)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(os_error_text(errno));
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(info.st_mode))
        return fail(os_error_text(EISDIR));
    std::string contents;
    // The size only saves reallocations. The loop reads until the end of the file, so one that
    // grows or reports size 0 is still read whole.
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        auto const count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
        // The check follows the append, so the result includes the chunk that made the callback
        // answer false.
        if (keep_reading && !keep_reading(contents))
            break;
    }
    return std::optional<std::string>(std::move(contents));
}

Result<void> write_whole_file(std::filesystem::path const& path, std::string_view contents)
{
    // Opening already empties an existing file, so a later failure leaves it empty or partly
    // written.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        return fail(os_error_text(errno));
    TRY(write_all(fd.get(), contents));
    // Closed by hand because the destructor would discard the error.
    if (int const error = fd.close(); error != 0)
        return fail(os_error_text(error));
    return {};
}

} // namespace korivane
