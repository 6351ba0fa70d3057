/*
 * Answers display questions with copies of the FakeDesktop's fields, so a test's changes show on
 * the next call.
 */
#include "platform/fake/fake_displays.h"

#include "platform/fake/fake_desktop.h"

namespace korivane {

std::vector<MonitorRecord> FakeDisplays::monitors()
{
    return m_desktop.monitors;
}

std::optional<Rect> FakeDisplays::work_area()
{
    return m_desktop.work_area;
}

std::optional<Rect> FakeDisplays::root_rect()
{
    return m_desktop.root_rect;
}

} // namespace korivane
