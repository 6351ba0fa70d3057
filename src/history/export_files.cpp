#include "history/export_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file_io.h"
#include "util/io_context.h"

namespace korivane {

namespace {

// Small enough that a share writing a few hundred kilobytes a second still shows progress every
// few seconds; large enough to cost nothing on a local disk.
constexpr std::size_t WRITE_PIECE_BYTES = 256 * 1024;

// rename() that never replaces what is at `to`: a folder rename would otherwise replace an empty
// folder of that name, a file rename another export's file. A file system without the atomic form
// (some shares) still gives a file its name atomically by a second link, which fails where a name
// exists; a folder, or a file on a system without links, gets a look first.
int rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

} // namespace

std::filesystem::path numbered_name(std::filesystem::path base, std::uint64_t n)
{
    if (n > 1)
        base += fmt::format("-{}", n);
    return base;
}

ExportFiles::~ExportFiles()
{
    remove_created();
}

Result<void> ExportFiles::check_not_abandoned(std::filesystem::path const& next) const
{
    if (m_watch.abandoned())
        return std::unexpected(cannot_write(next, "the export was given up"));
    return {};
}

Result<bool> ExportFiles::claim_folder(std::filesystem::path const& folder)
{
    TRY(check_not_abandoned(folder));
    if (::mkdir(folder.c_str(), 0777) != 0) {
        if (errno == EEXIST)
            return false;
        return std::unexpected(cannot_create(folder, os_error_text(errno)));
    }
    m_created.push_back(folder);
    m_watch.tick();
    return true;
}

Result<void> ExportFiles::create_folder(std::filesystem::path const& folder)
{
    if (!TRY(claim_folder(folder)))
        return std::unexpected(cannot_create(folder, os_error_text(EEXIST)));
    return {};
}

Result<bool> ExportFiles::write_new_file(std::filesystem::path const& file, std::string_view bytes,
                                         std::filesystem::path const& shown)
{
    TRY(check_not_abandoned(shown));
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno == EEXIST)
            return false;
        return std::unexpected(cannot_write(shown, os_error_text(errno)));
    }
    m_created.push_back(file);
    m_watch.tick();
    while (!bytes.empty()) {
        TRY(check_not_abandoned(shown));
        auto const piece = bytes.substr(0, std::min(bytes.size(), WRITE_PIECE_BYTES));
        if (auto written = write_all(fd.get(), piece); !written)
            return std::unexpected(cannot_write(shown, written.error().render()));
        bytes.remove_prefix(piece.size());
        m_watch.tick();
    }
    // A share may report a full disk only when the file is closed.
    if (int const error = fd.close(); error != 0)
        return std::unexpected(cannot_write(shown, os_error_text(error)));
    m_watch.tick();
    return true;
}

Result<void> ExportFiles::write_file(std::filesystem::path const& file, std::string_view bytes)
{
    if (!TRY(write_new_file(file, bytes, file)))
        return std::unexpected(cannot_write(file, os_error_text(EEXIST)));
    return {};
}

Result<void> ExportFiles::replace_file(std::filesystem::path const& file, std::string_view bytes)
{
    auto const hidden = TRY(write_hidden_beside(file, bytes));
    TRY(move_into_place(hidden, file, true));
    return {};
}

Result<std::filesystem::path> ExportFiles::write_hidden_beside(std::filesystem::path const& file,
                                                               std::string_view bytes)
{
    auto const hidden = file.parent_path() / ("." + file.filename().string() + ".partial");
    for (std::uint64_t n = 1;; ++n) {
        auto const temp = numbered_name(hidden, n);
        if (TRY(write_new_file(temp, bytes, file)))
            return temp;
    }
}

Result<bool> ExportFiles::move_into_place(std::filesystem::path const& hidden, std::filesystem::path const& file,
                                          bool replace)
{
    TRY(check_not_abandoned(file));
    int const moved = replace ? ::rename(hidden.c_str(), file.c_str()) : rename_no_replace(hidden, file);
    if (moved != 0) {
        if (!replace && (errno == EEXIST || errno == ENOTEMPTY))
            return false;
        return std::unexpected(cannot_write(file, os_error_text(errno)));
    }
    // Renamed: it is the file now, no longer one of this writer's own to remove.
    std::erase(m_created, hidden);
    m_watch.tick();
    return true;
}

Result<void> ExportFiles::write_file(std::filesystem::path const& file, std::span<std::uint8_t const> bytes)
{
    return write_file(file, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

Result<void> ExportFiles::remove_file(std::filesystem::path const& file)
{
    TRY(check_not_abandoned(file));
    if (::unlink(file.c_str()) != 0)
        return std::unexpected(cannot_write(file, os_error_text(errno)));
    std::erase(m_created, file);
    m_watch.tick();
    return {};
}

Result<std::filesystem::path> ExportFiles::publish_folder(std::filesystem::path const& folder,
                                                          std::filesystem::path const& base)
{
    for (std::uint64_t n = 1;; ++n) {
        auto const target = numbered_name(base, n);
        TRY(check_not_abandoned(target));
        if (rename_no_replace(folder, target) != 0) {
            if (errno == EEXIST || errno == ENOTEMPTY)
                continue;
            return std::unexpected(cannot_create(target, os_error_text(errno)));
        }
        m_watch.tick();
        for (auto& created : m_created) {
            auto const inside = created.lexically_relative(folder);
            if (!inside.empty() && *inside.begin() != "..")
                created = inside == "." ? target : target / inside;
        }
        return target;
    }
}

void ExportFiles::remove_created() noexcept
{
    // Newest first: a folder's files go before it. A folder that something else has put a file
    // into meanwhile stays, with that file.
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
        std::error_code ignored;
        std::filesystem::remove(*it, ignored);
        m_watch.tick();
    }
    m_created.clear();
}

} // namespace korivane
