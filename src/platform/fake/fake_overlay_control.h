#pragma once

#include "platform/overlay_control.h"

namespace korivane {

class FakeDesktop;

class FakeOverlayControl final : public OverlayControl {
public:
    explicit FakeOverlayControl(FakeDesktop& desktop) : m_desktop(desktop) {}
    std::optional<OverlayWindow> shown_overlay() override;
    bool hide_from_capture(WindowId overlay) override;
    void show_after_capture(WindowId overlay) override;
    void raise_to_top(WindowId overlay) override;

private:
    FakeDesktop& m_desktop;
};

} // namespace korivane
