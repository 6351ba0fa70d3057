#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "capture/frame_encoding.h"
#include "gfx/geometry.h"
#include "locator/locate_trace.h"
#include "platform/windows.h"

// What crosses the edge of the target locator: the request, the picture the model saw, the result,
// and the icons a pack hands in.
namespace korivane {

// One pack icon handed to the locator: its lower-cased file stem and the file's bytes, not decoded.
struct IconTemplate {
    std::string name;
    std::vector<std::uint8_t> bytes;

    bool operator==(IconTemplate const&) const = default;
};

// A box as fractions 0..1 of the frame's width and height.
struct NormalisedBox {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    bool operator==(NormalisedBox const&) const = default;
};

// The budget of the accessibility search when a request names none.
inline constexpr std::uint64_t DEFAULT_A11Y_BUDGET_MS = 150;

// The target text travels beside the request.
struct LocateRequest {
    // Absent when the guide works on the whole screen.
    std::optional<WindowId> target_window;
    // Boxes the user rejected, screen pixels: no tier returns a hit whose centre lies in one.
    std::vector<Rect> avoid;
    std::vector<IconTemplate> icon_templates;
    // The step's role by its wire name ("button", "tab", "textbox" …).
    std::optional<std::string> target_role;
    std::optional<std::string> nearby_text;
    // When set, the picture given to OCR is written here first.
    std::optional<std::filesystem::path> debug_ocr_image_path;
    // An id of `element_snapshot`; left out when icons apply.
    std::optional<std::uint32_t> element_id;
    // 0 means DEFAULT_A11Y_BUDGET_MS.
    std::uint64_t a11y_budget_ms = 0;
    // The element list sent to the model with the request, shared read-only.
    std::shared_ptr<std::vector<ScreenElement> const> element_snapshot;
    // The model's box, already in screen pixels.
    std::optional<Rect> ai_bbox;
    // The pack's hint for where the target sits in the frame.
    std::optional<NormalisedBox> hint_region;
    // The screen rectangle of the frame that was sent; only without a target window.
    std::optional<Rect> frame_rect;
    float ocr_min_confidence = 0.5f;
    // The DPI scale at which the pack's icons were drawn.
    float scale_prior = 1.0f;
    // The model's box may serve as evidence (not for models known to place boxes badly).
    bool trust_ai_bbox = true;
    // The target is one of the pack's icons: templates first, no accessibility passes on windows
    // that are not Chromium-based, no element id.
    bool icons_apply = false;
};

// The copy handed to the accessibility search thread, with its budget made explicit.
LocateRequest clone_locate_request(LocateRequest const& request);

// The picture the model saw, as OCR input. Its pixel size may differ from the rectangle's size.
struct SentFrame {
    // The full-resolution picture, its PNG made only when one is asked for; may be absent.
    std::shared_ptr<OcrPicture const> picture;
    // The screen rectangle the picture covers.
    Rect rect;
};

struct LocateResult {
    // Present exactly when the trace's decision is a hit.
    std::optional<LocatedElement> located;
    LocateTrace trace;
};

// Geometry shared by every tier, computed exactly in integers. Rounding is to nearest with halves
// away from zero; positions saturate to the signed 32-bit range, extents to 0..UINT32_MAX.

// A value rounded elsewhere, brought into the integer's range; not-a-number gives 0.
template<typename Int>
Int saturate_cast(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// A screen rectangle in the pixels of a picture of image_width x image_height that shows `frame`;
// unchanged when any of the four sizes is zero.
Rect screen_to_frame_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height);

// A rectangle in the picture's pixels back on the screen; with any size zero the scale is 1.
Rect frame_to_screen_rect(Rect const& rect, Rect const& frame, std::uint32_t image_width,
                          std::uint32_t image_height);

// Inside means left <= x < left + width and top <= y < top + height, the centre's halves truncated.
bool centre_in_any(Rect const& rect, std::vector<Rect> const& boxes);

} // namespace korivane
