#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ai/types.h"
#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "locator/icon_template.h"
#include "locator/locate_request.h"
#include "locator/locate_trace.h"
#include "locator/locator_ports.h"
#include "locator/ocr_recognize.h"

// The checks and late tiers with which the OCR tier completes its answer: the nearby-text anchor,
// the rule that lets an OCR hit take the box of the control under it, the fresh look at the spot,
// region OCR around the model's box, and the pack's icon templates. Every failure inside them is a
// negative answer; none of them ends a locate by itself.
namespace korivane {

// The picture the OCR tier works on: its pixels (absent when they could not be read), the screen
// rectangle it covers and its pixel size, which may differ from the rectangle's when it was shrunk.
struct OcrFrame {
    std::optional<RgbaFrame> picture;
    Rect rect;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Whether an OCR item holding the nearby text lies within a quarter of the picture's diagonal of
// the candidate's centre (picture pixels). An item that holds the candidate itself counts only when
// it still holds the nearby text with the target taken out.
bool check_near_anchor(Rect const& candidate, std::string_view nearby_text, std::string_view target_text,
                       std::span<OcrItem const> items, std::uint32_t image_width, std::uint32_t image_height);

// Whether `box` holds the centre of `other` and, when a reference size is given (both non-zero), is
// no wider than 0.9 and no taller than 0.6 of it: an OCR hit takes the box of the control under it
// only when that control is not a near-full-window container.
bool box_fits_reference(Rect const& box, Rect const& other, std::uint32_t width, std::uint32_t height);

// Compares the hit's spot in the frame with the live screen; true when half or more of its pixels
// changed (the target is gone). Writes the verdict into the trace's freshness; a spot that could not
// be compared is never gone.
bool verify_hit_freshness(LocatorPorts const& ports, OcrTrace& trace, OcrFrame const& frame, Rect const& hit,
                          std::string_view target_text);

// The freshness verdict of two equally sized pictures: the fraction of pixels whose red, green or
// blue level differs by more than 48.
double changed_fraction(RgbaFrame const& before, RgbaFrame const& after);

// What the region OCR tier needs of the request.
struct RegionOcrQuery {
    std::string_view target_text;
    // The model's box in picture pixels.
    std::optional<Rect> model_box;
    std::optional<std::string> role;
    std::optional<std::string> nearby_text;
};

// Reads an enlarged crop around the model's box when whole-frame OCR found nothing; the hit comes
// back in screen pixels with the role "OcrRegion". None without a model box or a match.
std::optional<LocatedElement> ocr_region_tier(OcrEngine& engine, OcrFrame const& frame,
                                              RegionOcrQuery const& query);

// The crop window of the region tier in picture pixels; none when it is empty.
std::optional<Rect> region_window(Rect const& model_box, std::uint32_t image_width,
                                  std::uint32_t image_height);

// What the template tier needs of the request.
struct TemplateQuery {
    std::span<IconTemplate const> templates;
    std::optional<NormalisedBox> hint_region;
    // The model's box in picture pixels.
    std::optional<Rect> model_box;
    float scale_prior = 1.0f;
    bool trust_ai_bbox = true;
};

struct TemplateTierOutcome {
    // In screen pixels, role "Template".
    std::optional<LocatedElement> located;
    // None when there were no templates.
    std::optional<TemplateTrace> trace;
};

// Looks for the pack's icons in the frame and keeps the best plausible match.
TemplateTierOutcome template_tier(Displays& displays, OcrFrame const& frame, TemplateQuery const& query);

// One match found by the template tier, with its template's name, in picture pixels.
struct TemplateCandidate {
    std::string name;
    TemplateHit hit;
};

// The keep rule of a template match before the contrast check: a score high enough for how far its
// scale lies from the expected one, whether it lies in the hint region, and whether it is near a
// trusted model box.
bool keep_template_candidate(TemplateHit const& hit, float expected_scale, TemplateQuery const& query,
                             std::uint32_t image_width, std::uint32_t image_height);

// The match the tier takes among those kept: in the hint region when some are, within 0.05 of the
// best score, then the nearest to the model box (or the best scoring). None for an empty list.
std::optional<TemplateCandidate> choose_template_candidate(std::vector<TemplateCandidate> kept,
                                                           TemplateQuery const& query,
                                                           std::uint32_t image_width,
                                                           std::uint32_t image_height);

} // namespace korivane
