#include "history/export_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "util/file_io.h"
#include "util/io_context.h"

namespace korivane {

namespace {

// Small enough that a share writing a few hundred kilobytes a second still shows progress every
// few seconds; large enough to cost nothing on a local disk.
constexpr std::size_t WRITE_PIECE_BYTES = 256 * 1024;

} // namespace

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

Result<void> ExportFiles::write_file(std::filesystem::path const& file, std::string_view bytes)
{
    TRY(check_not_abandoned(file));
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        return std::unexpected(cannot_write(file, os_error_text(errno)));
    m_created.push_back(file);
    m_watch.tick();
    while (!bytes.empty()) {
        TRY(check_not_abandoned(file));
        auto const piece = bytes.substr(0, std::min(bytes.size(), WRITE_PIECE_BYTES));
        if (auto written = write_all(fd.get(), piece); !written)
            return std::unexpected(cannot_write(file, written.error().render()));
        bytes.remove_prefix(piece.size());
        m_watch.tick();
    }
    // A share may report a full disk only when the file is closed.
    if (int const error = fd.close(); error != 0)
        return std::unexpected(cannot_write(file, os_error_text(error)));
    m_watch.tick();
    return {};
}

Result<void> ExportFiles::write_file(std::filesystem::path const& file, std::span<std::uint8_t const> bytes)
{
    return write_file(file, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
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
