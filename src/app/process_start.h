#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "platform/env.h"
#include "platform/paths.h"

// The values the process takes once at start and keeps, and the folders derived from them. The
// isolated data folder (KORIVANE_DATA_DIR) is the Paths port's, resolved once.
namespace korivane::process_start {

// Milliseconds since the Unix epoch at the first call (0 if the clock reads before the epoch).
std::uint64_t start_time_ms();

// KORIVANE_STEP_FEED when it is set and not empty, read on first use; later changes to the variable
// have no effect.
std::optional<std::filesystem::path> const& step_feed_file(Env const& env);
std::optional<std::filesystem::path> step_feed_file_from(std::optional<std::string> const& value);

// The data, log and resource folders of the run.
AppFolders app_folders(Paths const& paths);

// Where the web views keep their profile (storage, caches): "EBWebView" in the data folder, which is
// the isolated data folder when there is one.
std::filesystem::path webview_data_dir(Paths const& paths);

} // namespace korivane::process_start
