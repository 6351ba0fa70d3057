/*
 * Works out the program's folders from the environment, the password database, user-dirs.dirs and
 * the location of the executable. The first call of any accessor runs the whole computation in
 * resolved(), and later calls read the stored result, so environment changes after that are not
 * seen. Helpers report a missing or unusable source as nullopt, and resolved() then picks the next
 * choice. Only the data folder and the log folder below it always have a value.
 */
#include "platform/linux/linux_paths.h"

#include <ranges>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "util/file_io.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

// An environment variable that names an absolute folder; relative values are ignored, as the XDG
// base directory rules ask.
std::optional<fs::path> absolute_from_env(Env const& env, char const* name)
{
    auto const value = env.get(name);
    if (!value || value->empty())
        return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// A HOME that is unset, empty or relative leads to the password database entry of the real user
// id.
std::optional<fs::path> home_from(Env const& env)
{
    if (auto home = absolute_from_env(env, "HOME"))
        return home;
    // sysconf gives -1 when the system names no size, and the buffer then gets 16384 bytes.
    long const suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both are checked. The
    // entry's strings point into the buffer, which must outlive the copy into path.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    fs::path path(found->pw_dir);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

fs::path working_dir()
{
    std::error_code error;
    auto path = fs::current_path(error);
    return error ? fs::path(".") : path;
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a double-quoted path that is absolute or
// starts with "$HOME/". A value naming the home folder itself means "no such folder".
std::optional<fs::path> documents_from_user_dirs(fs::path const& file, fs::path const& home)
{
    auto const contents = read_file_if_exists(file);
    // A failed read and an absent file both count as no setting.
    if (!contents || !*contents)
        return std::nullopt;
    std::optional<fs::path> found;
    for (auto const line : std::views::split(std::string_view(**contents), '\n')) {
        constexpr std::string_view KEY = "XDG_DOCUMENTS_DIR=";
        std::string_view text(line.begin(), line.end());
        auto const first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        text.remove_prefix(first);
        if (!text.starts_with(KEY))
            continue;
        text.remove_prefix(KEY.size());
        if (text.size() < 2 || text.front() != '"')
            continue;
        auto const close = text.find('"', 1);
        if (close == std::string_view::npos)
            continue;
        std::string_view value = text.substr(1, close - 1);
        fs::path path;
        if (value.starts_with("$HOME")) {
            value.remove_prefix(5);
            // Only "$HOME" itself or "$HOME/..." is accepted; a longer variable name such as
            // "$HOMES/a" is skipped.
            if (!value.empty() && value.front() != '/')
                continue;
            // With home /home/u, "$HOME/Docs" leaves "/Docs", which relative_path turns into
            // "Docs", giving /home/u/Docs. Appending "/Docs" as it stands would replace the home
            // folder, because it is absolute.
            path = home / fs::path(value).relative_path();
        } else if (value.starts_with('/')) {
            path = fs::path(value);
        } else {
            continue;
        }
        found = path; // the last assignment wins, as in a shell
    }
    // Appending an empty component gives both sides a trailing slash, so "/home/u" and "/home/u/"
    // compare equal.
    if (found && (*found / "").lexically_normal() == (home / "").lexically_normal())
        return std::nullopt;
    // The file system root has no relative part and is not taken as a documents folder either.
    if (found && found->relative_path().empty())
        return std::nullopt;
    return found;
}

std::optional<fs::path> executable_dir()
{
    std::error_code error;
    auto const executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return executable.parent_path();
}

std::optional<fs::path> find_resource_dir()
{
    auto const folder = executable_dir();
    if (!folder)
        return std::nullopt;
    if (folder->filename() == "bin") {
        auto const shared = folder->parent_path() / "share" / "korivane";
        std::error_code error;
        // The error_code form turns a missing or unreadable folder into false instead of an
        // exception, and the executable's folder is used.
        if (fs::is_directory(shared, error))
            return shared;
    }
    return folder;
}

} // namespace

LinuxPaths::Resolved const& LinuxPaths::resolved() const
{
    // Threads that arrive during the first call wait until it has finished, so the reference
    // returned below is to a complete result that no longer changes.
    std::call_once(m_once, [this] {
        m_resolved.isolated_data_dir = isolated_data_dir_from(m_env);
        m_resolved.home_dir = home_from(m_env);
        auto const& home = m_resolved.home_dir;

        // An isolated data folder wins over XDG_DATA_HOME and is used as it is, without
        // APP_IDENTIFIER appended. It does not affect the other folders, apart from the logs.
        if (m_resolved.isolated_data_dir) {
            m_resolved.data_dir = *m_resolved.isolated_data_dir;
        } else if (auto data_home = absolute_from_env(m_env, "XDG_DATA_HOME")) {
            m_resolved.data_dir = *data_home / APP_IDENTIFIER;
        } else if (home) {
            m_resolved.data_dir = *home / ".local" / "share" / APP_IDENTIFIER;
        } else {
            m_resolved.data_dir = working_dir();
        }

        // Without a home folder the documents and legacy folders stay empty, even when
        // XDG_CONFIG_HOME is set.
        if (home) {
            auto const config_home = absolute_from_env(m_env, "XDG_CONFIG_HOME").value_or(*home / ".config");
            m_resolved.documents_dir =
                documents_from_user_dirs(config_home / "user-dirs.dirs", *home).value_or(*home / "Documents");
            m_resolved.legacy_data_dir = config_home / APP_IDENTIFIER;
        }
        m_resolved.resource_dir = find_resource_dir();
    });
    return m_resolved;
}

std::optional<std::filesystem::path> LinuxPaths::isolated_data_dir() const
{
    return resolved().isolated_data_dir;
}

std::filesystem::path LinuxPaths::data_dir() const
{
    return resolved().data_dir;
}

std::filesystem::path LinuxPaths::log_dir() const
{
    return resolved().data_dir / "logs";
}

std::optional<std::filesystem::path> LinuxPaths::home_dir() const
{
    return resolved().home_dir;
}

std::optional<std::filesystem::path> LinuxPaths::documents_dir() const
{
    return resolved().documents_dir;
}

std::optional<std::filesystem::path> LinuxPaths::resource_dir() const
{
    return resolved().resource_dir;
}

std::optional<std::filesystem::path> LinuxPaths::legacy_data_dir() const
{
    return resolved().legacy_data_dir;
}

} // namespace korivane
