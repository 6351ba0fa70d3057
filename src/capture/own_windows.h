#pragma once

#include <optional>
#include <span>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/displays.h"
#include "platform/overlay_control.h"
#include "platform/screen_grabber.h"
#include "platform/windows.h"
#include "util/result.h"

namespace korivane {

// The program's own windows as far as captures are concerned: the panel and its dialogs are blanked
// out of captures, the click-through overlay is taken off the screen while one is read.

// The visible frames of this process's shown, non-minimised windows that take input, topmost first.
std::vector<Rect> own_window_rects(Windows& windows);

// The overlay while it is shown.
std::optional<WindowId> find_overlay_window(OverlayControl& overlay);

// The topmost shown window of this process that takes input.
std::optional<WindowId> find_panel_window(Windows& windows);

// Puts the overlay back above every other window.
void reassert_overlay_topmost(OverlayControl& overlay);

// A capture of `rect` with the overlay taken off the screen while it is read and `blank` masked
// grey; none when the overlay is not shown or cannot be taken off. Such captures run one at a time,
// since each one puts the overlay back when it ends.
std::optional<Result<RgbaFrame>> capture_excluding_own_windows(Displays& displays, ScreenGrabber& grabber,
                                                               OverlayControl& overlay, Rect const& rect,
                                                               std::span<Rect const> blank);

} // namespace korivane
