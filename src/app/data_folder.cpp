/*
 * Moves known items between two folders by renaming them, and deletes debug files by age. Both
 * jobs use the error-code forms of the filesystem calls, so an item that cannot be handled is
 * passed over and the others still get their turn.
 */
#include "app/data_folder.h"

#include <array>
#include <system_error>
#include <vector>

#include "util/log.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::array LEGACY_FILES { ".env",
                                    "usage.json",
                                    "supabase_session.json",
                                    "locate_log.jsonl",
                                    "locate_log.jsonl.1",
                                    "model_timings.csv" };
constexpr std::array LEGACY_FOLDERS { "sessions", "debug" };
constexpr std::array LOCATE_LOGS { "locate_log.jsonl", "locate_log.jsonl.1" };

// Compared component by component: "a/./b/" names the same folder as "a/b".
fs::path comparable(fs::path const& path)
{
    auto normal = path.lexically_normal();
    // A trailing slash leaves an empty last component after normalising: "a/b/" becomes "a/b"
    // here, while the root "/" has no relative part and stays.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

bool is_there(fs::path const& path)
{
    std::error_code error;
    // Looks at a link itself, not its target, so a dangling link in the data folder still blocks a
    // move.
    return fs::exists(fs::symlink_status(path, error));
}

enum class Move { moved, skipped, failed };

// Moves one item unless the data folder has it already.
Move move_item(fs::path const& legacy, fs::path const& data, char const* name)
{
    // Must come before the rename, which can replace an existing file.
    if (!is_there(legacy / name) || is_there(data / name))
        return Move::skipped;
    std::error_code error;
    fs::rename(legacy / name, data / name, error);
    return error ? Move::failed : Move::moved;
}

bool delete_if_old(fs::path const& file, fs::file_time_type now)
{
    std::error_code error;
    auto const written = fs::last_write_time(file, error);
    // A missing file leaves here through the error, so the locate logs can be listed without
    // checking that they exist.
    if (error || written > now)
        return false;
    // The limit is 604800 seconds: a file aged exactly that stays, one aged 604801 goes.
    if (now - written <= DEBUG_FILE_MAX_AGE)
        return false;
    return fs::remove(file, error) && !error;
}

} // namespace

int migrate_legacy_data(fs::path const& legacy, fs::path const& data)
{
    if (comparable(legacy) == comparable(data))
        return 0;
    std::error_code error;
    (void)fs::status(legacy, error);
    // A missing folder also sets the error, so there is nothing to move.
    if (error)
        return 0;
    int moved = 0;
    for (auto const* name : LEGACY_FILES) {
        auto const outcome = move_item(legacy, data, name);
        if (outcome == Move::failed)
            LOG.warn("migrate {}: rename failed", name);
        moved += outcome == Move::moved;
    }
    // Folders move whole and are never merged: an existing "sessions" in the data folder leaves
    // the old one untouched.
    for (auto const* name : LEGACY_FOLDERS) {
        auto const outcome = move_item(legacy, data, name);
        if (outcome == Move::failed)
            LOG.warn("migrate dir {}: rename failed", name);
        moved += outcome == Move::moved;
    }
    if (moved > 0) {
        LOG.info("migrated {} item(s) from $XDG_CONFIG_HOME to $XDG_DATA_HOME", moved);
        // Fails, as intended, while the old folder still holds files of its own.
        fs::remove(legacy, error);
    }
    return moved;
}

int clean_old_debug_files(fs::path const& data, fs::file_time_type now)
{
    // Paths are gathered first so that nothing is deleted while the folder is being walked.
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(data / "debug", error), end; !error && it != end; it.increment(error)) {
        // Kept apart from `error`, which would end the loop over one unreadable entry.
        std::error_code type_error;
        if (it->is_regular_file(type_error))
            files.push_back(it->path());
    }
    for (auto const* name : LOCATE_LOGS)
        files.push_back(data / name);
    int removed = 0;
    for (auto const& file : files)
        removed += delete_if_old(file, now);
    if (removed > 0)
        LOG.info("debug cleanup: removed {} file(s) older than 7 days", removed);
    return removed;
}

} // namespace korivane
