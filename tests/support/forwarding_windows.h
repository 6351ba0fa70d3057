#pragma once

#include <memory>

#include "platform/windows.h"

namespace korivane::testing {

// A windows port that hands every request to another one; tests derive from it to change how one
// kind of request behaves (a window manager that is slow to answer, a desktop that changes between
// two reads).
class ForwardingWindows : public Windows {
public:
    explicit ForwardingWindows(Windows& inner) : m_inner(inner) {}
    // Takes the port over: a platform's own port, which services built before may still hold.
    explicit ForwardingWindows(std::unique_ptr<Windows> inner) : m_owned(std::move(inner)), m_inner(*m_owned)
    {}

    std::vector<WindowId> top_level_windows() override { return m_inner.top_level_windows(); }
    std::optional<WindowFacts> facts(WindowId window) override { return m_inner.facts(window); }
    std::optional<WindowId> foreground_window() override { return m_inner.foreground_window(); }
    bool restore(WindowId window) override { return m_inner.restore(window); }
    void activate(WindowId window) override { m_inner.activate(window); }
    bool unmaximize(WindowId window) override { return m_inner.unmaximize(window); }
    bool move_window(WindowId window, Rect window_rect) override
    {
        return m_inner.move_window(window, window_rect);
    }
    std::string process_exe_path(std::uint32_t process_id) override
    {
        return m_inner.process_exe_path(process_id);
    }
    std::uint32_t own_process_id() override { return m_inner.own_process_id(); }
    std::optional<std::uint32_t> foreign_child_process_id(WindowId window) override
    {
        return m_inner.foreign_child_process_id(window);
    }
    std::optional<std::string> application_name(WindowFacts const& window,
                                                std::string const& exe_path) override
    {
        return m_inner.application_name(window, exe_path);
    }

private:
    std::unique_ptr<Windows> m_owned;
    Windows& m_inner;
};

} // namespace korivane::testing
