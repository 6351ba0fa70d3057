#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/geometry.h"
#include "platform/displays.h"
#include "platform/windows.h"
#include "tracking/overlay.h"

namespace korivane {

// Where docking put the panel, and the rest of the work area beside it for the target window.
struct DockPayload {
    Rect panel;
    Rect partner;

    bool operator==(DockPayload const&) const = default;
};

// The partner always keeps at least this much of the work area where the area allows it and the
// panel's own least width leaves it.
inline constexpr std::uint32_t DOCK_PARTNER_MIN_WIDTH = 320;

// The panel's side: the left edge only for "left" in any letter case; every other text is the right.
bool dock_side_is_left(std::string_view side);

// Blocking (window-manager round trips); call from a worker thread.

// Docks the panel at full height against one edge of its monitor's work area, `width` wide (a
// quarter of the work area when absent or 0) but never narrower than the least width the panel window
// asks for, keeping the width the window actually takes. None when the panel, its frame or its
// monitor cannot be found.
std::optional<DockPayload> dock_panel(Windows& windows, Displays& displays, std::string_view side,
                                      std::optional<std::uint32_t> width);

// Places `window` over the part of the work area that the docked panel leaves free. None when the
// panel cannot be measured or the window cannot be placed.
std::optional<Rect> dock_fill(Windows& windows, Displays& displays, WindowId window, std::string_view side);

// Whether the panel still stands where docking put it: against the side's edge and over the whole
// height of its monitor's work area, each within 4 px (the width plays no part). True when the panel
// cannot be measured, so that a passing glitch never undocks it.
bool dock_is_intact(Windows& windows, Displays& displays, std::string_view side);

// How far the panel may stand from where docking put it and still count as docked.
inline constexpr std::int64_t DOCK_TOLERANCE = 4;

// Outlines one monitor (by its index in the monitor list) on the overlay with the caption "Screen",
// while the user points at it in the target list; an index past the last monitor, or none, takes
// the outline away. Failures are dropped: the outline is only a hint.
void flash_monitor(Overlay& overlay, Displays& displays, std::optional<std::uint64_t> monitor_index);

// {"panel":…,"partner":…}
std::string dock_payload_json(DockPayload const& payload);

} // namespace korivane
