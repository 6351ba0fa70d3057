#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/frame_encoding.h"
#include "capture/window_capture.h"
#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/windows.h"
#include "util/clock.h"

// The one picture a guidance request or a correction starts from, turned into everything the rest
// of the request needs: the model's frame, the OCR picture, the chat thumbnail, the fingerprint for
// the stale check, the whole monitor for the session export and the debug files. Blocking: run it
// on the blocking pool. It never fails: a problem ends in the outcome `failed` or an absent part.
namespace korivane {

// The JPEG quality of the frame sent to the model.
inline constexpr std::uint8_t MODEL_FRAME_QUALITY = 75;

struct RequestCaptureInput {
    // The pinned window when one is pinned, else the followed one.
    std::optional<WindowId> target;
    // The program's own visible windows that take input, blanked in every capture.
    std::vector<Rect> own_rects;
    // "debug" under the data folder, when the data folder is known.
    std::optional<std::filesystem::path> debug_folder;
    // The screen of the full-screen scope; absent for the whole desktop.
    std::optional<Rect> scope_rect;
    bool full_screen = false;
    // The target is pinned: a pinned window that went is not replaced by the window in front.
    bool pinned = false;
    bool debug_screenshots = false;
    bool session_export = false;
    // The target's area as the target check worked it out just before: a capture of that window
    // reads it instead of walking the window stack again.
    std::optional<CaptureArea> target_area;
};

enum class CaptureOutcome : std::uint8_t { window, area, failed };

struct RequestCapture {
    CaptureOutcome outcome = CaptureOutcome::failed;
    // The captured window (for a capture of the window in front, that window).
    std::optional<WindowId> window;
    std::optional<std::uint64_t> capture_hash;
    // The JPEG in standard Base64, and its bytes.
    std::string model_frame;
    std::vector<std::uint8_t> jpeg;
    std::optional<std::string> debug_screenshot_path;
    std::optional<std::string> chat_thumb_b64;
    // The full-resolution capture for text recognition (its PNG made only when asked for), and the
    // screen rectangle it shows.
    std::shared_ptr<OcrPicture const> ocr_picture;
    Rect frame_rect;
    Rect captured_rect;
    // The whole monitor holding the captured rect, with its rectangle; only with session export.
    std::optional<std::pair<RgbaFrame, Rect>> full_frame;
    // The full-resolution capture itself, shared read-only with the look tools.
    std::shared_ptr<RgbaFrame const> full_resolution;
};

// What the capture job writes its debug files and logs with.
struct RequestCaptureServices {
    CapturePorts ports;
    Clock const& clock = SystemClock::instance();
};

// The guide request's capture: the scope's area, the target window (a followed one that cannot be
// captured gives way to the window in front; a pinned one does not), or the window in front.
RequestCapture run_capture_job(RequestCaptureServices const& services, RequestCaptureInput const& input);

// The correction's capture: the model's frame captured and encoded in one go, then a second,
// full-resolution capture for OCR. A target window that cannot be captured fails without a log.
RequestCapture run_correction_capture_job(RequestCaptureServices const& services,
                                          RequestCaptureInput const& input);

} // namespace korivane
