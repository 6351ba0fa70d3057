#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/displays.h"
#include "platform/screen_grabber.h"
#include "util/result.h"

namespace korivane {

// The part of a rectangle that lies on one monitor, and where that part sits in the rectangle.
struct MonitorPart {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    RgbaFrame frame;
};

// Reads the part of `rect` that lies on `monitor`; fails with "no overlap with monitor" when there is
// none, or with the grabber's error.
Result<MonitorPart> capture_monitor_bitblt(ScreenGrabber& grabber, MonitorRecord const& monitor,
                                           Rect const& rect);

// The pixels of any rectangle of the virtual desktop, as a frame of the rectangle's size: every
// monitor it overlaps is read and drawn at its place; what lies on no monitor (or on a monitor that
// could not be read while others could) is opaque black. Fails with "zero dimensions {w}×{h}", "rect
// does not intersect any monitor", or the first monitor's error when no monitor could be read.
Result<RgbaFrame> capture_rect(Displays& displays, ScreenGrabber& grabber, Rect const& rect);

// Paints MASK_GREY over each of `rects` where it overlaps `frame_rect`, the screen area whose pixels
// the frame holds.
void mask_rects(RgbaFrame& frame, Rect const& frame_rect, std::span<Rect const> rects);

// Draws `part` onto `canvas` with its top-left corner at (dx, dy), clipped to the canvas, by
// source-over compositing of non-premultiplied RGBA.
void composite_over(RgbaFrame& canvas, RgbaFrame const& part, std::int64_t dx, std::int64_t dy);

// Copies `part` into `canvas` with its top-left corner at (dx, dy), clipped to the canvas; the pixels
// replace what was there, alpha included.
void copy_into(RgbaFrame& canvas, RgbaFrame const& part, std::int64_t dx, std::int64_t dy);

// The monitor that holds the rectangle's centre; else the one it overlaps most (the later one on a
// tie, so the last monitor when it overlaps none); none without monitors.
std::optional<Rect> monitor_for_rect(Displays& displays, Rect const& rect);

// A capture of the monitor that holds `rect` (of the first monitor when no rect is given), with that
// monitor's rectangle; none when there is no monitor or the capture fails.
std::optional<std::pair<RgbaFrame, Rect>> capture_monitor_for_rect(Displays& displays, ScreenGrabber& grabber,
                                                                   std::optional<Rect> const& rect);

} // namespace korivane
