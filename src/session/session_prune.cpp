/*
 * Moves the oldest sessions out of the sessions folder once it holds more than `keep`.
 * prune_sessions counts the files by name first and lists the sessions only when that count is
 * over the limit. The marker file then picks one mode for the whole run: without it old files are
 * renamed into a dated archive folder, with it they go to the trash. A session's own picture
 * folder follows its file, and a failed move is logged without stopping the rest.
 */
#include <system_error>
#include <vector>

#include "session/session_files.h"
#include "session/session_store.h"
#include "util/atomic_file.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/time.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::session" };

enum class PruneMode { archive, recycle };

std::string quoted_path(std::filesystem::path const& path)
{
    return json::quoted_for_message(path.string());
}

// Session files in the folder, parsable or not.
std::optional<std::size_t> count_session_files(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    std::size_t count = 0;
    // An error part-way turns the iterator into the end iterator, so the count so far is returned;
    // only a folder that cannot be opened gives nullopt.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (has_session_file_extension(it->path().filename()))
            ++count;
    }
    return count;
}

// The picture folder that belongs to a listed file. Pictures live under the session's id, so they
// go with the file only when the file is that session's own "<id>.json"; a stray copy under
// another name leaves them to the file that owns them.
std::optional<std::filesystem::path> frames_of(std::filesystem::path const& folder,
                                               SessionListEntry const& entry)
{
    if (entry.file.stem() != entry.id)
        return std::nullopt;
    auto frames = folder / "frames" / entry.id;
    std::error_code error;
    // A session without pictures, or a failed check, gives nullopt, and then only the session file
    // is moved.
    if (!std::filesystem::exists(frames, error))
        return std::nullopt;
    return frames;
}

} // namespace

PruneCounts SessionStore::prune_sessions(std::size_t keep)
{
    auto const file_count = count_session_files(m_sessions_folder);
    if (!file_count || *file_count <= keep)
        return {};
    // The count above takes in files that do not parse, so the limit is tested again on the
    // sessions actually listed.
    auto const entries = scan_sessions(m_sessions_folder);
    if (entries.size() <= keep)
        return {};
    // Stays empty without a current session, and an empty optional equals no entry id in the loop
    // below.
    std::optional<std::string> const protected_id =
        m_current ? std::optional<std::string>(m_current->id.to_string()) : std::nullopt;

    std::error_code error;
    // exists returns false when the check itself fails, so an unreadable marker leads to archiving
    // and not to the trash.
    PruneMode const mode = std::filesystem::exists(m_sessions_folder / PRUNED_MARKER_NAME, error)
                               ? PruneMode::recycle
                               : PruneMode::archive;
    std::filesystem::path archive;
    if (mode == PruneMode::archive) {
        archive = m_sessions_folder / fmt::format("archive-{}", local_date_text(system_time_now(m_clock)));
        std::filesystem::create_directories(archive, error);
        if (error) {
            // Returning here leaves the marker unwritten, so the next prune tries to archive
            // again.
            LOG.warn("[sessions] first prune skipped, cannot create {}: {}", quoted_path(archive),
                     error.message());
            return {};
        }
    }

    PruneCounts counts;
    // Relies on the entries being newest first. With keep 20 and 23 entries, indexes 20 to 22 are
    // moved; the current session is passed over even there, so keep + 1 may remain.
    for (std::size_t i = keep; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        if (entry.id == protected_id)
            continue;
        auto const frames = frames_of(m_sessions_folder, entry);
        if (mode == PruneMode::recycle) {
            if (auto moved = m_trash.move_to_trash(entry.file); !moved) {
                LOG.warn("[sessions] could not retire {}: {}", quoted_path(entry.file),
                         moved.error().render());
                continue;
            }
            ++counts.retired;
            if (!frames)
                continue;
            if (auto moved = m_trash.move_to_trash(*frames); !moved)
                LOG.warn("[sessions] retired {} but not its frames: {}", entry.id, moved.error().render());
        } else {
            std::filesystem::rename(entry.file, archive / entry.file.filename(), error);
            if (error) {
                LOG.warn("[sessions] could not archive {}: {}", quoted_path(entry.file), error.message());
                continue;
            }
            ++counts.archived;
            if (!frames)
                continue;
            // An error here is overwritten by the rename's own result, which fails in turn if the
            // folder is missing.
            std::filesystem::create_directories(archive / "frames", error);
            std::filesystem::rename(*frames, archive / "frames" / entry.id, error);
            if (error)
                LOG.warn("[sessions] archived {} but not its frames: {}", entry.id, error.message());
        }
    }

    // The marker is written after the loop however many moves succeeded, and later prunes that
    // find it use the trash.
    if (mode == PruneMode::archive) {
        (void)write_file_atomically(m_sessions_folder / PRUNED_MARKER_NAME, PRUNED_MARKER_CONTENT);
        LOG.info("[sessions] first prune: {} of {} moved to {} rather than deleted", counts.archived,
                 entries.size(), archive.string());
    } else if (counts.retired > 0) {
        LOG.info("[sessions] pruned {} of {} to the Trash, keeping the most recent {}", counts.retired,
                 entries.size(), keep);
    }
    return counts;
}

} // namespace korivane
