#pragma once

#include <cstdint>

#include "gfx/geometry.h"
#include "platform/windows.h"
#include "util/result.h"

namespace korivane {

// The native frame of the panel window, as the window shell provides it.
class PanelFrame {
public:
    virtual ~PanelFrame() = default;
    // Has the window's frame worked out again (after the suppression flag changed).
    virtual void refresh_frame() = 0;
    // The colours the window manager draws the border and the caption in; fails where the window
    // manager offers no such setting.
    virtual Result<void> set_border_colour(std::uint32_t colour) = 0;
    virtual Result<void> set_caption_colour(std::uint32_t colour) = 0;
};

inline constexpr std::uint32_t PANEL_COLOUR_DEFAULT = 0xFFFFFFFF;
inline constexpr std::uint32_t PANEL_COLOUR_NONE = 0xFFFFFFFE;
inline constexpr std::uint32_t PANEL_CAPTION_BLACK = 0x00000000;

// Whether the panel's system frame is suppressed: no edge acts as a resize border. Process-wide;
// false until the border is first switched, then the negation of the last switch.
bool panel_frame_suppressed();

// Switches the panel's border on or off (the `set_panel_border` setting). Colour failures are only
// logged at debug level.
void set_panel_dwm_colors(PanelFrame& panel, bool enabled);

// Places a window so that its visible frame, not its larger window rectangle, covers `target`;
// corrects once when the window manager placed it differently. False when the window is gone or
// cannot be measured or moved at first.
bool place_window_frame(Windows& windows, WindowId window, Rect const& target);

} // namespace korivane
