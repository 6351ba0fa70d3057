/*
 * Display port that reads a FakeDesktop through a reference, so the desktop must outlive it.
 */
#pragma once

#include "platform/displays.h"

namespace korivane {

// Declared only, since fake_desktop.h includes this header.
class FakeDesktop;

class FakeDisplays final : public Displays {
public:
    explicit FakeDisplays(FakeDesktop& desktop) : m_desktop(desktop) {}
    std::vector<MonitorRecord> monitors() override;
    std::optional<Rect> work_area() override;
    std::optional<Rect> root_rect() override;

private:
    FakeDesktop& m_desktop;
};

} // namespace korivane
