#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "gfx/geometry.h"
#include "guide/step_locate.h"
#include "guide/step_response.h"
#include "guide/turn_recording.h"
#include "locator/locate_request.h"
#include "locator/locate_trace.h"
#include "platform/app_handle.h"
#include "platform/windows.h"
#include "tracking/overlay_payload.h"

// Putting one step of the plan on the screen: locate it (unless the caller already did), choose
// what to draw, draw it or tell the panel it is covered, remember it for a redraw, copy the step's
// clipboard value, let the tracker follow the window, and record it for the session export.
// Synchronous: the locate and the export capture block the calling worker.
namespace korivane {

struct FlowContext;

// The hint box: the model's box grown by this factor, at least this side.
inline constexpr float HINT_GROWTH = 1.1f;
inline constexpr float HINT_MIN_SIDE = 60.0f;

struct PresentStepInput {
    std::optional<WindowId> target_window;
    std::optional<std::filesystem::path> debug_ocr_image_path;
    // The step's box already on the screen, and whether this model's boxes may be used.
    std::optional<Rect> ai_bbox;
    bool trust_ai_bbox = true;
    std::vector<Rect> avoid;
    // Where the application lay in the last frame sent to the model.
    std::optional<Rect> last_capture_rect;
    std::optional<SentFrame> sent;
    std::shared_ptr<std::vector<ScreenElement> const> element_snapshot;
    // The element list still shows the window as it is: the target is looked for in it first.
    bool element_list_fresh = false;
    // A locate the caller already ran; no locate runs then.
    std::optional<LocateResult> given_result;
    // False: the caller located already and `given_result` holds what it found, if anything (a
    // locate that ended in an error gives none and must not run a second time).
    bool locate = true;
    // Two or more are drawn as they are; fewer count as none.
    std::vector<Rect> given_candidates;
    // The recorded step of the plan's own turn that this presentation goes into. Without it, or once
    // the record no longer holds that step, no export screenshot is taken and nothing is recorded.
    std::optional<RecordedStepRef> export_step;
    std::optional<ExportFrame> export_frame;
    // Asked last, just before anything is drawn: false when the step is no longer the one on show,
    // and then nothing is drawn, tracked, copied or recorded. Absent: the step is always presented.
    std::function<bool()> still_shown;
};

struct PresentedStep {
    // The trace of the locate that ran or was handed in; none when no locate ran (no usable target
    // text, or the locator failed).
    std::optional<LocateTrace> trace;
    // As ordered; a single box is returned but never drawn.
    std::vector<Rect> candidates;
    std::optional<LocatedElement> located;
    bool hint_shown = false;
    // The box drawn and tracked: the located box, the first candidate or the hint box.
    std::optional<Rect> bbox;
    OverlayKind kind = OverlayKind::none;
    // False when `still_shown` said the step had gone before it could be drawn.
    bool presented = true;
};

PresentedStep present_step(FlowContext& flow, StepLocator const& locator, GuidanceStep const& step,
                           PresentStepInput input);

// The reply's fields that presenting decided: located, the trace, the model's box, the hint and the
// candidates.
void fill_presented_reply(StepResponse& reply, PresentedStep shown, std::optional<Rect> ai_bbox);

// The model's box grown around its centre and pulled inside the application's rectangle.
Rect hint_box(Rect const& model_box, Rect const& app_rect);

// A clipboard value that names a key combination ("Ctrl+Shift+T"): two or more parts around "+",
// one of them a modifier name.
bool looks_like_shortcut(std::string_view value);

// Copies the step's clipboard value on the main thread (the clipboard belongs to it), unless it is
// blank or looks like a shortcut; the outcome is logged there.
void write_step_clipboard(AppHandle& app, std::optional<std::string> const& value);

} // namespace korivane
