#include "platform/fake/fake_windows.h"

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
