/*
 * Finds a readable name for the operating system. On Linux it tries the os-release files in order
 * and falls back to uname; for Windows it builds the name from version numbers the caller
 * supplies.
 */
#include "util/os_version.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include "util/file_io.h"

namespace korivane {

namespace {

// os-release values are shell-style: optionally in single or double quotes, and inside double
// quotes a backslash escapes the next character.
std::string unquote_os_release_value(std::string_view value)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the character after it kept, so \" gives a plain quote.
            // A backslash at the very end has nothing to escape and stays.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

std::optional<std::string> read_file(char const* path)
{
    auto text = read_file_if_exists(path);
    // A file that cannot be read counts the same as a missing one, so the caller simply moves on
    // to its next source.
    return text ? std::move(*text) : std::nullopt;
}

} // namespace

std::optional<std::string> pretty_name_from_os_release(std::string_view text)
{
    constexpr std::string_view KEY = "PRETTY_NAME=";
    // A later PRETTY_NAME line replaces an earlier one, as a repeated assignment does in a shell.
    // If the last one is empty, the result is absent.
    std::optional<std::string> name;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.starts_with(KEY))
            name = unquote_os_release_value(line.substr(KEY.size()));
    }
    if (name && name->empty())
        return std::nullopt;
    return name;
}

std::optional<std::string> os_version_name()
{
    // /usr/lib/os-release is where the file lives when /etc carries no copy of its own.
    for (char const* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        if (auto const text = read_file(path)) {
            // A file without a usable name does not end the search: the next path is tried, then
            // uname.
            if (auto name = pretty_name_from_os_release(*text))
                return name;
        }
    }
    struct utsname system {};
    if (::uname(&system) != 0)
        return std::nullopt;
    return fmt::format("{} {}", system.sysname, system.release);
}

std::string windows_version_name(std::uint32_t major_version, std::uint32_t build_number)
{
    std::string_view name = "Windows";
    // Windows 11 still reports major version 10, so the build number decides: 22631 gives "Windows
    // 11", 19045 "Windows 10". Any other major version keeps the plain "Windows".
    if (major_version == 6)
        name = "Windows 8 or earlier";
    else if (major_version == 10)
        name = build_number > 21999 ? "Windows 11" : "Windows 10";
    return fmt::format("{} (build {})", name, build_number);
}

} // namespace korivane
