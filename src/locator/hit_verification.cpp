/*
 * Judges whether a located hit can be relied on, and finds targets itself by a second, enlarged
 * text read around the model's box or by matching icon templates. Both finders work in frame
 * pixels and convert to screen pixels last, whereas verify_hit_freshness takes a hit already in
 * screen pixels. template_tier passes its matches through keep_template_candidate, a contrast test
 * and choose_template_candidate, in that order. No state is kept between calls, and a freshness
 * check that cannot be made does not condemn the hit.
 */
#include "locator/hit_verification.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "gfx/crop.h"
#include "gfx/grey.h"
#include "gfx/resample.h"
#include "locator/ocr_match.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::ocr" };

// The region tier's crop is enlarged this many times before it is read.
constexpr std::uint32_t REGION_ENLARGEMENT = 3;

struct FloatPoint {
    double x = 0;
    double y = 0;
};

FloatPoint float_centre(Rect const& r)
{
    return { r.x + r.width / 2.0, r.y + r.height / 2.0 };
}

double distance(FloatPoint a, FloatPoint b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Multiplied as doubles, since the square of a large 32-bit side would wrap.
double diagonal(std::uint32_t width, std::uint32_t height)
{
    return std::sqrt(double(width) * width + double(height) * height);
}

std::int64_t elapsed_ms_since(Clock const& clock, std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
}

} // namespace

// Looks for a line that contains the nearby text and whose centre lies within a quarter of the
// image diagonal of the candidate's centre: 500 pixels in a 1600 by 1200 image. Case is ignored
// for ASCII letters only.
bool check_near_anchor(Rect const& candidate, std::string_view nearby_text, std::string_view target_text,
                       std::span<OcrItem const> items, std::uint32_t image_width, std::uint32_t image_height)
{
    auto const nearby = to_lower_ascii(unicode::trim(nearby_text));
    // A single character would occur in too many lines to prove anything.
    if (unicode::char_count(nearby) < 2)
        return false;
    auto const target = to_lower_ascii(unicode::trim(target_text));
    auto const c = centre_of(candidate);
    FloatPoint const centre { double(c.x), double(c.y) };
    double const reach = 0.25 * diagonal(image_width, image_height);
    for (auto const& item : items) {
        auto const text = to_lower_ascii(item.text);
        if (text.find(nearby) == std::string::npos)
            continue;
        // A space replaces the target so that the text on either side cannot join into a false
        // match. With target "save", the line "save report" counts for nearby "report" but not for
        // nearby "save". An empty target rules the line out.
        if (contains(item.box, c)) {
            // The line that holds the hit must name the nearby text apart from the target itself.
            if (target.empty() || replace_every(text, target, " ").find(nearby) == std::string::npos)
                continue;
        }
        if (distance(centre, float_centre(item.box)) <= reach)
            return true;
    }
    return false;
}

// Containing the other's centre is not enough, as a box over most of the image would do that by
// size alone. In a 1000 by 500 image the box may be at most 900 by 300; a zero dimension waives
// both limits.
bool box_fits_reference(Rect const& box, Rect const& other, std::uint32_t width, std::uint32_t height)
{
    if (!contains(box, centre_of(other)))
        return false;
    if (width == 0 || height == 0)
        return true;
    return box.width <= 0.9 * width && box.height <= 0.6 * height;
}

// A pixel has changed when red, green or blue differs by more than 48; alpha is ignored. The
// frames must be equal in size and not empty, or the reads and the division go wrong, so
// compare_with_screen checks that first.
double changed_fraction(RgbaFrame const& before, RgbaFrame const& after)
{
    std::uint64_t changed = 0;
    for (std::uint32_t y = 0; y < before.height; ++y)
        for (std::uint32_t x = 0; x < before.width; ++x) {
            auto const a = before.at(x, y);
            auto const b = after.at(x, y);
            if (std::abs(a.r - b.r) > 48 || std::abs(a.g - b.g) > 48 || std::abs(a.b - b.b) > 48)
                ++changed;
        }
    return double(changed) / (double(before.width) * before.height);
}

namespace {

// The freshness verdict, or the reason it could not be reached.
struct FreshnessVerdict {
    // When set, fraction keeps its 0 and says nothing about the screen.
    std::optional<std::string> reason;
    double fraction = 0;
};

FreshnessVerdict compare_with_screen(LocatorPorts const& ports, OcrFrame const& frame, Rect const& hit)
{
    auto const& f = frame.rect;
    // The crop below subtracts origins without scaling, which holds only when one frame pixel is
    // one screen pixel.
    if (frame.width != f.width || frame.height != f.height)
        return { "frame not at screen scale" };
    auto const frame_edges = edges_of(f);
    auto const hit_edges = edges_of(hit);
    // Only the part of the hit inside the frame can be compared. With a frame starting at x 100, a
    // hit from 90 to 120 is cut to 100 to 120, and its crop starts at 0.
    Edges const clipped { std::max(frame_edges.left, hit_edges.left),
                          std::max(frame_edges.top, hit_edges.top),
                          std::min(hit_edges.right, frame_edges.right),
                          std::min(hit_edges.bottom, frame_edges.bottom) };
    if (clipped.left >= clipped.right || clipped.top >= clipped.bottom)
        return { "hit outside the frame" };
    auto const spot = rect_from_edges(clipped);
    // Our own windows are left out of the capture, because an overlay now lying over the hit would
    // count as a change.
    auto const own = own_window_rects(ports.windows);
    auto fresh = capture_excluding_own_windows(ports.displays, ports.grabber, ports.overlay, spot, own);
    if (!fresh || !*fresh)
        return { "could not capture without our overlays" };
    if (!frame.picture)
        return { "frame unreadable" };
    auto const then = crop(*frame.picture, static_cast<std::uint32_t>(clipped.left - f.x),
                           static_cast<std::uint32_t>(clipped.top - f.y), spot.width, spot.height);
    auto const& now = **fresh;
    if (then.width != now.width || then.height != now.height || then.width == 0 || then.height == 0)
        return { "sizes differ" };
    return { std::nullopt, changed_fraction(then, now) };
}

} // namespace

// True means gone, which takes a completed comparison with at least half the pixels changed. A
// comparison that could not be made returns false and leaves its reason in the trace.
bool verify_hit_freshness(LocatorPorts const& ports, OcrTrace& trace, OcrFrame const& frame, Rect const& hit,
                          std::string_view target_text)
{
    auto const start = ports.clock.steady_now();
    auto const verdict = compare_with_screen(ports, frame, hit);
    bool gone = false;
    std::string text;
    if (verdict.reason) {
        text = fmt::format("not checked: {}", *verdict.reason);
    } else if (verdict.fraction >= 0.5) {
        text = fmt::format("changed {:.0f}%: gone", verdict.fraction * 100);
        gone = true;
    } else {
        text = fmt::format("unchanged {:.0f}%", verdict.fraction * 100);
    }
    LOG.info("[fresh] OCR hit {:?} at ({},{} {}x{}) since capture: {} ({} ms)", target_text, hit.x, hit.y,
             hit.width, hit.height, text, elapsed_ms_since(ports.clock, start));
    trace.freshness = std::move(text);
    return gone;
}

// Reaches half the box plus a margin each way from the box's centre, then clips to the image. A
// box of 80 by 40 at (500, 300) has centre (540, 320) and reaches 140 and 90, giving x 400 to 680
// and y 230 to 410. The capped halves hold the window to 700 by 500 however large the box, and a
// box well outside the image gives none.
std::optional<Rect> region_window(Rect const& model_box, std::uint32_t image_width,
                                  std::uint32_t image_height)
{
    std::int64_t const w = model_box.width;
    std::int64_t const h = model_box.height;
    std::int64_t const cx = model_box.x + w / 2;
    std::int64_t const cy = model_box.y + h / 2;
    std::int64_t const px = std::min<std::int64_t>(w / 2, 250) + 100;
    std::int64_t const py = std::min<std::int64_t>(h / 2, 180) + 70;
    std::int64_t const x0 = std::max<std::int64_t>(cx - px, 0);
    std::int64_t const y0 = std::max<std::int64_t>(cy - py, 0);
    std::int64_t const x1 = std::min<std::int64_t>(cx + px, image_width);
    std::int64_t const y1 = std::min<std::int64_t>(cy + py, image_height);
    if (x0 >= x1 || y0 >= y1)
        return std::nullopt;
    return rect_from_edges({ x0, y0, x1, y1 });
}

std::optional<LocatedElement> ocr_region_tier(OcrEngine& engine, OcrFrame const& frame,
                                              RegionOcrQuery const& query)
{
    if (!query.model_box || !frame.picture)
        return std::nullopt;
    auto const& picture = *frame.picture;
    auto const window = region_window(*query.model_box, frame.width, frame.height);
    if (!window)
        return std::nullopt;
    auto const cut = crop(picture, static_cast<std::uint32_t>(window->x),
                          static_cast<std::uint32_t>(window->y), window->width, window->height);
    if (cut.width == 0 || cut.height == 0)
        return std::nullopt;
    // The recogniser reads the enlarged pixels directly: a PNG of them would hold the same pixels.
    auto const enlarged = resize(cut, cut.width * REGION_ENLARGEMENT, cut.height * REGION_ENLARGEMENT,
                                 ResampleFilter::lanczos3);
    auto const read = ocr_recognize_frame(engine, enlarged, query.target_text);
    if (!read)
        return std::nullopt;
    OcrMatchRequest match_request;
    match_request.role = query.role;
    match_request.nearby_text = query.nearby_text;
    // The items' boxes are in enlarged pixels, so the matcher needs the enlarged size too.
    match_request.image_width = enlarged.width;
    match_request.image_height = enlarged.height;
    match_request.min_confidence = 0.5f;
    auto const match = ocr_match_target(query.target_text, read->items, match_request);
    if (!match.hit)
        return std::nullopt;

    auto const& f = frame.rect;
    double sx = 1.0;
    double sy = 1.0;
    // A zero size on either side leaves the scale at 1 and avoids a division by zero.
    if (frame.width != 0 && frame.height != 0 && f.width != 0 && f.height != 0) {
        sx = double(f.width) / frame.width;
        sy = double(f.height) / frame.height;
    }
    auto const& box = match.hit->box;
    double const k = REGION_ENLARGEMENT;
    // Undoes the enlargement, then adds the window offset, applies the frame scale and adds the
    // frame origin. An x of 300 in a window at 400 is frame pixel 100 + 400 = 500; at scale 1.5
    // with the frame at 1920 it becomes 750 + 1920 = 2670. Sizes take no offsets.
    Rect const bbox { saturate_cast<std::int32_t>(f.x + std::round((box.x / k + window->x) * sx)),
                      saturate_cast<std::int32_t>(f.y + std::round((box.y / k + window->y) * sy)),
                      saturate_cast<std::uint32_t>(std::round(box.width / k * sx)),
                      saturate_cast<std::uint32_t>(std::round(box.height / k * sy)) };
    return LocatedElement { bbox, match.hit->text, "OcrRegion", match.hit->weight };
}

namespace {

// A monitor scale of 1.5 with a prior of 2 gives 0.75. A prior that is not finite and positive
// counts as 1, and the lower clamp keeps the result off zero, since keep_template_candidate
// divides by it.
float expected_template_scale(Displays& displays, Rect const& frame_rect, float scale_prior)
{
    float const prior = std::isfinite(scale_prior) && scale_prior > 0 ? scale_prior : 1.0f;
    return std::clamp(monitor_scale_at(displays, frame_rect) / prior, 0.25f, 4.0f);
}

FloatPoint hit_centre(TemplateHit const& hit)
{
    return { hit.x + hit.width / 2.0, hit.y + hit.height / 2.0 };
}

// Tests the hit's centre as a fraction of the image, edges included. Without a region or an image
// size nothing is ruled out.
bool in_hint_region(TemplateHit const& hit, std::optional<NormalisedBox> const& region, std::uint32_t width,
                    std::uint32_t height)
{
    if (!region || width == 0 || height == 0)
        return true;
    auto const c = hit_centre(hit);
    double const fx = c.x / width;
    double const fy = c.y / height;
    return fx >= region->left && fx <= region->right && fy >= region->top && fy <= region->bottom;
}

} // namespace

// The less a hit's place and scale agree with expectation, the higher the score it needs. At a
// fitting scale inside the region 0.9 is enough, or 0.85 near a trusted model box; outside the
// region it takes 0.95. At another scale it needs both the region and 0.95. With 1.5 expected, a
// hit at 1.2 has ratio 0.8 and fits.
bool keep_template_candidate(TemplateHit const& hit, float expected_scale, TemplateQuery const& query,
                             std::uint32_t image_width, std::uint32_t image_height)
{
    // The allowed distance grows with the hit: 48 pixels for a 32 by 32 icon.
    bool const near =
        query.trust_ai_bbox && query.model_box &&
        distance(hit_centre(hit), float_centre(*query.model_box)) <= 1.5 * std::max(hit.width, hit.height);
    bool const in_region = in_hint_region(hit, query.hint_region, image_width, image_height);
    float const ratio = hit.scale / expected_scale;
    if (ratio >= 0.75f && ratio <= 1.34f) {
        if (in_region)
            return hit.score >= 0.9f || (hit.score >= 0.85f && near);
        return hit.score >= 0.95f;
    }
    return in_region && hit.score >= 0.95f;
}

// Narrows by hint region, then by score, then orders by distance to the model's box or, without
// one, by score. Each step is skipped once a single candidate is left.
std::optional<TemplateCandidate> choose_template_candidate(std::vector<TemplateCandidate> kept,
                                                           TemplateQuery const& query,
                                                           std::uint32_t image_width,
                                                           std::uint32_t image_height)
{
    if (kept.size() >= 2 && query.hint_region) {
        auto const& r = *query.hint_region;
        std::vector<NamedTemplateHit> named;
        for (auto const& c : kept)
            named.push_back({ c.name, c.hit });
        auto const inside = hits_in_region(named, r.left * image_width, r.right * image_width,
                                           r.top * image_height, r.bottom * image_height);
        // The region is only a preference here: if it holds none, all candidates stay.
        if (!inside.empty()) {
            kept.clear();
            for (auto const& n : inside)
                kept.push_back({ n.name, n.hit });
        }
    }
    if (kept.size() >= 2) {
        float best = kept.front().hit.score;
        for (auto const& c : kept)
            best = std::max(best, c.hit.score);
        // Scores within 0.05 of the best compete as equals: with a best of 0.97, 0.93 stays and
        // 0.91 goes. Position can then outweigh a small lead in score.
        std::erase_if(kept, [&](TemplateCandidate const& c) { return c.hit.score < best - 0.05f; });
    }
    if (kept.size() >= 2) {
        if (query.model_box) {
            auto const target = float_centre(*query.model_box);
            auto const squared = [&](TemplateCandidate const& c) {
                auto const p = hit_centre(c.hit);
                return (p.x - target.x) * (p.x - target.x) + (p.y - target.y) * (p.y - target.y);
            };
            // Squared distance gives the same order as distance, and the stable sort leaves ties
            // in the order found.
            std::ranges::stable_sort(kept, {}, squared);
        } else {
            std::ranges::stable_sort(kept, std::greater {},
                                     [](TemplateCandidate const& c) { return c.hit.score; });
        }
    }
    if (kept.empty())
        return std::nullopt;
    return std::move(kept.front());
}

TemplateTierOutcome template_tier(Displays& displays, OcrFrame const& frame, TemplateQuery const& query)
{
    if (query.templates.empty())
        return {};
    TemplateTrace trace;
    float const scale = expected_template_scale(displays, frame.rect, query.scale_prior);
    trace.scale_prior = scale;
    if (!frame.picture)
        return { std::nullopt, trace };
    auto const grey = to_grey(*frame.picture);
    auto const edges = edge_map(grey);
    auto const decoded = decode_icon_templates(query.templates);
    trace.templates_tried = decoded.size();

    std::vector<TemplateCandidate> found;
    float best_score = -1.0f;
    for (auto const& templ : decoded) {
        for (auto const& hit : template_match(edges, templ.image, -1.0f, scale, edge_map)) {
            // Taken before any filtering, so the trace shows how close a run without a result
            // came. Equal scores keep the earlier hit.
            if (hit.score > best_score) {
                best_score = hit.score;
                trace.best_icon = templ.name;
                trace.best_score = hit.score;
                trace.best_scale = hit.scale;
                trace.best_pos =
                    TemplatePosition { static_cast<std::int32_t>(hit.x), static_cast<std::int32_t>(hit.y) };
            }
            found.push_back({ templ.name, hit });
        }
    }

    std::vector<TemplateCandidate> kept;
    for (auto& candidate : found) {
        if (!keep_template_candidate(candidate.hit, scale, query, frame.width, frame.height))
            continue;
        // A candidate carries only its template's name, but the contrast test needs the image.
        // That test reads the grey picture, not the edge map used for matching.
        auto const source = std::ranges::find(decoded, candidate.name, &DecodedTemplate::name);
        auto const& h = candidate.hit;
        if (source != decoded.end() &&
            !edge_contrast_ok(grey, static_cast<std::int32_t>(h.x), static_cast<std::int32_t>(h.y), h.width,
                              h.height, source->image))
            continue;
        kept.push_back(std::move(candidate));
    }
    auto const chosen = choose_template_candidate(std::move(kept), query, frame.width, frame.height);
    if (!chosen)
        return { std::nullopt, trace };
    trace.accepted = true;
    auto const& h = chosen->hit;
    auto const bbox = frame_to_screen_rect(
        Rect { static_cast<std::int32_t>(h.x), static_cast<std::int32_t>(h.y), h.width, h.height },
        frame.rect, frame.width, frame.height);
    return { LocatedElement { bbox, chosen->name, "Template", h.score }, trace };
}

} // namespace korivane
