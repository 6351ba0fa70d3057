#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

// An open file descriptor, closed exactly once: by close() (whose error matters for written files)
// or by the destructor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; 0, or the error number of a failed close.
    int close();

private:
    int m_fd;
};

// The operating system's text for an error number ("No such file or directory").
std::string os_error_text(int error_number);

// Writes all of `contents`, retrying short and interrupted writes; the error is the OS error text.
Result<void> write_all(int fd, std::string_view contents);

// The whole contents of a file as bytes; nothing when it does not exist; otherwise the operating
// system's error text (a folder gives "Is a directory"). Plain reads rather than a stream: a stream
// throws when the name turns out to be a folder.
Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path);
// The same, one read at a time: after each, `keep_reading` is given everything read so far, and the
// contents end there when it answers false.
Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path,
                                                       std::function<bool(std::string_view)> const& keep_reading);

// Creates or replaces the file with `contents` (mode 0644 before the umask); the error is the OS
// error text.
Result<void> write_whole_file(std::filesystem::path const& path, std::string_view contents);

} // namespace korivane
