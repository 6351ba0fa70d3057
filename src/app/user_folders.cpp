#include "app/user_folders.h"

#include <cstdlib>
#include <system_error>

namespace korivane::user_folders {
namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG rules ignore relative
// ones), else the given folder under the home folder.
std::optional<std::filesystem::path> xdg_root(char const* variable, char const* under_home)
{
    if (auto value = env(variable); value && std::filesystem::path(*value).is_absolute())
        return std::filesystem::path(*value);
    auto home = env("HOME");
    if (!home || home->empty())
        return std::nullopt;
    return std::filesystem::path(*home) / under_home;
}

} // namespace

std::optional<std::string> env(char const* name)
{
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_data_root() { return xdg_root("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> roaming_data_root() { return xdg_root("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> state_root() { return xdg_root("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> executable_dir()
{
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return exe.parent_path();
}

} // namespace korivane::user_folders
