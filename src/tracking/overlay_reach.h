#pragma once

#include <optional>
#include <string_view>

#include "gfx/geometry.h"
#include "tracking/overlay_payload.h"

namespace korivane {

// Where on the screen the overlay page can draw what an update asks for, in physical pixels, so that
// the overlay window needs to cover only that: every frame the page draws costs a composite of the
// whole window. The bounds follow the page's drawing rules and hold however the page lays out the
// caption's text (its widest and tallest box, at the bottom of its monitor's work area, or also at
// the top where the page may move it off the pointer). `scale` is the page's layout scale (physical
// pixels per layout pixel); the update's virtual geometry is not read.

// The pointer around a box: its padding, its widest ripple and the ripple's stroke and glow.
Rect pointer_reach(Rect const& box, double scale);

// The application-boundary flash: the box with its glow, clipped to the monitor it is shown on.
std::optional<Rect> boundary_flash_reach(Rect const& box, std::optional<Rect> const& screen);

// Everything the update draws; none when it draws nothing.
std::optional<Rect> update_reach(OverlayUpdate const& update, double scale);

// Whether a caption's text is nothing but white space, as the page folds and trims it: the page's
// script counts U+FEFF as white space and Unicode counts U+0085, so both do. Such a caption gets no
// room and the page draws none.
bool caption_is_blank(std::string_view text);

// The rectangle on whole logical pixels that holds `r` (physical pixels, `scale` of them a logical
// one): the window shell places windows and views in logical pixels.
Rect on_logical_pixels(Rect const& r, int scale);

// The page's view over a drawing: one logical row above it for the frame's tag (the page draws
// nothing there), on whole logical pixels, within the window that spans `desktop`.
Rect view_area(Rect const& drawn, Rect const& desktop, int scale);

} // namespace korivane
