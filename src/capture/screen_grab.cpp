/*
 * Turns rectangles of the virtual desktop into frames and paints or combines such frames. A
 * capture cuts the rectangle into one part per overlapping monitor, reads each part through the
 * grabber and places it at its offset from the rectangle's corner. Positions in the finished frame
 * are therefore screen positions minus that corner, which is also how masking finds its pixels.
 * The drawing helpers clip to the canvas, so offsets may be negative or reach past its edge.
 */
#include "capture/screen_grab.h"

#include <algorithm>
#include <cstring>

#include "gfx/geometry.h"
#include "desktop/monitors.h"

namespace korivane {

namespace {

// Non-premultiplied source-over in integers: with alphas in 0..255 and the output alpha scaled by
// 255 * 255, a channel is (source * sa * 255 + dest * da * (255 - sa)) / output alpha, rounded.
std::uint8_t blend_channel(std::uint32_t source, std::uint32_t source_alpha, std::uint32_t dest,
                           std::uint32_t dest_alpha, std::uint32_t out_alpha_scaled)
{
    // The output alpha must not be 0; composite_over ensures this by skipping pixels with source
    // alpha 0. The numerator is at most 255 * 65025 = 16581375, so 32 bits suffice and the
    // quotient stays within 255. For source 200 at alpha 128 over dest 100 at alpha 255, the
    // output alpha is 65025 and the numerator 9766500, which gives 150.
    auto const numerator = source * source_alpha * 255 + dest * dest_alpha * (255 - source_alpha);
    return static_cast<std::uint8_t>((numerator + out_alpha_scaled / 2) / out_alpha_scaled);
}

} // namespace

void composite_over(RgbaFrame& canvas, RgbaFrame const& part, std::int64_t dx, std::int64_t dy)
{
    // The overlap in canvas coordinates; subtracting dx or dy gives the position in the part. With
    // dx = -10, a part 50 wide and a canvas 30 wide, columns 0 to 29 are drawn from part columns
    // 10 to 39.
    auto const x0 = std::max<std::int64_t>(0, dx);
    auto const y0 = std::max<std::int64_t>(0, dy);
    auto const x1 = std::min<std::int64_t>(canvas.width, dx + part.width);
    auto const y1 = std::min<std::int64_t>(canvas.height, dy + part.height);
    // An empty column range has to stop here, since its negative width would become a huge
    // row_bytes. An empty row range needs no test: the loop below does not run.
    if (x1 <= x0)
        return;
    for (auto y = y0; y < y1; ++y) {
        auto* out =
            &canvas.pixels[canvas.offset_of(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y))];
        auto const* in = &part.pixels[part.offset_of(static_cast<std::uint32_t>(x0 - dx),
                                                     static_cast<std::uint32_t>(y - dy))];
        // Screen reads are opaque: such rows are copied whole.
        auto const row_bytes = static_cast<std::size_t>(x1 - x0) * 4;
        // Alpha is the fourth byte of a pixel, hence the start at 3; the scan ends at the first
        // value other than 255.
        bool opaque = true;
        for (std::size_t i = 3; i < row_bytes && opaque; i += 4)
            opaque = in[i] == 255;
        if (opaque) {
            std::memcpy(out, in, row_bytes);
            continue;
        }
        // Both pointers advance in the loop header, so the continue statements below still move on
        // to the next pixel.
        for (auto x = x0; x < x1; ++x, out += 4, in += 4) {
            std::uint32_t const sa = in[3];
            if (sa == 0)
                continue;
            if (sa == 255) {
                std::memcpy(out, in, 4);
                continue;
            }
            std::uint32_t const da = out[3];
            // sa + da * (1 - sa), scaled by 255 * 255.
            auto const out_alpha_scaled = sa * 255 + da * (255 - sa);
            out[0] = blend_channel(in[0], sa, out[0], da, out_alpha_scaled);
            out[1] = blend_channel(in[1], sa, out[1], da, out_alpha_scaled);
            out[2] = blend_channel(in[2], sa, out[2], da, out_alpha_scaled);
            // Back to 0..255 with rounding. Over an opaque canvas the scaled alpha is 65025
            // whatever sa is, so the pixel stays opaque.
            out[3] = static_cast<std::uint8_t>((out_alpha_scaled + 127) / 255);
        }
    }
}

// Clips as composite_over does, then copies whole rows without looking at alpha. The two frames
// must not share pixel memory, as memcpy does not allow overlap.
void copy_into(RgbaFrame& canvas, RgbaFrame const& part, std::int64_t dx, std::int64_t dy)
{
    auto const x0 = std::max<std::int64_t>(0, dx);
    auto const y0 = std::max<std::int64_t>(0, dy);
    auto const x1 = std::min<std::int64_t>(canvas.width, dx + part.width);
    auto const y1 = std::min<std::int64_t>(canvas.height, dy + part.height);
    if (x1 <= x0)
        return;
    auto const row_bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (auto y = y0; y < y1; ++y)
        std::memcpy(
            &canvas.pixels[canvas.offset_of(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y))],
            &part.pixels[part.offset_of(static_cast<std::uint32_t>(x0 - dx),
                                        static_cast<std::uint32_t>(y - dy))],
            row_bytes);
}

Result<MonitorPart> capture_monitor_bitblt(ScreenGrabber& grabber, MonitorRecord const& monitor,
                                           Rect const& rect)
{
    auto const part = intersect(monitor.rect, rect);
    if (!part)
        return fail("no overlap with monitor");
    auto frame = TRY(grabber.grab(*part));
    // The part lies inside `rect`, so both offsets are zero or more: a rectangle starting at x =
    // 1800 that reaches a monitor starting at x = 1920 gets dx = 120.
    return MonitorPart { part->x - rect.x, part->y - rect.y, std::move(frame) };
}

Result<RgbaFrame> capture_rect(Displays& displays, ScreenGrabber& grabber, Rect const& rect)
{
    // Read as signed, a size that turns negative in 32 bits is refused together with zero, before
    // a canvas is allocated.
    auto const width = static_cast<std::int32_t>(rect.width);
    auto const height = static_cast<std::int32_t>(rect.height);
    if (width <= 0 || height <= 0)
        return fail("zero dimensions {}\u00d7{}", width, height);

    std::vector<MonitorRecord> overlapping;
    for (auto& monitor : displays.monitors())
        if (overlaps(monitor.rect, rect))
            overlapping.push_back(std::move(monitor));
    if (overlapping.empty())
        return fail("rect does not intersect any monitor");

    if (overlapping.size() == 1) {
        auto part = TRY(capture_monitor_bitblt(grabber, overlapping.front(), rect));
        // When the part fills the rectangle, the grabber's frame is handed on without a canvas or
        // a second copy.
        if (part.dx == 0 && part.dy == 0 && part.frame.width == rect.width &&
            part.frame.height == rect.height)
            return std::move(part.frame);
        // The rectangle reaches beyond its one monitor: the frame still has the rectangle's size, so
        // that positions in it stay positions in the rectangle. The monitor's pixels go in as read,
        // as they would in a frame of that monitor alone.
        auto canvas = RgbaFrame::filled(rect.width, rect.height, OPAQUE_BLACK);
        // For a rectangle from x = -100, 500 wide, on a monitor starting at x = 0, dx is 100: the
        // left 100 columns stay black and the 400 read columns follow.
        copy_into(canvas, part.frame, part.dx, part.dy);
        return canvas;
    }

    auto canvas = RgbaFrame::filled(rect.width, rect.height, OPAQUE_BLACK);
    std::optional<Error> first_error;
    bool any_read = false;
    for (auto const& monitor : overlapping) {
        // One unreadable monitor should not cost the others: its area stays black.
        auto part = capture_monitor_bitblt(grabber, monitor, rect);
        if (!part) {
            // Later errors are dropped; the first is reported only if no monitor can be read.
            if (!first_error)
                first_error = std::move(part.error());
            continue;
        }
        composite_over(canvas, part->frame, part->dx, part->dy);
        any_read = true;
    }
    // A frame in which no monitor could be read shows nothing of the screen; passing it on as a
    // capture would hide the failure.
    if (!any_read)
        return std::unexpected(std::move(*first_error));
    return canvas;
}

// Rectangles are in screen coordinates and may overlap one another, since painting the same grey
// twice changes nothing.
void mask_rects(RgbaFrame& frame, Rect const& frame_rect, std::span<Rect const> rects)
{
    for (auto const& rect : rects) {
        auto const hit = intersect(rect, frame_rect);
        if (!hit)
            continue;
        // Widened to 64 bits before subtracting, so distant coordinates cannot overflow. The
        // clamps keep the writes inside the frame even if it is smaller than `frame_rect`. With
        // the frame starting at x = 100, a rectangle at x = 150, 30 wide, covers columns 50 to 79.
        auto const x0 = std::clamp<std::int64_t>(std::int64_t { hit->x } - frame_rect.x, 0, frame.width);
        auto const y0 = std::clamp<std::int64_t>(std::int64_t { hit->y } - frame_rect.y, 0, frame.height);
        auto const x1 = std::clamp<std::int64_t>(x0 + hit->width, 0, frame.width);
        auto const y1 = std::clamp<std::int64_t>(y0 + hit->height, 0, frame.height);
        for (auto y = y0; y < y1; ++y)
            for (auto x = x0; x < x1; ++x)
                frame.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), MASK_GREY);
    }
}

std::optional<Rect> monitor_for_rect(Displays& displays, Rect const& rect)
{
    auto const monitors = list_monitor_rects(displays);
    if (monitors.empty())
        return std::nullopt;
    auto const centre = centre_of(rect);
    for (auto const& monitor : monitors)
        if (contains(monitor, centre))
            return monitor;
    std::optional<Rect> best;
    // Starting below zero lets a monitor with no overlap be chosen, so a result exists whenever
    // there is a monitor.
    std::int64_t best_area = -1;
    for (auto const& monitor : monitors) {
        auto const area = overlap_area(monitor, rect);
        if (area >= best_area) {
            best_area = area;
            best = monitor;
        }
    }
    return best;
}

// Captures the whole monitor, not just `rect`, and returns the monitor's rectangle so that callers
// can map pixels back to the screen.
std::optional<std::pair<RgbaFrame, Rect>> capture_monitor_for_rect(Displays& displays, ScreenGrabber& grabber,
                                                                   std::optional<Rect> const& rect)
{
    std::optional<Rect> target;
    if (rect) {
        // Without monitors the rectangle itself is tried; capture_rect then fails unless a monitor
        // has appeared meanwhile, and the failure becomes none.
        target = monitor_for_rect(displays, *rect).value_or(*rect);
    } else {
        auto const monitors = list_monitor_rects(displays);
        if (monitors.empty())
            return std::nullopt;
        target = monitors.front();
    }
    auto frame = capture_rect(displays, grabber, *target);
    if (!frame)
        return std::nullopt;
    return std::pair { std::move(*frame), *target };
}

} // namespace korivane
