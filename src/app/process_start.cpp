#include "app/process_start.h"

#include <chrono>

#include "app/user_folders.h"

namespace korivane::process_start {

std::uint64_t start_time_ms()
{
    static std::uint64_t const start = [] {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        return ms < 0 ? std::uint64_t { 0 } : static_cast<std::uint64_t>(ms);
    }();
    return start;
}

std::optional<std::filesystem::path> isolated_data_dir_from(std::optional<std::string> const& value)
{
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> step_feed_file_from(std::optional<std::string> const& value)
{
    if (!value || value->empty())
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> const& isolated_data_dir()
{
    static std::optional<std::filesystem::path> const dir = isolated_data_dir_from(user_folders::env("KORIVANE_DATA_DIR"));
    return dir;
}

std::optional<std::filesystem::path> const& step_feed_file()
{
    static std::optional<std::filesystem::path> const file = step_feed_file_from(user_folders::env("KORIVANE_STEP_FEED"));
    return file;
}

AppFolders app_folders_from(std::optional<std::filesystem::path> const& isolated,
    std::optional<std::filesystem::path> const& local_root, std::optional<std::filesystem::path> const& roaming_root,
    std::optional<std::filesystem::path> const& state_root, std::optional<std::filesystem::path> const& exe_dir)
{
    AppFolders folders;
    if (local_root)
        folders.local_data = *local_root / IDENTIFIER;
    if (roaming_root)
        folders.roaming_data = *roaming_root / IDENTIFIER;
    folders.resource = exe_dir;
    if (isolated)
        folders.log = *isolated / "logs";
    else if (state_root)
        folders.log = *state_root / IDENTIFIER / "logs";
    else
        folders.log = std::filesystem::path("logs");
    return folders;
}

AppFolders const& app_folders()
{
    static AppFolders const folders = app_folders_from(isolated_data_dir(), user_folders::local_data_root(),
        user_folders::roaming_data_root(), user_folders::state_root(), user_folders::executable_dir());
    return folders;
}

std::optional<std::filesystem::path> webview_data_dir(std::optional<std::filesystem::path> const& isolated,
    AppFolders const& folders)
{
    if (isolated)
        return *isolated / "EBWebView";
    if (folders.local_data)
        return *folders.local_data / "EBWebView";
    return std::nullopt;
}

std::filesystem::path data_dir(std::optional<std::filesystem::path> const& isolated, AppFolders const& folders)
{
    if (isolated)
        return *isolated;
    if (folders.local_data)
        return *folders.local_data;
    return std::filesystem::path(".");
}

} // namespace korivane::process_start
