#pragma once

#include "platform/displays.h"

namespace korivane {

// Monitors of an X11 desktop from XRandR (not from GTK, which leaves out monitors without an
// output): names from each monitor's EDID where an output carries one (none otherwise); the DPI
// from the Xft.dpi resource; the work area from _NET_WORKAREA.
class LinuxDisplays final : public Displays {
public:
    std::vector<MonitorRecord> monitors() override;
    std::optional<Rect> work_area() override;
    std::optional<Rect> root_rect() override;
};

} // namespace korivane
