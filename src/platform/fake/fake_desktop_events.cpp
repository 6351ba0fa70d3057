/*
 * Feeds desktop events to the code under test through a queue behind one mutex, so one thread may
 * push while another takes them. wait ignores its timeout: an empty queue gives an empty list at
 * once.
 */
#include "platform/fake/fake_desktop_events.h"

namespace korivane {

std::vector<DesktopEvent> FakeDesktopEvents::wait(std::optional<std::chrono::milliseconds>)
{
    std::lock_guard lock(m_mutex);
    std::vector<DesktopEvent> events(m_queue.begin(), m_queue.end());
    m_queue.clear();
    return events;
}

void FakeDesktopEvents::watch_window(std::optional<WindowId> window)
{
    std::lock_guard lock(m_mutex);
    m_watched = window;
}

void FakeDesktopEvents::wake() {}

void FakeDesktopEvents::push(DesktopEvent event)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(event);
}

std::optional<WindowId> FakeDesktopEvents::watched() const
{
    std::lock_guard lock(m_mutex);
    return m_watched;
}

} // namespace korivane
