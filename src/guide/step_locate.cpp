/*
 * Turns a model's step into a search for its target on the screen. locate_step_target drops steps
 * without text, builds the request through step_locate_request and hands it to the injected runner
 * or to locate_target. The box helpers stand apart: map_model_box converts the model's coordinates
 * to screen pixels and model_box_trusted checks a model name against a list; their results can
 * reach the search only through the ai_bbox and trust_ai_bbox inputs, which the caller fills.
 */
#include "guide/step_locate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/frame_encoding.h"
#include "desktop/window_primitives.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Boxes covering this much of the picture on both axes say nothing about where the target is.
constexpr double WHOLE_PICTURE_SHARE = 0.85;
constexpr float OCR_MIN_CONFIDENCE = 0.5f;

bool has_target_text(GuidanceStep const& step)
{
    return step.target_text && !unicode::trim(*step.target_text).empty();
}

} // namespace

LocateRequest step_locate_request(StepLocator const& locator, GuidanceStep const& step, StepLocateInput input)
{
    LocateRequest request;
    request.target_window = input.target_window;
    request.avoid = std::move(input.avoid);
    std::string_view const target_text =
        step.target_text ? std::string_view(*step.target_text) : std::string_view {};
    // The hook has to run before the element id and the accessibility budget are chosen below,
    // since both depend on the icons_apply it may set. A window id of 0 counts as no window here.
    if (locator.apply_pack && input.target_window && *input.target_window != 0) {
        // The title as the window system gives it; an unreadable one is empty and matches what an
        // empty title matches.
        auto const title = window_title(locator.ports.windows, *input.target_window);
        locator.apply_pack(request, std::string_view(title), target_text);
    }
    if (step.target_role)
        request.target_role = std::string(target_role_name(*step.target_role));
    request.nearby_text = step.target_nearby_text;
    request.debug_ocr_image_path = std::move(input.debug_ocr_image_path);
    // When icons apply, the model's element id is dropped and the shorter budget of 150 ms
    // replaces 500 ms.
    request.element_id = request.icons_apply ? std::nullopt : step.target_element_id;
    request.a11y_budget_ms = request.icons_apply ? ICON_A11Y_BUDGET_MS : STEP_A11Y_BUDGET_MS;
    request.element_snapshot = std::move(input.element_snapshot);
    // The list is consulted only as a fallback: an id the model gave wins, and a list that is not
    // fresh could name an element that has since gone or moved.
    if (!request.icons_apply && !request.element_id && input.element_list_fresh && request.element_snapshot)
        request.element_id = listed_target_id(*request.element_snapshot, target_text);
    request.ai_bbox = input.ai_bbox;
    // The rectangle of the sent picture goes in only when no window is given.
    if (!input.target_window && input.sent)
        request.frame_rect = input.sent->rect;
    request.ocr_min_confidence = OCR_MIN_CONFIDENCE;
    request.trust_ai_bbox = input.trust_ai_bbox;
    return request;
}

std::optional<std::uint32_t> listed_target_id(std::vector<ScreenElement> const& list,
                                              std::string_view target_text)
{
    std::optional<std::uint32_t> found;
    for (auto const& entry : list) {
        // Each holding the other is the same letters and digits.
        if (!name_matches_target(entry.name, target_text) || !name_matches_target(target_text, entry.name))
            continue;
        // A second match makes the name ambiguous, so two entries called "OK" give no id instead
        // of the first or the last one.
        if (found)
            return std::nullopt;
        found = entry.id;
    }
    return found;
}

std::optional<LocateResult> locate_step_target(StepLocator const& locator, GuidanceStep const& step,
                                               StepLocateInput input)
{
    if (!has_target_text(step))
        return std::nullopt;
    // Copied out before input is moved into step_locate_request on the next line; reading it
    // afterwards would look at a moved-from object.
    auto const sent = input.sent.value_or(SentFrame {});
    auto const request = step_locate_request(locator, step, std::move(input));
    auto result = locator.run ? locator.run(*step.target_text, request, sent)
                              : locate_target(locator.ports, *step.target_text, request, sent, locator.setup);
    if (result.trace.final_decision.kind == FinalDecision::Kind::error) {
        LOG.warn("locate failed for {:?}: {}", *step.target_text, result.trace.final_decision.text);
        return std::nullopt;
    }
    return result;
}

std::optional<Rect> map_model_box(GuidanceStep const& step, std::optional<Rect> const& last_capture_rect)
{
    // Coordinates are relative to the picture, so without the capture's rectangle there is nothing
    // to place them on.
    if (!step.target_bbox || !last_capture_rect)
        return std::nullopt;
    auto const& rect = *last_capture_rect;
    auto const sent = model_frame_size(rect.width, rect.height);
    auto [ymin, xmin, ymax, xmax] = *step.target_bbox;
    bool const finite =
        std::isfinite(ymin) && std::isfinite(xmin) && std::isfinite(ymax) && std::isfinite(xmax);
    // Written as negated comparisons so that equal edges are refused along with reversed ones. The
    // zero checks also protect the divisions by the sent size further down.
    if (!finite || !(ymin < ymax) || !(xmin < xmax) || sent.width == 0 || sent.height == 0)
        return std::nullopt;
    // If even the largest edge is about 1, the box is in fractions: 0.1, 0.2, 0.3, 0.6 becomes
    // 100, 200, 300, 600. The small excess over 1 tolerates rounding, and the clamp below cuts it
    // off again.
    if (std::max({ ymin, xmin, ymax, xmax }) <= 1.001) {
        ymin *= 1000;
        xmin *= 1000;
        ymax *= 1000;
        xmax *= 1000;
    }
    double const sent_w = sent.width;
    double const sent_h = sent.height;
    auto const along = [](double value, double side) { return std::clamp(value / 1000.0 * side, 0.0, side); };
    double const x0 = along(xmin, sent_w);
    double const y0 = along(ymin, sent_h);
    double const w = along(xmax, sent_w) - x0;
    double const h = along(ymax, sent_h) - y0;
    // Edges were clamped to the picture first, so a box wholly outside it, such as xmin 1100 and
    // xmax 1200, collapses to width 0 and is dropped here.
    if (w < 1 || h < 1)
        return std::nullopt;
    // Both axes must be large. On a 1000 by 500 picture a 900 by 450 box is refused, while a 1000
    // by 40 toolbar is kept.
    if (w >= WHOLE_PICTURE_SHARE * sent_w && h >= WHOLE_PICTURE_SHARE * sent_h)
        return std::nullopt;
    // The model may have seen a scaled picture, so sizes are multiplied back and the capture's
    // origin is added. With a 2000 wide capture at x 50 sent 1000 wide, xmin 200 gives 200 * 2 +
    // 50 = 450.
    double const fx = static_cast<double>(rect.width) / sent_w;
    double const fy = static_cast<double>(rect.height) / sent_h;
    // Scaling down can round an extent to 0; the floor of 1 keeps the rectangle from being empty.
    auto const extent = [](double value) {
        return std::max<std::uint32_t>(saturate_cast<std::uint32_t>(std::round(value)), 1);
    };
    return Rect { saturate_cast<std::int32_t>(std::round(x0 * fx + rect.x)),
                  saturate_cast<std::int32_t>(std::round(y0 * fy + rect.y)), extent(w * fx), extent(h * fy) };
}

bool model_box_trusted(std::string_view model, std::string_view distrust_list)
{
    auto const name = to_lower_ascii(model);
    std::size_t start = 0;
    while (start <= distrust_list.size()) {
        auto const comma = distrust_list.find(',', start);
        auto const end = comma == std::string_view::npos ? distrust_list.size() : comma;
        auto const entry = to_lower_ascii(unicode::trim(distrust_list.substr(start, end - start)));
        // An empty entry, as from "gemma,,kimi" or a trailing comma, must be skipped because an
        // empty string is found in any name and would distrust all models. An empty list therefore
        // trusts any model.
        if (!entry.empty() && name.find(entry) != std::string::npos)
            return false;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return true;
}

} // namespace korivane
