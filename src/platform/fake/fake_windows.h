#pragma once

#include "platform/windows.h"

namespace korivane {

class FakeDesktop;

class FakeWindows final : public Windows {
public:
    explicit FakeWindows(FakeDesktop& desktop) : m_desktop(desktop) {}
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
    FakeDesktop& m_desktop;
};

} // namespace korivane
