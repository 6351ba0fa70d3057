#pragma once

#include "platform/screen_grabber.h"

namespace korivane {

class FakeDesktop;

class FakeScreenGrabber final : public ScreenGrabber {
public:
    explicit FakeScreenGrabber(FakeDesktop& desktop) : m_desktop(desktop) {}
    Result<RgbaFrame> grab(Rect const& area) override;

private:
    FakeDesktop& m_desktop;
};

} // namespace korivane
