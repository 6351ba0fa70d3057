/*
 * Presents one guidance step in a single blocking pass: find the target, choose what to draw, draw
 * it, then pass the outcome to the clipboard, the tracker and the export record. The choice falls
 * in order on several candidates, the located box, a hint grown from the model's box, or the
 * caption alone. The outcome gathers in one PresentedStep, which drawing and tracking read and
 * fill_presented_reply unpacks into the reply. The step can go stale during the locate, so the
 * caller's check comes before anything is drawn.
 */
#include "guide/present_step.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "capture/keep_set.h"
#include "capture/own_windows.h"
#include "guide/flow_context.h"
#include "locator/candidates.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Compared with whole, lower-cased parts, so a name added here must be lower case. The size must
// match the list: an unfilled slot would be an empty view and match the empty parts of text such
// as "C++".
constexpr std::array<std::string_view, 10> MODIFIER_NAMES { "alt",   "win",   "cmd",   "ctrl",    "meta",
                                                            "shift", "super", "hyper", "control", "fn" };

// A float side truncated to an integer, saturating; not a number gives 0.
std::int64_t truncated_side(float value)
{
    // Both comparisons below are false for a NaN, which would then reach a cast that is undefined
    // for it.
    if (std::isnan(value))
        return 0;
    // As a float the largest int32 rounds up to 2147483648; the next float below is 2147483520, so
    // what gets past this line fits.
    if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= 0)
        return 0;
    return static_cast<std::int64_t>(value);
}

bool strictly_overlaps(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    // Boxes that only share an edge do not overlap: if one ends at 100 and the other starts there,
    // 100 < 100 is false.
    return ea.left < eb.right && eb.left < ea.right && ea.top < eb.bottom && eb.top < ea.bottom;
}

bool hint_applies(GuidanceStep const& step, std::optional<LocateTrace> const& trace, bool located,
                  PresentStepInput const& input)
{
    bool const gone = trace && trace->final_decision.kind == FinalDecision::Kind::gone;
    return !gone && input.trust_ai_bbox && !located && step.target_text &&
           !unicode::trim(*step.target_text).empty() && input.ai_bbox && input.last_capture_rect;
}

void draw(FlowContext& flow, PresentedStep const& shown, std::optional<std::string> const& caption,
          std::optional<Rect> const& ai_bbox, bool visible)
{
    auto& overlay = flow.tracking.overlay;
    // Both failures are logged and dropped, so present_step still goes on to the clipboard, the
    // tracker and the export record.
    auto const emit = [&](OverlayKind kind, std::optional<Rect> box, std::optional<std::string> text,
                          std::optional<Rect> model_box, std::vector<Rect> candidates) {
        auto update = overlay.make_update(kind, box, std::move(text), model_box, std::move(candidates));
        if (!update) {
            LOG.warn("overlay make_update failed: {}", update.error().render());
            return;
        }
        if (auto emitted = overlay.emit_update(std::move(*update)); !emitted)
            LOG.warn("overlay emit failed: {}", emitted.error().render());
    };
    if (visible) {
        emit(shown.kind, shown.bbox, caption, ai_bbox,
             shown.kind == OverlayKind::candidates ? shown.candidates : std::vector<Rect> {});
        return;
    }
    emit(OverlayKind::none, std::nullopt, std::nullopt, std::nullopt, {});
    flow.app.emit_all("pointer_occluded", "null");
}

} // namespace

Rect hint_box(Rect const& model_box, Rect const& app_rect)
{
    // A width of 100 becomes 110; a width of 40 would become 44, which is under the minimum side,
    // so it becomes 60.
    std::int64_t const w = truncated_side(static_cast<float>(model_box.width) * HINT_GROWTH < HINT_MIN_SIDE
                                              ? HINT_MIN_SIDE
                                              : static_cast<float>(model_box.width) * HINT_GROWTH);
    std::int64_t const h = truncated_side(static_cast<float>(model_box.height) * HINT_GROWTH < HINT_MIN_SIDE
                                              ? HINT_MIN_SIDE
                                              : static_cast<float>(model_box.height) * HINT_GROWTH);
    // Keeps the centre: x = 100 with width 40 is centred on 120, so a grown width of 60 starts at
    // 90.
    std::int64_t x = model_box.x + static_cast<std::int64_t>(model_box.width) / 2 - w / 2;
    std::int64_t y = model_box.y + static_cast<std::int64_t>(model_box.height) / 2 - h / 2;
    auto const app = edges_of(app_rect);
    // Past the left or top edge the box is shifted with its size kept; near the right or bottom it
    // is cut. With an application from 0 to 800, x = 790 leaves a width of 10. Stopping at right -
    // 1 keeps at least one pixel, so the casts to unsigned cannot wrap.
    x = std::min(std::max(x, app.left), app.right - 1);
    y = std::min(std::max(y, app.top), app.bottom - 1);
    auto const width = std::max<std::int64_t>(std::min(w, app.right - x), 1);
    auto const height = std::max<std::int64_t>(std::min(h, app.bottom - y), 1);
    return Rect { static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                  static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
}

void fill_presented_reply(StepResponse& reply, PresentedStep shown, std::optional<Rect> ai_bbox)
{
    reply.located = std::move(shown.located);
    reply.locate_trace = std::move(shown.trace);
    reply.ai_bbox = ai_bbox;
    reply.hint_shown = shown.hint_shown;
    reply.candidates = std::move(shown.candidates);
}

bool looks_like_shortcut(std::string_view value)
{
    auto const trimmed = unicode::trim(value);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto const plus = trimmed.find('+', start);
        parts.push_back(
            trimmed.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // Text without a plus is a single part, so the word "shift" alone is still copied.
    if (parts.size() < 2)
        return false;
    return std::any_of(parts.begin(), parts.end(), [](std::string_view part) {
        auto const lower = to_lower_ascii(part);
        return std::find(MODIFIER_NAMES.begin(), MODIFIER_NAMES.end(), lower) != MODIFIER_NAMES.end();
    });
}

void write_step_clipboard(AppHandle& app, std::optional<std::string> const& value)
{
    // A step without anything to paste must not wipe what the user copied themselves.
    if (!value || unicode::trim(*value).empty())
        return;
    if (looks_like_shortcut(*value)) {
        LOG.info("clipboard: skipped shortcut-like value '{}'", *value);
        return;
    }
    // The lambda owns a copy of the text because the caller's step may be gone when the main
    // thread runs it; app is held by reference and has to outlive that run.
    app.run_on_main([&app, text = *value] {
        if (auto written = app.set_clipboard_text(text); written)
            LOG.info("clipboard: wrote {} chars", text.size());
        else
            LOG.warn("clipboard write failed: {}", written.error().render());
    });
}

PresentedStep present_step(FlowContext& flow, StepLocator const& locator, GuidanceStep const& step,
                           PresentStepInput input)
{
    // A step whose turn is not (or no longer) recorded gets no screenshot: none is taken.
    if (input.export_step && !has_recorded_step(flow.export_record, *input.export_step))
        input.export_step.reset();
    // Settled before this step's box is drawn; a frame handed in by the caller is preferred to a
    // new capture.
    std::optional<ExportFrame> export_frame;
    if (input.export_step)
        export_frame = input.export_frame ? std::move(input.export_frame)
                                          : capture_export_frame(flow, input.last_capture_rect);

    // A result handed in wins even when locate is true.
    std::optional<LocateResult> result = std::move(input.given_result);
    if (!result && input.locate)
        result = locate_step_target(
            locator, step,
            StepLocateInput { input.target_window, std::move(input.debug_ocr_image_path), input.ai_bbox,
                              input.trust_ai_bbox, std::move(input.avoid), input.element_snapshot, input.sent,
                              input.element_list_fresh });

    PresentedStep shown;
    if (result) {
        shown.trace = std::move(result->trace);
        shown.located = std::move(result->located);
    }
    auto const located_box = shown.located ? std::optional(shown.located->bbox) : std::nullopt;

    if (input.given_candidates.size() >= 2) {
        shown.candidates = std::move(input.given_candidates);
    } else {
        bool const pick = shown.trace && shown.trace->final_decision.kind == FinalDecision::Kind::hit_ocr;
        std::optional<std::vector<Rect>> ambiguous;
        if (shown.trace && shown.trace->ambiguity_set)
            ambiguous = shown.trace->ambiguity_set->boxes;
        shown.candidates = order_candidates(located_box, pick, ambiguous);
    }
    // Asked after the locate, which may have taken a while. The early return still carries the
    // trace, the located element and the candidates, but kind stays none and bbox empty.
    if (input.still_shown && !input.still_shown()) {
        shown.presented = false;
        return shown;
    }
    // Several candidates outrank a located box, which then only supplies bbox. A single candidate
    // falls through to the branches below.
    if (shown.candidates.size() >= 2) {
        shown.kind = OverlayKind::candidates;
        shown.bbox = located_box ? located_box : std::optional(shown.candidates.front());
    } else if (located_box) {
        shown.kind = OverlayKind::box;
        shown.bbox = located_box;
    } else if (hint_applies(step, shown.trace, false, input)) {
        auto const inflated = hint_box(*input.ai_bbox, *input.last_capture_rect);
        LOG.info("hint fallback: ai_bbox=Some({}), inflated to ({}, {}, {}, {})", *input.ai_bbox, inflated.x,
                 inflated.y, inflated.width, inflated.height);
        shown.kind = OverlayKind::hint;
        shown.hint_shown = true;
        shown.bbox = inflated;
        auto const own = own_window_rects(*flow.platform.windows);
        // Tests the model's own box, not the grown one, so a hint that reaches one of these
        // windows only by its added margin raises no event.
        if (std::any_of(own.begin(), own.end(),
                        [&](Rect const& r) { return strictly_overlaps(*input.ai_bbox, r); }))
            flow.app.emit_all("pointer_behind_panel", "null");
    }

    std::optional<std::string> const caption = step.instruction;
    // With no box, or no window to test it against, the step counts as visible, so draw still
    // sends the caption.
    bool const visible =
        shown.bbox && input.target_window
            ? is_rect_visible_in_window(*flow.platform.windows, *shown.bbox, input.target_window)
            : true;

    // Remembered even when the box is covered. Candidates are stored as a plain box, since only
    // one box is kept here and not the list. With nothing to show and no model box, the previous
    // entry stays.
    if (shown.kind != OverlayKind::none || input.ai_bbox) {
        auto slot = flow.last_overlay.lock();
        *slot = LastOverlay { input.target_window, caption, shown.bbox, input.ai_bbox,
                              shown.kind == OverlayKind::candidates ? OverlayKind::box : shown.kind };
    }
    draw(flow, shown, caption, input.ai_bbox, visible);
    write_step_clipboard(flow.app, step.clipboard);

    if (shown.bbox)
        flow.tracking.tracker.track_pointer_box(
            *shown.bbox, shown.kind, caption, input.target_window, visible,
            shown.kind == OverlayKind::candidates ? shown.candidates : std::vector<Rect> {});
    else
        flow.tracking.tracker.track_window_overlay(caption, input.target_window, visible);

    // The mark points into shown.trace, so shown must stay alive and unmoved until this call
    // returns.
    if (input.export_step && export_frame)
        record_step_frame(flow.export_record, *flow.platform.displays, *input.export_step,
                          std::move(*export_frame),
                          PresentedMark { shown.bbox, shown.kind, shown.hint_shown,
                                          shown.trace ? &*shown.trace : nullptr, input.last_capture_rect });
    return shown;
}

} // namespace korivane
