#include "tracking/overlay_reach.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/unicode.h"

namespace korivane {
namespace {

// The caption's box at its largest: three lines of 22 layout pixels with 12 above and below, and the
// widest line the page allows (0.78 of the monitor, at most 1,000 layout pixels) with 22 each side.
constexpr double CAPTION_LINES = 3;
constexpr double CAPTION_LINE_HEIGHT = 22;
constexpr double CAPTION_PADDING_Y = 12;
constexpr double CAPTION_PADDING_X = 22;
constexpr double CAPTION_MARGIN = 12;
constexpr double CAPTION_WIDTH_SHARE = 0.78;
constexpr double CAPTION_MAX_WIDTH = 1000;
// Beyond a pointer's target: padding (at most 20), the ripple's base (8), 0.7 of the padding added
// to the shorter side (at most 28 more), and the widest stroke with its glow (60), in layout pixels.
constexpr double POINTER_REACH = 116;
constexpr double POINTER_GROWTH = 0.7;
// Candidate boxes are grown by 8 physical pixels; their badge, stroke and glow add up to 21 layout
// pixels.
constexpr double CANDIDATE_GROWTH = 8;
constexpr double CANDIDATE_REACH = 21;
// The diagnostics box's glow (14) and its "AI" plate above it (21 high, about 30 wide).
constexpr double AI_BOX_REACH = 32;
constexpr double FLASH_GLOW = 24;
// What the page keeps the caption clear of around a target.
constexpr double AVOID_REACH = 24;
constexpr double AVOID_GROWTH = 0.7;
// Anti-aliasing reaches half a pixel past every shape.
constexpr double EDGE = 2;

Rect grown(Rect const& r, double by)
{
    auto const e = edges_of(r);
    auto const amount = static_cast<std::int64_t>(std::ceil(by));
    return rect_from_edges({ e.left - amount, e.top - amount, e.right + amount, e.bottom + amount });
}

Rect rect_of(double left, double top, double right, double bottom)
{
    return rect_from_edges(
        { static_cast<std::int64_t>(std::floor(left)), static_cast<std::int64_t>(std::floor(top)),
          static_cast<std::int64_t>(std::ceil(right)), static_cast<std::int64_t>(std::ceil(bottom)) });
}

double shorter_side(Rect const& r)
{
    return static_cast<double>(std::min(r.width, r.height));
}

// The boxes the page keeps the caption clear of, grown as the page grows them.
std::vector<Rect> caption_avoids(OverlayUpdate const& update, double scale)
{
    std::vector<Rect> boxes;
    if (update.kind == OverlayKind::candidates)
        boxes = update.candidates;
    else if ((update.kind == OverlayKind::box || update.kind == OverlayKind::hint) && update.bbox)
        boxes.push_back(*update.bbox);
    for (auto& box : boxes)
        box = grown(box, AVOID_REACH * scale + AVOID_GROWTH * shorter_side(box));
    return boxes;
}

// The caption at its largest, at the bottom of the work area and, when the page may move it there,
// at the top.
std::vector<Rect> caption_reach(OverlayUpdate const& update, double scale)
{
    if (!update.active_screen)
        return {};
    auto const screen = edges_of(*update.active_screen);
    auto const limits = update.work_area ? edges_of(*update.work_area) : screen;
    double const width = std::min(CAPTION_WIDTH_SHARE * static_cast<double>(update.active_screen->width),
                                  CAPTION_MAX_WIDTH * scale) +
                         2 * CAPTION_PADDING_X * scale;
    double const height = (CAPTION_LINES * CAPTION_LINE_HEIGHT + 2 * CAPTION_PADDING_Y) * scale;
    double const centre = static_cast<double>(screen.left + screen.right) / 2;
    double const left = centre - width / 2 - EDGE;
    double const right = centre + width / 2 + EDGE;
    double const bottom = static_cast<double>(limits.bottom) - CAPTION_MARGIN * scale;
    double const top = static_cast<double>(limits.top) + CAPTION_MARGIN * scale;
    Rect const at_bottom = rect_of(left, bottom - height - EDGE, right, bottom + EDGE);
    std::vector<Rect> places { at_bottom };
    // The page moves the caption to the top only when its place at the bottom covers what it keeps
    // clear of; a largest box at the bottom that covers none of it settles the bottom for any text.
    if (update.kind != OverlayKind::none) {
        auto const avoids = caption_avoids(update, scale);
        if (std::ranges::any_of(avoids, [&](Rect const& avoid) { return overlaps(avoid, at_bottom); }))
            places.push_back(rect_of(left, top - EDGE, right, top + height + EDGE));
    }
    return places;
}

} // namespace

Rect pointer_reach(Rect const& box, double scale)
{
    return grown(box, POINTER_REACH * scale + POINTER_GROWTH * shorter_side(box) + EDGE);
}

std::optional<Rect> boundary_flash_reach(Rect const& box, std::optional<Rect> const& screen)
{
    Rect const reach = grown(box, FLASH_GLOW + EDGE);
    if (!screen)
        return reach;
    return intersect(reach, *screen);
}

std::optional<Rect> update_reach(OverlayUpdate const& update, double scale)
{
    if (update.kind == OverlayKind::app_boundary)
        return update.bbox ? boundary_flash_reach(*update.bbox, update.active_screen) : std::nullopt;
    std::vector<Rect> pieces;
    bool const marks = update.kind != OverlayKind::none && update.kind != OverlayKind::subtitle;
    if (marks && update.kind == OverlayKind::candidates && update.candidates.size() >= 2) {
        for (auto const& candidate : update.candidates)
            pieces.push_back(grown(candidate, CANDIDATE_GROWTH + CANDIDATE_REACH * scale + EDGE));
    } else if (marks && update.bbox) {
        pieces.push_back(pointer_reach(*update.bbox, scale));
    }
    if (update.ai_bbox)
        pieces.push_back(grown(*update.ai_bbox, AI_BOX_REACH * scale + EDGE));
    if (update.text && !caption_is_blank(*update.text))
        std::ranges::copy(caption_reach(update, scale), std::back_inserter(pieces));
    return bounding_rect(pieces);
}

bool caption_is_blank(std::string_view text)
{
    return std::ranges::all_of(unicode::code_points(text),
                               [](char32_t c) { return unicode::is_white_space(c) || c == U'\uFEFF'; });
}

Rect on_logical_pixels(Rect const& r, int scale)
{
    std::int64_t const s = std::max(1, scale);
    auto const floor_to = [s](std::int64_t v) { return floor_div(v, s) * s; };
    auto const ceil_to = [s](std::int64_t v) { return ceil_div(v, s) * s; };
    auto const e = edges_of(r);
    return rect_from_edges({ floor_to(e.left), floor_to(e.top), ceil_to(e.right), ceil_to(e.bottom) });
}

Rect view_area(Rect const& drawn, Rect const& desktop, int scale)
{
    auto const e = edges_of(drawn);
    auto const tagged =
        on_logical_pixels(rect_from_edges({ e.left, e.top - std::max(1, scale), e.right, e.bottom }), scale);
    auto const window = on_logical_pixels(desktop, scale);
    return intersect(tagged, window).value_or(tagged);
}

} // namespace korivane
