/*
 * Supplies process-wide start values and the folders derived from Paths. The start time and step
 * feed path are computed once and kept in function-local statics.
 */
#include "app/process_start.h"

#include <chrono>

namespace korivane::process_start {

std::uint64_t start_time_ms()
{
    // Initialization of a local static is thread-safe, so simultaneous first calls agree on one
    // time.
    static std::uint64_t const start = [] {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        return ms < 0 ? std::uint64_t { 0 } : static_cast<std::uint64_t>(ms);
    }();
    return start;
}

std::optional<std::filesystem::path> step_feed_file_from(std::optional<std::string> const& value)
{
    if (!value || value->empty())
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> const& step_feed_file(Env const& env)
{
    // Only the first call's env is read; an env passed later is ignored.
    static std::optional<std::filesystem::path> const file =
        step_feed_file_from(env.get("KORIVANE_STEP_FEED"));
    return file;
}

AppFolders app_folders(Paths const& paths)
{
    return AppFolders { paths.data_dir(), paths.log_dir(), paths.resource_dir() };
}

std::filesystem::path webview_data_dir(Paths const& paths)
{
    return paths.data_dir() / "EBWebView";
}

} // namespace korivane::process_start
