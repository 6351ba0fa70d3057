#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korivane {

// What an application's menu entry (a freedesktop .desktop file) tells about it.
struct DesktopEntry {
    std::string name;
    std::string startup_wm_class;
    // The program that Exec starts (its first word after an "env" prefix) and TryExec.
    std::string exec_program;
    std::string try_exec;
    bool no_display = false;
};

// The [Desktop Entry] group of a .desktop file; none when it is not an application entry, has no
// Name, or is marked Hidden.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The folders that hold application entries, most important first: $XDG_DATA_HOME (by default
// ~/.local/share) and then each of $XDG_DATA_DIRS (by default /usr/local/share:/usr/share), each with
// "applications" appended.
std::vector<std::filesystem::path> application_entry_dirs(char const* xdg_data_home, char const* home,
                                                          char const* xdg_data_dirs);

// The application entries of the desktop, read once, and the lookup of a window's application name.
class DesktopEntryCatalog {
public:
    DesktopEntryCatalog() = default;
    explicit DesktopEntryCatalog(std::vector<DesktopEntry> entries) : m_entries(std::move(entries)) {}

    // Reads every entry under the folders (subfolders included). An entry in an earlier folder hides
    // one with the same relative path in a later folder, as the menus do. Unreadable files are passed
    // over.
    static DesktopEntryCatalog load(std::vector<std::filesystem::path> const& dirs);

    // The Name of the entry for a window's application: first an entry whose StartupWMClass is the
    // window's class, then one whose StartupWMClass is its instance, then one whose program is the
    // executable; entries shown in menus before hidden ones, else in folder order.
    std::optional<std::string> find_name(std::string_view class_name, std::string_view instance_name,
                                         std::string const& exe_path) const;

    std::vector<DesktopEntry> const& entries() const { return m_entries; }

private:
    std::vector<DesktopEntry> m_entries;
};

} // namespace korivane
