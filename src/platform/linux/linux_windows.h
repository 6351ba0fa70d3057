#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/linux/desktop_entries.h"
#include "platform/windows.h"

namespace korivane {

// Windows on an X11 desktop run by an EWMH window manager: the managed windows and their stacking
// order, focus, states and frames come from the window manager's root and window properties, process
// ids from the X-Resource extension (else _NET_WM_PID), executables from /proc, and application
// names from the desktop's .desktop entries.
class LinuxWindows final : public Windows {
public:
    // `application_dirs` are the folders of .desktop entries, most important first; they are read
    // once, on the first name lookup.
    explicit LinuxWindows(std::vector<std::filesystem::path> application_dirs,
                          std::chrono::milliseconds restore_wait = std::chrono::milliseconds(1000));

    // The entry folders named by the environment (read here, once).
    static std::vector<std::filesystem::path> application_dirs_from_environment(Env const& env);

    std::vector<WindowId> top_level_windows() override;
    std::optional<WindowFacts> facts(WindowId window) override;
    std::optional<WindowId> foreground_window() override;
    bool restore(WindowId window) override;
    void activate(WindowId window) override;
    bool unmaximize(WindowId window) override;
    bool move_window(WindowId window, Rect window_rect) override;
    std::string process_exe_path(std::uint32_t process_id) override;
    std::uint32_t own_process_id() override;
    std::optional<std::uint32_t> foreign_child_process_id(WindowId window) override;
    std::optional<std::string> application_name(WindowFacts const& window,
                                                std::string const& exe_path) override;

private:
    std::vector<std::filesystem::path> m_application_dirs;
    std::chrono::milliseconds m_restore_wait;
    std::mutex m_catalog_lock;
    std::optional<DesktopEntryCatalog> m_catalog;
};

} // namespace korivane
