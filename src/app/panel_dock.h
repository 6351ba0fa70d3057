#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/geometry.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace korivane {

// Where docking put the panel, and the rest of the work area beside it for the target window.
struct DockPayload {
    Rect panel;
    Rect partner;

    bool operator==(DockPayload const&) const = default;
};

// The partner always keeps at least this much of the work area where the area allows it.
inline constexpr std::uint32_t DOCK_PARTNER_MIN_WIDTH = 320;

// The panel's side: the left edge only for "left" in any letter case; every other text is the right.
bool dock_side_is_left(std::string_view side);

// Blocking (window-manager round trips); call from a worker thread.

// Docks the panel at full height against one edge of its monitor's work area, `width` wide (a
// quarter of the work area when absent or 0), keeping the width the window actually takes. None
// when the panel, its frame or its monitor cannot be found.
std::optional<DockPayload> dock_panel(Windows& windows, Displays& displays, std::string_view side,
                                      std::optional<std::uint32_t> width);

// Places `window` over the part of the work area that the docked panel leaves free. None when the
// panel cannot be measured or the window cannot be placed.
std::optional<Rect> dock_fill(Windows& windows, Displays& displays, WindowId window, std::string_view side);

// {"panel":…,"partner":…}
std::string dock_payload_json(DockPayload const& payload);

} // namespace korivane
