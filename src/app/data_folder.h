#pragma once

#include <chrono>
#include <filesystem>

namespace korivane {

// Debug copies and locate logs older than this are deleted at start; one exactly this old is kept.
inline constexpr std::chrono::seconds DEBUG_FILE_MAX_AGE { 7 * 24 * 60 * 60 };

// Moves the data an earlier version kept in `legacy` (the per-user configuration folder) into the
// data folder: the known files and the "sessions" and "debug" folders, each only when the data
// folder has none yet, so nothing there is ever overwritten. Removes `legacy` afterwards when it is
// left empty. Answers how many items moved. Failures are logged and skipped.
int migrate_legacy_data(std::filesystem::path const& legacy, std::filesystem::path const& data);

// Deletes the files of "debug" in the data folder, and the locate logs beside it, that were last
// written more than `DEBUG_FILE_MAX_AGE` before `now`. Folders, unreadable files and files dated in
// the future are left alone. Answers how many files went.
int clean_old_debug_files(std::filesystem::path const& data, std::filesystem::file_time_type now);

} // namespace korivane
