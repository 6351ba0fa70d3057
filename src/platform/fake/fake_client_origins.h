#pragma once

#include <map>

#include "platform/client_origins.h"
#include "platform/fake/fake_desktop.h"

namespace korivane {

// The drawing area's corner as the test set it, else the corner of the fake window's rectangle.
class FakeClientOrigins final : public ClientOrigins {
public:
    explicit FakeClientOrigins(FakeDesktop& desktop) : m_desktop(desktop) {}

    std::map<WindowId, Point> origins;

    std::optional<Point> client_origin(WindowId window) override
    {
        if (auto const set = origins.find(window); set != origins.end())
            return set->second;
        auto const* w = m_desktop.find_window(window);
        if (!w || !w->facts.window_rect)
            return std::nullopt;
        return Point { w->facts.window_rect->x, w->facts.window_rect->y };
    }

private:
    FakeDesktop& m_desktop;
};

} // namespace korivane
