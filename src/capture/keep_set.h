#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace korivane {

// Which parts of the desktop show the target application, and greying of everything else. Every
// function reads the live window stack; any thread may call them.

// The common area of two rectangles; the zero rectangle when they share none.
Rect intersect_rect(Rect const& a, Rect const& b);

// The parts of `rect` outside every cutter, as disjoint rectangles.
std::vector<Rect> subtract_rects(Rect const& rect, std::span<Rect const> cutters);

// A window is see-through for the keep-set when it takes no pointer input or the compositor draws it
// at no more than this share of full opacity (16/255).
inline constexpr std::uint32_t SEE_THROUGH_MAX_OPACITY = 16u * 0x01010101u;
bool is_see_through(WindowFacts const& facts);

// The parts of `capture_rect` where a window of the target's application is visible: disjoint
// rectangles inside `capture_rect`. The program's own windows and see-through windows cut nothing.
std::vector<Rect> build_keep_set(Windows& windows, WindowId target, Rect const& capture_rect);

// Paints MASK_GREY over every pixel of `frame` (which holds the screen area `frame_rect`) outside the
// keep rectangles.
void grey_outside_rects(RgbaFrame& frame, Rect const& frame_rect, std::span<Rect const> keep);

// The target window together with its application's visible pop-ups and dialogs, kept to the monitors
// they lie on; none when the target has no frame.
std::optional<Rect> app_windows_rect(Windows& windows, Displays& displays, WindowId target);

// Whether `window` is the one seen at the centre or near one of the corners of `rect`.
bool visible_at_probes(Windows& windows, WindowId window, Rect const& rect);

// True when no part of a shown window's application area is left uncovered by other windows.
bool is_window_fully_covered(Windows& windows, Displays& displays, WindowId window);

// Whether some of `rect` can still be seen on `window`, with other applications' windows above it.
bool is_rect_visible_in_window(Windows& windows, Rect const& rect, std::optional<WindowId> window);

} // namespace korivane
