#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_handle.h"

// The values the process takes once at start and keeps: when it started, the isolated data folder
// and the step-feed file, and the folders derived from them.
namespace korivane::process_start {

// Milliseconds since the Unix epoch at the first call (0 if the clock reads before the epoch).
std::uint64_t start_time_ms();

// KORIVANE_DATA_DIR when it holds an absolute path, read on first use; later changes to the
// variable have no effect.
std::optional<std::filesystem::path> const& isolated_data_dir();
// KORIVANE_STEP_FEED when it is set and not empty, read on first use.
std::optional<std::filesystem::path> const& step_feed_file();

// The rules behind the two values above, for a given variable value.
std::optional<std::filesystem::path> isolated_data_dir_from(std::optional<std::string> const& value);
std::optional<std::filesystem::path> step_feed_file_from(std::optional<std::string> const& value);

// The application identifier; it names the per-user folders.
inline constexpr char const* IDENTIFIER = "com.korivane.app";

// The per-user folders of the application, resolved once.
AppFolders const& app_folders();
AppFolders app_folders_from(std::optional<std::filesystem::path> const& isolated,
    std::optional<std::filesystem::path> const& local_root, std::optional<std::filesystem::path> const& roaming_root,
    std::optional<std::filesystem::path> const& state_root, std::optional<std::filesystem::path> const& exe_dir);

// Where the web views keep their profile (storage, caches): the isolated data folder's "EBWebView"
// when there is one, else "EBWebView" in the default data folder; nothing when neither exists
// (the web view then picks its own folder).
std::optional<std::filesystem::path> webview_data_dir(std::optional<std::filesystem::path> const& isolated,
    AppFolders const& folders);

// The data folder of the run: the isolated folder, else the local application-data folder, else the
// working folder.
std::filesystem::path data_dir(std::optional<std::filesystem::path> const& isolated, AppFolders const& folders);

} // namespace korivane::process_start
