/*
 * Answers the stacking order, window facts and executable paths from memory once they have been
 * read, and hands the remaining calls to the live desktop. Calls that change a window first drop
 * the stored entry they make stale, so the next read fetches it again.
 */
#include "capture/window_snapshot.h"

namespace korivane {

WindowSnapshot::WindowSnapshot(Windows& live) : m_live(live) {}

std::vector<WindowId> WindowSnapshot::top_level_windows()
{
    if (!m_stack)
        m_stack = m_live.top_level_windows();
    return *m_stack;
}

std::optional<WindowFacts> WindowSnapshot::facts(WindowId window)
{
    auto found = m_facts.find(window);
    // An absent answer is stored as well, so a window without facts is not asked for again until a
    // change to it erases the entry.
    if (found == m_facts.end())
        found = m_facts.emplace(window, m_live.facts(window)).first;
    return found->second;
}

std::optional<WindowId> WindowSnapshot::foreground_window()
{
    // Read live each time, so the answer may be a window the held stack does not list.
    return m_live.foreground_window();
}

bool WindowSnapshot::restore(WindowId window)
{
    // Erased before the call and whatever it returns; a refused change costs just one more read.
    m_facts.erase(window);
    return m_live.restore(window);
}

void WindowSnapshot::activate(WindowId window)
{
    // Raising a window changes the stacking order this snapshot holds.
    m_stack.reset();
    m_live.activate(window);
}

bool WindowSnapshot::unmaximize(WindowId window)
{
    m_facts.erase(window);
    return m_live.unmaximize(window);
}

bool WindowSnapshot::move_window(WindowId window, Rect window_rect)
{
    m_facts.erase(window);
    return m_live.move_window(window, window_rect);
}

std::string WindowSnapshot::process_exe_path(std::uint32_t process_id)
{
    auto found = m_exe_paths.find(process_id);
    if (found == m_exe_paths.end())
        found = m_exe_paths.emplace(process_id, m_live.process_exe_path(process_id)).first;
    return found->second;
}

std::uint32_t WindowSnapshot::own_process_id()
{
    return m_live.own_process_id();
}

std::optional<std::uint32_t> WindowSnapshot::foreign_child_process_id(WindowId window)
{
    return m_live.foreign_child_process_id(window);
}

std::optional<std::string> WindowSnapshot::application_name(WindowFacts const& window,
                                                            std::string const& exe_path)
{
    return m_live.application_name(window, exe_path);
}

} // namespace korivane
