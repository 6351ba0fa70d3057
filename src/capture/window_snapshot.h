#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace korivane {

// The desktop's windows as one capture sees them: the stacking order, each window's facts and each
// process's executable are read from the live desktop the first time they are asked for and served
// from memory after. A capture walks the stack several times (the application's area, the probes of
// each of its windows, the keep-set), and every read of a window's facts costs display-server round
// trips; with this each window is read once per capture, and all walks see the same stack. Requests
// that change windows go to the live desktop. For one capture on one thread.
class WindowSnapshot final : public Windows {
public:
    explicit WindowSnapshot(Windows& live);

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
    Windows& m_live;
    std::optional<std::vector<WindowId>> m_stack;
    std::map<WindowId, std::optional<WindowFacts>> m_facts;
    std::map<std::uint32_t, std::string> m_exe_paths;
};

} // namespace korivane
