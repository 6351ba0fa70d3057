#include "platform/fake/fake_screen_grabber.h"

#include "gfx/geometry.h"
#include "platform/fake/fake_desktop.h"

namespace korivane {

Result<RgbaFrame> FakeScreenGrabber::grab(Rect const& area)
{
    m_desktop.grabs.push_back(area);
    for (auto const& [failing, message] : m_desktop.failing_areas)
        if (overlaps(failing, area))
            return fail(message);
    if (area.width < 1 || area.height < 1 || intersect(area, m_desktop.screen_rect) != area)
        return fail("area outside the screen");

    auto frame = RgbaFrame::filled(area.width, area.height, {});
    auto const dx = static_cast<std::uint32_t>(area.x - m_desktop.screen_rect.x);
    auto const dy = static_cast<std::uint32_t>(area.y - m_desktop.screen_rect.y);
    for (std::uint32_t y = 0; y < area.height; ++y)
        for (std::uint32_t x = 0; x < area.width; ++x)
            frame.set(x, y, m_desktop.screen.at(dx + x, dy + y));

    // A shown overlay is part of what the screen shows, unless it was taken off for a capture.
    auto const& overlay = m_desktop.overlay;
    if (overlay && overlay->shown && !overlay->hidden_from_capture) {
        if (auto const drawn = intersect(overlay->rect, area)) {
            for (std::uint32_t y = 0; y < drawn->height; ++y)
                for (std::uint32_t x = 0; x < drawn->width; ++x)
                    frame.set(static_cast<std::uint32_t>(drawn->x - area.x) + x,
                              static_cast<std::uint32_t>(drawn->y - area.y) + y, overlay->colour);
        }
    }
    return frame;
}

} // namespace korivane
