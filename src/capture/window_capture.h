#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/displays.h"
#include "platform/screen_grabber.h"
#include "platform/windows.h"
#include "util/result.h"

namespace korivane {

// The captures the rest of the program asks for: the target application with everything else greyed,
// the window in front, a monitor, the whole desktop or any rectangle. `mask` is the program's own
// window rectangles (own_window_rects, taken just before the capture); they are painted grey over the
// picture. Blocking: call from a worker thread.

// The ports a capture reads. They must outlive every capture, including ones still running on the
// blocking pool.
struct CapturePorts {
    Windows& windows;
    Displays& displays;
    ScreenGrabber& grabber;
};

struct WindowCapture {
    RgbaFrame frame;
    // The screen rectangle the frame holds.
    Rect rect;
};

struct ForegroundCapture {
    RgbaFrame frame;
    Rect rect;
    WindowId window = 0;
};

struct JpegCapture {
    std::vector<std::uint8_t> jpeg;
    Rect rect;
};

// What a capture of a window reads (the window with its application's pop-ups and dialogs, kept to
// the monitors they lie on: app_windows_rect) and which parts of that show the application (the
// keep-set): one walk of the window stack.
struct CaptureArea {
    WindowId window = 0;
    Rect rect;
    std::vector<Rect> keep;
};

// The area of a shown window; none when it is gone, hidden, minimised or has no frame. An empty
// keep-set means other windows hide the application entirely.
std::optional<CaptureArea> window_capture_area(Windows& windows, Displays& displays, WindowId window);

// The window's application area, everything but its application's visible parts greyed, then masked.
// Fails with "stored window is no longer valid (closed or minimised)" or the capture's error.
Result<WindowCapture> capture_window(CapturePorts ports, WindowId window, std::span<Rect const> mask);
// The same over an area worked out just before (the request's target check), without walking the
// window stack again.
Result<WindowCapture> capture_window_area(CapturePorts ports, CaptureArea const& area,
                                          std::span<Rect const> mask);
// The same, fitted for the model and encoded.
Result<JpegCapture> capture_window_jpeg(CapturePorts ports, WindowId window, std::uint8_t quality,
                                        std::span<Rect const> mask);

// The window in front, captured as capture_window does; fails with "no foreground window found".
Result<ForegroundCapture> capture_foreground_window(CapturePorts ports, std::span<Rect const> mask);
Result<JpegCapture> capture_foreground_window_jpeg(CapturePorts ports, std::uint8_t quality,
                                                   std::span<Rect const> mask);

// The rectangle of the monitor the primary-monitor capture reads: RandR's primary monitor, else the
// first; none without monitors.
std::optional<Rect> primary_monitor_rect(Displays& displays);

// The primary monitor as it is, the program's own windows included; fails with "no primary monitor"
// or "capture primary monitor" with the capture's error as cause.
Result<std::vector<std::uint8_t>> capture_primary_monitor_jpeg(Displays& displays, ScreenGrabber& grabber,
                                                               std::uint8_t quality);

// The bounding box of every monitor; empty without monitors.
Rect virtual_screen_rect(Displays& displays);

// The bounding box of every monitor, masked.
Result<JpegCapture> capture_virtual_screen_jpeg(Displays& displays, ScreenGrabber& grabber,
                                                std::uint8_t quality, std::span<Rect const> mask);

Result<JpegCapture> capture_rect_jpeg(Displays& displays, ScreenGrabber& grabber, Rect const& rect,
                                      std::uint8_t quality, std::span<Rect const> mask);

// The given window (or the one in front) with the program's own windows masked; none on any failure.
std::optional<RgbaFrame> capture_target_or_foreground(CapturePorts ports, std::optional<WindowId> window);

// The 8 × 8 average hash of that capture; none when it fails.
std::optional<std::uint64_t> hash_target_screenshot(CapturePorts ports, std::optional<WindowId> window);

// The 32 × 32 grid of grey levels of that capture; none when it fails.
std::optional<std::vector<std::uint8_t>> screen_cells(CapturePorts ports, std::optional<WindowId> window);

// The window in front, masked, fitted and encoded on the blocking pool; the error is kept.
std::future<Result<JpegCapture>> capture_active_window_task(CapturePorts ports, std::uint8_t quality);

} // namespace korivane
