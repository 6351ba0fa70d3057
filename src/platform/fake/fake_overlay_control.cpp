#include "platform/fake/fake_overlay_control.h"

#include "platform/fake/fake_desktop.h"

namespace korivane {

std::optional<OverlayWindow> FakeOverlayControl::shown_overlay()
{
    auto const& overlay = m_desktop.overlay;
    if (!overlay || !overlay->shown)
        return std::nullopt;
    return OverlayWindow { overlay->id, overlay->class_name };
}

bool FakeOverlayControl::hide_from_capture(WindowId id)
{
    auto& overlay = m_desktop.overlay;
    if (!overlay || overlay->id != id || overlay->refuses_hide)
        return false;
    overlay->hidden_from_capture = true;
    return true;
}

void FakeOverlayControl::show_after_capture(WindowId id)
{
    auto& overlay = m_desktop.overlay;
    if (overlay && overlay->id == id)
        overlay->hidden_from_capture = false;
}

void FakeOverlayControl::raise_to_top(WindowId)
{
    ++m_desktop.raises;
}

} // namespace korivane
