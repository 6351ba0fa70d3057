#include "platform/fake/fake_windows.h"

#include <utility>

#include "platform/fake/fake_desktop.h"

namespace korivane {

std::vector<WindowId> FakeWindows::top_level_windows()
{
    std::vector<WindowId> ids;
    for (auto const& w : m_desktop.windows)
        ids.push_back(w.facts.id);
    return ids;
}

std::optional<WindowFacts> FakeWindows::facts(WindowId window)
{
    if (auto const* w = m_desktop.find_window(window))
        return w->facts;
    return std::nullopt;
}

std::optional<WindowId> FakeWindows::foreground_window()
{
    return m_desktop.foreground;
}

bool FakeWindows::restore(WindowId window)
{
    auto* w = m_desktop.find_window(window);
    if (!w)
        return false;
    if (!w->refuses_restore)
        w->facts.minimized = false;
    return !w->facts.minimized;
}

void FakeWindows::activate(WindowId window)
{
    m_desktop.activations.push_back(window);
    if (m_desktop.find_window(window))
        m_desktop.foreground = window;
}

bool FakeWindows::unmaximize(WindowId window)
{
    auto* w = m_desktop.find_window(window);
    if (!w)
        return false;
    w->facts.maximized = false;
    return true;
}

bool FakeWindows::move_window(WindowId window, Rect window_rect)
{
    auto* w = m_desktop.find_window(window);
    if (!w)
        return false;
    m_desktop.moves.emplace_back(window, window_rect);
    if (w->refuses_move)
        return false;
    // The invisible margins around the drawn frame stay as they were.
    Rect const old_window = w->facts.window_rect.value_or(window_rect);
    Rect const old_frame = w->facts.frame_rect.value_or(old_window);
    std::int64_t const left = std::int64_t { old_frame.x } - old_window.x;
    std::int64_t const top = std::int64_t { old_frame.y } - old_window.y;
    std::int64_t const extra_width = std::int64_t { old_window.width } - old_frame.width;
    std::int64_t const extra_height = std::int64_t { old_window.height } - old_frame.height;
    window_rect.x += std::exchange(w->first_move_shift, 0);
    w->facts.window_rect = window_rect;
    w->facts.frame_rect = Rect { static_cast<std::int32_t>(window_rect.x + left),
                                 static_cast<std::int32_t>(window_rect.y + top),
                                 static_cast<std::uint32_t>(window_rect.width - extra_width),
                                 static_cast<std::uint32_t>(window_rect.height - extra_height) };
    return true;
}

std::string FakeWindows::process_exe_path(std::uint32_t process_id)
{
    auto it = m_desktop.exe_paths.find(process_id);
    return it == m_desktop.exe_paths.end() ? std::string {} : it->second;
}

std::uint32_t FakeWindows::own_process_id()
{
    return m_desktop.own_process_id;
}

std::optional<std::uint32_t> FakeWindows::foreign_child_process_id(WindowId window)
{
    auto const* w = m_desktop.find_window(window);
    return w ? w->foreign_child_process_id : std::nullopt;
}

std::optional<std::string> FakeWindows::application_name(WindowFacts const&, std::string const& exe_path)
{
    auto it = m_desktop.application_names.find(exe_path);
    if (it == m_desktop.application_names.end())
        return std::nullopt;
    return it->second;
}

} // namespace korivane
