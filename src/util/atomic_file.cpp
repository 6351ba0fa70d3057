#include "util/atomic_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "util/file_io.h"

namespace korivane {
namespace {

std::string random_suffix()
{
    static bool const ready = sodium_init() >= 0;
    (void)ready;
    return fmt::format("{:08x}", randombytes_random());
}

// Creates the temporary file exclusively with the wanted mode. A stale file of the same name is
// removed first, because reusing it would keep its old permission bits.
Result<UniqueFd> create_temp(std::filesystem::path const& temp_path, mode_t mode, bool remove_stale)
{
    if (remove_stale)
        ::unlink(temp_path.c_str());
    int const fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail("create {}: {}", temp_path.string(), os_error_text(errno));
    return Result<UniqueFd>(std::in_place, fd);
}

void sync_folder(std::filesystem::path const& folder)
{
    // Makes the rename itself durable; file systems that cannot sync a folder lose nothing else.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

Result<void> write_through_temp(std::filesystem::path const& path, std::filesystem::path const& temp_path,
                                std::string_view contents, mode_t mode, bool named_temp)
{
    auto fd = TRY(create_temp(temp_path, mode, named_temp));
    auto const failed = [&](std::string cause) -> Result<void> {
        // A generated name would only litter the folder; a named one is the caller's to inspect.
        if (!named_temp)
            ::unlink(temp_path.c_str());
        return fail(std::move(cause));
    };
    if (auto written = write_all(fd.get(), contents); !written)
        return failed(fmt::format("write {}: {}", temp_path.string(), written.error().message()));
    if (::fsync(fd.get()) != 0)
        return failed(fmt::format("flush {}: {}", temp_path.string(), os_error_text(errno)));
    if (int const error_number = fd.close(); error_number != 0)
        return failed(fmt::format("close {}: {}", temp_path.string(), os_error_text(error_number)));
    if (::rename(temp_path.c_str(), path.c_str()) != 0)
        return failed(
            fmt::format("rename {} to {}: {}", temp_path.string(), path.string(), os_error_text(errno)));
    sync_folder(path.parent_path());
    return {};
}

} // namespace

Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view contents, mode_t mode,
                                   std::optional<std::filesystem::path> const& named_temp_path)
{
    bool const named_temp = named_temp_path.has_value();
    std::filesystem::path temp_path;
    if (named_temp) {
        temp_path = *named_temp_path;
    } else {
        temp_path = path;
        temp_path.replace_filename(fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix()));
    }

    auto written = write_through_temp(path, temp_path, contents, mode, named_temp);
    if (!written) {
        return std::unexpected(
            Error(fmt::format("could not write {}", path.string())).with_cause(written.error().message()));
    }
    return {};
}

} // namespace korivane
