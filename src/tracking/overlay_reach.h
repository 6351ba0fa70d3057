#pragma once

#include <optional>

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

} // namespace korivane
