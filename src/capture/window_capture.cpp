/*
 * Captures the target application's windows, the foreground window or whole monitors, and returns
 * them as frames, JPEGs, hashes or cells. A window capture takes one snapshot of the stack, works
 * out the application's area and its visible parts from it, and passes both to
 * capture_window_area, which reads the pixels, greys the rest and applies the caller's mask. The
 * JPEG variants add fitting and encoding at the end. Rectangles stay in screen coordinates
 * throughout and are returned with most results, so that callers can place the image on the
 * desktop.
 */
#include "capture/window_capture.h"

#include <algorithm>

#include "capture/frame_encoding.h"
#include "capture/keep_set.h"
#include "capture/own_windows.h"
#include "capture/screen_grab.h"
#include "capture/window_snapshot.h"
#include "desktop/window_eligibility.h"
#include "desktop/window_primitives.h"
#include "util/runtime.h"

namespace korivane {

namespace {

// Greys what is not the target's application, then masks the program's own windows: the panel lies
// inside the keep-set (the walk never lets this process cut it), so it must be painted last.
// `windows` is the capture's snapshot of the stack.
CaptureArea application_area(Displays& displays, WindowSnapshot& windows, WindowId window,
                             Rect const& frame_rect)
{
    // Falls back to the window's own frame when no application rectangle can be found. The
    // keep-set is built for this same rectangle, because capture_window_area uses it as the
    // frame's origin when greying.
    auto const rect = app_windows_rect(windows, displays, window).value_or(frame_rect);
    return CaptureArea { window, rect, build_keep_set(windows, window, rect) };
}

Result<WindowCapture> capture_application_area(CapturePorts ports, WindowSnapshot& windows, WindowId window,
                                               Rect const& frame_rect, std::span<Rect const> mask)
{
    return capture_window_area(ports, application_area(ports.displays, windows, window, frame_rect), mask);
}

// The frame rectangle of a window that can be captured: shown and not minimised.
std::optional<Rect> capturable_frame(Windows& windows, WindowId window)
{
    // Visibility, minimised state and frame come from one facts record, so they describe the same
    // moment.
    auto const facts = windows.facts(window);
    if (!facts || !facts->visible || facts->minimized)
        return std::nullopt;
    return window_frame_rect(*facts);
}

Result<JpegCapture> encode_for_model(RgbaFrame frame, Rect const& rect, std::uint8_t quality)
{
    // The rectangle returned is the screen area captured, not the size of the encoded image, which
    // is whatever fit_for_model produced.
    auto jpeg = TRY(encode_jpeg(fit_for_model(std::move(frame)), quality));
    return JpegCapture { std::move(jpeg), rect };
}

Result<JpegCapture> capture_masked_rect_jpeg(Displays& displays, ScreenGrabber& grabber, Rect const& rect,
                                             std::uint8_t quality, std::span<Rect const> mask)
{
    auto frame = TRY(capture_rect(displays, grabber, rect));
    // Masking comes before fitting, while one pixel of the frame still stands for one unit of the
    // rectangle.
    mask_rects(frame, rect, mask);
    return encode_for_model(std::move(frame), rect, quality);
}

} // namespace

Rect virtual_screen_rect(Displays& displays)
{
    auto const monitors = displays.monitors();
    // The empty rectangle makes capture_rect fail with its zero-dimensions error, so
    // capture_virtual_screen_jpeg needs no check of its own.
    if (monitors.empty())
        return {};
    // Starts from a real monitor, since starting from zeros would stretch the bounds to the origin
    // even when no monitor is there. Monitors spanning x 0 to 1920, y 0 to 1080 and x -1280 to 0,
    // y 200 to 1224 give a rectangle at (-1280, 0) of 3200 by 1224.
    auto bounds = edges_of(monitors.front().rect);
    for (auto const& m : monitors) {
        auto const e = edges_of(m.rect);
        bounds = { std::min(bounds.left, e.left), std::min(bounds.top, e.top),
                   std::max(bounds.right, e.right), std::max(bounds.bottom, e.bottom) };
    }
    return rect_from_edges(bounds);
}

// Computes the area without reading pixels. The keep-set reflects the stack at this call, so an
// area used later may no longer match what is on screen.
std::optional<CaptureArea> window_capture_area(Windows& windows, Displays& displays, WindowId window)
{
    WindowSnapshot snapshot(windows);
    auto const frame_rect = capturable_frame(snapshot, window);
    if (!frame_rect)
        return std::nullopt;
    return application_area(displays, snapshot, window, *frame_rect);
}

Result<WindowCapture> capture_window(CapturePorts ports, WindowId window, std::span<Rect const> mask)
{
    // The validity check, the application rectangle and the keep-set all use this snapshot, so a
    // window moving in between cannot make them disagree.
    WindowSnapshot windows(ports.windows);
    auto const frame_rect = capturable_frame(windows, window);
    if (!frame_rect)
        return fail("stored window is no longer valid (closed or minimised)");
    return capture_application_area(ports, windows, window, *frame_rect, mask);
}

// `area.keep` and `mask` are screen rectangles, and area.rect ties them to the frame's pixels. An
// empty keep-set greys the whole frame.
Result<WindowCapture> capture_window_area(CapturePorts ports, CaptureArea const& area,
                                          std::span<Rect const> mask)
{
    auto frame = TRY(capture_rect(ports.displays, ports.grabber, area.rect));
    grey_outside_rects(frame, area.rect, area.keep);
    mask_rects(frame, area.rect, mask);
    return WindowCapture { std::move(frame), area.rect };
}

Result<JpegCapture> capture_window_jpeg(CapturePorts ports, WindowId window, std::uint8_t quality,
                                        std::span<Rect const> mask)
{
    auto capture = TRY(capture_window(ports, window, mask));
    return encode_for_model(std::move(capture.frame), capture.rect, quality);
}

Result<ForegroundCapture> capture_foreground_window(CapturePorts ports, std::span<Rect const> mask)
{
    WindowSnapshot windows(ports.windows);
    // The target comes with its frame, so the capturable_frame check used for a given window is
    // not needed here.
    auto const target = foreground_target_window(windows);
    if (!target)
        return fail("no foreground window found");
    auto capture = TRY(capture_application_area(ports, windows, target->window, target->frame, mask));
    return ForegroundCapture { std::move(capture.frame), capture.rect, target->window };
}

Result<JpegCapture> capture_foreground_window_jpeg(CapturePorts ports, std::uint8_t quality,
                                                   std::span<Rect const> mask)
{
    auto capture = TRY(capture_foreground_window(ports, mask));
    return encode_for_model(std::move(capture.frame), capture.rect, quality);
}

// Takes no mask, and returns only the bytes because the area is the primary monitor's rectangle.
Result<std::vector<std::uint8_t>> capture_primary_monitor_jpeg(Displays& displays, ScreenGrabber& grabber,
                                                               std::uint8_t quality)
{
    auto const monitor = primary_monitor_rect(displays);
    if (!monitor)
        return fail("no primary monitor");
    auto frame = capture_rect(displays, grabber, *monitor);
    if (!frame)
        return std::unexpected(frame.error().context("capture primary monitor"));
    return encode_jpeg(fit_for_model(std::move(*frame)), quality);
}

Result<JpegCapture> capture_virtual_screen_jpeg(Displays& displays, ScreenGrabber& grabber,
                                                std::uint8_t quality, std::span<Rect const> mask)
{
    // Areas inside the bounds that no monitor covers come out black.
    return capture_masked_rect_jpeg(displays, grabber, virtual_screen_rect(displays), quality, mask);
}

Result<JpegCapture> capture_rect_jpeg(Displays& displays, ScreenGrabber& grabber, Rect const& rect,
                                      std::uint8_t quality, std::span<Rect const> mask)
{
    return capture_masked_rect_jpeg(displays, grabber, rect, quality, mask);
}

// A given window that cannot be captured yields none; the foreground window is used only when no
// window is given.
std::optional<RgbaFrame> capture_target_or_foreground(CapturePorts ports, std::optional<WindowId> window)
{
    auto const mask = own_window_rects(ports.windows);
    if (window) {
        auto capture = capture_window(ports, *window, mask);
        return capture ? std::optional { std::move(capture->frame) } : std::nullopt;
    }
    auto capture = capture_foreground_window(ports, mask);
    return capture ? std::optional { std::move(capture->frame) } : std::nullopt;
}

// The program's own windows are masked before hashing, so a redraw inside the panel does not
// change the hash, though moving the panel can.
std::optional<std::uint64_t> hash_target_screenshot(CapturePorts ports, std::optional<WindowId> window)
{
    auto const frame = capture_target_or_foreground(ports, window);
    if (!frame)
        return std::nullopt;
    return screenshot_hash_of(*frame);
}

std::optional<std::vector<std::uint8_t>> screen_cells(CapturePorts ports, std::optional<WindowId> window)
{
    auto const frame = capture_target_or_foreground(ports, window);
    if (!frame)
        return std::nullopt;
    return screen_cells_of(*frame);
}

std::future<Result<JpegCapture>> capture_active_window_task(CapturePorts ports, std::uint8_t quality)
{
    // The ports are copied into the task but refer to objects that must outlive it. The mask is
    // read inside the task, so it shows where the windows are when the capture runs, not when it
    // was queued.
    return run_blocking([ports, quality] {
        auto const mask = own_window_rects(ports.windows);
        return capture_foreground_window_jpeg(ports, quality, mask);
    });
}

std::optional<Rect> primary_monitor_rect(Displays& displays)
{
    auto const monitors = displays.monitors();
    if (monitors.empty())
        return std::nullopt;
    // With no monitor marked primary, the first one stands in; none is returned only for an empty
    // list.
    auto const primary = std::ranges::find_if(monitors, &MonitorRecord::primary);
    return primary != monitors.end() ? primary->rect : monitors.front().rect;
}

} // namespace korivane
