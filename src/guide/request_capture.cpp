/*
 * Takes the picture for a guidance request and derives from it what the request needs: the model's
 * JPEG, the full-resolution frame with its OCR picture, a thumbnail, a hash and optional debug and
 * export images. The normal job grabs once and makes both the JPEG and the full-resolution frame
 * from that grab. The correction job gets its JPEG first and grabs again for full resolution, so
 * its two pictures can differ. Both end in finish_capture, which needs the JPEG, the outcome and
 * the rectangle already filled in.
 */
#include "guide/request_capture.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "capture/frame_encoding.h"
#include "capture/screen_grab.h"
#include "desktop/window_primitives.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/time.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// The picture of one capture before it is encoded, with what it shows.
struct RawCapture {
    // Starts as failed, so returning an empty RawCapture is how the helpers below report that
    // nothing was grabbed.
    CaptureOutcome outcome = CaptureOutcome::failed;
    std::optional<WindowId> window;
    RgbaFrame frame;
    Rect rect;
};

bool write_bytes(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed here because a write error that first shows up in the destructor would be lost.
    return static_cast<bool>(out.flush());
}

// The debug pair: the frame exactly as sent and, for a window, its description. Returns the JPEG's
// path when it was written. Errors are not worth a log line: the files are a developer's aid.
std::optional<std::string> write_debug_files(RequestCaptureServices const& services,
                                             RequestCaptureInput const& input, RequestCapture const& capture,
                                             std::string_view prefix)
{
    if (!input.debug_screenshots || !input.debug_folder)
        return std::nullopt;
    std::error_code error;
    // The error code overload keeps a failure from throwing; if the folder is missing, the JPEG
    // write below fails and no path is returned.
    std::filesystem::create_directories(*input.debug_folder, error);
    auto const stamp = format_local_time(system_time_now(services.clock), "%Y%m%d_%H%M%S_%3f");
    auto const base = std::string(prefix) + stamp;
    auto const jpg_path = *input.debug_folder / (base + ".jpg");
    // Both files share one base name, so the description can be matched to its picture. Whether
    // the text file was written does not affect the returned path.
    if (capture.outcome == CaptureOutcome::window && capture.window) {
        auto const description = describe_window_for_prompt(services.ports.windows, *capture.window);
        write_bytes(*input.debug_folder / (base + ".txt"), description);
    }
    std::string_view const jpeg(reinterpret_cast<char const*>(capture.jpeg.data()), capture.jpeg.size());
    if (!write_bytes(jpg_path, jpeg))
        return std::nullopt;
    return jpg_path.string();
}

RawCapture capture_area(RequestCaptureServices const& services, RequestCaptureInput const& input)
{
    auto const area = input.scope_rect ? *input.scope_rect : virtual_screen_rect(services.ports.displays);
    auto frame = capture_rect(services.ports.displays, services.ports.grabber, area);
    if (!frame)
        return {};
    // capture_rect is not given the own-window rectangles, so they are masked here, before the
    // frame is encoded or kept.
    mask_rects(*frame, area, input.own_rects);
    return { CaptureOutcome::area, std::nullopt, std::move(*frame), area };
}

RawCapture capture_foreground(RequestCaptureServices const& services, RequestCaptureInput const& input)
{
    auto capture = capture_foreground_window(services.ports, input.own_rects);
    if (!capture)
        return {};
    return { CaptureOutcome::window, capture->window, std::move(capture->frame), capture->rect };
}

RawCapture capture_for_guide(RequestCaptureServices const& services, RequestCaptureInput const& input)
{
    if (input.full_screen)
        return capture_area(services, input);
    if (!input.target)
        return capture_foreground(services, input);
    // The area counts only if it was set for this very window; one left from another target is
    // ignored and the whole window is captured.
    auto capture = input.target_area && input.target_area->window == *input.target
                       ? capture_window_area(services.ports, *input.target_area, input.own_rects)
                       : capture_window(services.ports, *input.target, input.own_rects);
    if (capture)
        return { CaptureOutcome::window, *input.target, std::move(capture->frame), capture->rect };
    // A pinned window is never swapped for another one: the capture fails instead. A target that
    // is merely followed falls back to the window in front.
    if (input.pinned) {
        LOG.warn("[target] pinned window {:#x} went before the capture; nothing captured", *input.target);
        return {};
    }
    LOG.info("[target] followed window {:#x} cannot be captured; rediscovering the window in front",
             *input.target);
    return capture_foreground(services, input);
}

// Keeps the full-resolution capture for the look tools and for text recognition.
void keep_full_resolution(RequestCapture& result, RgbaFrame frame)
{
    result.full_resolution = std::make_shared<RgbaFrame const>(std::move(frame));
    // Built from the shared pointer set just above, so the order matters; both fields refer to the
    // same frame and the pixels are not copied again.
    result.ocr_picture = std::make_shared<OcrPicture const>(result.full_resolution);
}

// The parts every variant makes the same way once the model frame's JPEG exists. A window's hash is
// that of the full-resolution capture just taken: the same picture a second capture of the window
// would give, without grabbing and walking the stack again.
void finish_capture(RequestCaptureServices const& services, RequestCaptureInput const& input,
                    RequestCapture& result, std::string_view debug_prefix)
{
    result.debug_screenshot_path = write_debug_files(services, input, result, debug_prefix);
    result.chat_thumb_b64 = make_chat_thumbnail(result.jpeg);
    // An area, or a window whose full-resolution grab failed, has no frame to reuse here, so the
    // hash comes from hash_target_screenshot; for an area it is given no window.
    if (result.outcome == CaptureOutcome::window && result.full_resolution)
        result.capture_hash = screenshot_hash_of(*result.full_resolution);
    else
        result.capture_hash = hash_target_screenshot(
            services.ports, result.outcome == CaptureOutcome::window ? result.window : std::nullopt);
    // Centred on captured_rect, the place the JPEG shows, and taken only when the session is being
    // exported.
    if (input.session_export)
        result.full_frame =
            capture_monitor_for_rect(services.ports.displays, services.ports.grabber, result.captured_rect);
    result.model_frame = base64_encode(result.jpeg);
}

} // namespace

RequestCapture run_capture_job(RequestCaptureServices const& services, RequestCaptureInput const& input)
{
    auto raw = capture_for_guide(services, input);
    if (raw.outcome == CaptureOutcome::failed)
        return {};
    RequestCapture result;
    result.outcome = raw.outcome;
    result.window = raw.window;
    // Encoded before the frame is moved away below; after that move raw.frame must not be read. If
    // encoding fails, the whole capture is given up.
    auto jpeg = encode_jpeg(fit_for_model(raw.frame), MODEL_FRAME_QUALITY);
    if (!jpeg)
        return {};
    result.jpeg = std::move(*jpeg);
    keep_full_resolution(result, std::move(raw.frame));
    result.frame_rect = raw.rect;
    result.captured_rect = raw.rect;
    finish_capture(services, input, result, "screenshot_");
    return result;
}

RequestCapture run_correction_capture_job(RequestCaptureServices const& services,
                                          RequestCaptureInput const& input)
{
    auto& ports = services.ports;
    RequestCapture result;
    // Starts as an error, so when no foreground window can be captured the check further down
    // returns an empty result.
    Result<JpegCapture> encoded = fail("no capture");
    if (input.full_screen) {
        result.outcome = CaptureOutcome::area;
        encoded = input.scope_rect ? capture_rect_jpeg(ports.displays, ports.grabber, *input.scope_rect,
                                                       MODEL_FRAME_QUALITY, input.own_rects)
                                   : capture_virtual_screen_jpeg(ports.displays, ports.grabber,
                                                                 MODEL_FRAME_QUALITY, input.own_rects);
    } else if (input.target) {
        // Outcome and window are set before the capture is known to have worked; on failure the
        // whole result is thrown away, so they do not leak out. Unlike the normal job, this branch
        // has no fallback to the window in front.
        result.outcome = CaptureOutcome::window;
        result.window = input.target;
        encoded = capture_window_jpeg(ports, *input.target, MODEL_FRAME_QUALITY, input.own_rects);
    } else {
        auto front = capture_foreground_window(ports, input.own_rects);
        if (front) {
            result.outcome = CaptureOutcome::window;
            result.window = front->window;
            auto jpeg = encode_jpeg(fit_for_model(front->frame), MODEL_FRAME_QUALITY);
            if (jpeg)
                encoded = JpegCapture { std::move(*jpeg), front->rect };
            else
                encoded = fail("{}", jpeg.error().render());
        }
    }
    if (!encoded)
        return {};
    result.jpeg = std::move(encoded->jpeg);
    result.captured_rect = encoded->rect;
    result.frame_rect = encoded->rect;

    // The OCR picture comes from a second capture at full resolution.
    std::optional<std::pair<RgbaFrame, Rect>> second;
    // Both window branches above set result.window before a capture can succeed, so it holds a
    // value here. A failed second grab is not fatal: the JPEG is still returned, without a
    // full-resolution frame.
    if (result.outcome == CaptureOutcome::window) {
        if (auto capture = capture_window(ports, *result.window, input.own_rects))
            second.emplace(std::move(capture->frame), capture->rect);
    } else if (auto frame = capture_rect(ports.displays, ports.grabber, result.captured_rect)) {
        mask_rects(*frame, result.captured_rect, input.own_rects);
        second.emplace(std::move(*frame), result.captured_rect);
    }
    if (second) {
        // The window may have moved or been resized between the two grabs. frame_rect therefore
        // follows the full-resolution frame, while captured_rect keeps describing the JPEG; with
        // no second grab both stay equal.
        result.frame_rect = second->second;
        keep_full_resolution(result, std::move(second->first));
    }
    finish_capture(services, input, result, "screenshot_corr_");
    return result;
}

} // namespace korivane
