/*
 * Draws a pointer mark into an RGBA picture in place: fading rings, corner brackets and, unless it
 * is a hint, corner discs and a centre cross. Each shape turns a pixel centre's distance from it
 * into a coverage between 0 and 1, and blend mixes the colour in by that much, so later shapes lie
 * over earlier ones and the drawing order matters. drawable_pointer decides beforehand whether a
 * pointer state has a rectangle to mark, and annotate_stored_frame chains decoding, that choice
 * and the drawing. Positions and lengths follow the mark scale; stroke widths and disc radii
 * follow the thickness as well.
 */
#include "history/frame_annotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gfx/image_decode.h"
#include "history/caption_font.h"
#include "history/float_pixels.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// Half away from zero.
float round_half_away(float value)
{
    return std::round(value);
}

// Channels and alpha are floats on a 0 to 255 scale; alpha is the opacity where coverage is full,
// and blend divides it by 255.
struct Colour {
    float r;
    float g;
    float b;
    float alpha;
};

constexpr Colour POINTER_ORANGE { 255, 107, 53, 255 };
constexpr Colour HINT_ORANGE { 255, 107, 53, 202 };
constexpr Colour CROSS_ORANGE { 255, 107, 53, 121 };
constexpr Colour HIT_OUTLINE { 0, 0, 0, 191 };
constexpr Colour HINT_OUTLINE { 0, 0, 0, 166 };

struct Point {
    float x;
    float y;
};

// Visits the pixels of an inclusive bounding box that lie inside the picture.
template<typename F>
void for_each_pixel(RgbaFrame const& picture, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                    std::int32_t y1, F&& visit)
{
    if (picture.width == 0 || picture.height == 0)
        return;
    // The limits are 64-bit so that an unsigned picture size compares correctly with signed box
    // edges. A box wholly outside the picture gets a first value above its last, and the loops
    // visit nothing.
    std::int64_t const first_x = std::max<std::int64_t>(x0, 0);
    std::int64_t const last_x = std::min<std::int64_t>(x1, std::int64_t { picture.width } - 1);
    std::int64_t const first_y = std::max<std::int64_t>(y0, 0);
    std::int64_t const last_y = std::min<std::int64_t>(y1, std::int64_t { picture.height } - 1);
    for (std::int64_t y = first_y; y <= last_y; ++y)
        for (std::int64_t x = first_x; x <= last_x; ++x)
            visit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// Mixes the colour over one pixel and leaves the pixel's own alpha byte as it was. The position
// must lie inside the picture, which for_each_pixel ensures. At coverage 0.5 and alpha 255, a
// channel of 255 over 100 gives 177.5, stored as 178.
void blend(RgbaFrame& picture, std::uint32_t x, std::uint32_t y, Colour colour, float coverage)
{
    float const a = coverage * colour.alpha / 255.0f;
    auto* p = &picture.pixels[picture.offset_of(x, y)];
    float const channels[3] = { colour.r, colour.g, colour.b };
    for (int k = 0; k < 3; ++k) {
        float const mixed = round_half_away(a * channels[k] + p[k] * (1.0f - a));
        p[k] = static_cast<std::uint8_t>(trunc_to_i32(std::clamp(mixed, 0.0f, 255.0f)));
    }
}

// Measures from each pixel centre to the nearest point of the segment, which gives round ends.
// Coverage fades over one pixel across the edge: at width 3 it is full up to 1 away from the line
// and gone at 2. The box reaches half the width plus 1 so that the fade is not cut off.
void stroke_segment(RgbaFrame& picture, Point e0, Point e1, float width, Colour colour)
{
    float const half = width / 2.0f;
    std::int32_t const x0 = trunc_to_i32(std::min(e0.x, e1.x) - half - 1.0f);
    std::int32_t const x1 = trunc_to_i32(std::max(e0.x, e1.x) + half + 1.0f);
    std::int32_t const y0 = trunc_to_i32(std::min(e0.y, e1.y) - half - 1.0f);
    std::int32_t const y1 = trunc_to_i32(std::max(e0.y, e1.y) + half + 1.0f);
    float const dx = e1.x - e0.x;
    float const dy = e1.y - e0.y;
    float const length_sq = dx * dx + dy * dy;
    for_each_pixel(picture, x0, x1, y0, y1, [&](std::uint32_t x, std::uint32_t y) {
        float const px = static_cast<float>(x) + 0.5f;
        float const py = static_cast<float>(y) + 0.5f;
        float u = 0.0f;
        // A segment of no length keeps u at 0, which avoids dividing by zero and leaves a round
        // dot at e0.
        if (length_sq > 0.0f)
            u = std::clamp(((px - e0.x) * dx + (py - e0.y) * dy) / length_sq, 0.0f, 1.0f);
        float const qx = px - (e0.x + u * dx);
        float const qy = py - (e0.y + u * dy);
        float const c = std::clamp(half + 0.5f - std::sqrt(qx * qx + qy * qy), 0.0f, 1.0f);
        if (c > 0.0f)
            blend(picture, x, y, colour, c);
    });
}

void fill_disc(RgbaFrame& picture, Point centre, float radius, Colour colour)
{
    std::int32_t const x0 = trunc_to_i32(centre.x - radius - 1.0f);
    std::int32_t const x1 = trunc_to_i32(centre.x + radius + 1.0f);
    std::int32_t const y0 = trunc_to_i32(centre.y - radius - 1.0f);
    std::int32_t const y1 = trunc_to_i32(centre.y + radius + 1.0f);
    for_each_pixel(picture, x0, x1, y0, y1, [&](std::uint32_t x, std::uint32_t y) {
        float const dx = static_cast<float>(x) + 0.5f - centre.x;
        float const dy = static_cast<float>(y) + 0.5f - centre.y;
        float const c = std::clamp(radius + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
        if (c > 0.0f)
            blend(picture, x, y, colour, c);
    });
}

// The distance to the outline is approximated by the ellipse equation's error divided by the
// length of its gradient. With both radii 10 and a pixel 11 from the centre, that is 0.21 / 0.22,
// about 0.95 where the true distance is 1. Both radii must be above zero, since they are divisors.
void stroke_ellipse(RgbaFrame& picture, Point centre, float rx, float ry, float width, Colour colour)
{
    float const half = width / 2.0f;
    std::int32_t const x0 = trunc_to_i32(centre.x - rx - half - 1.0f);
    std::int32_t const x1 = trunc_to_i32(centre.x + rx + half + 1.0f);
    std::int32_t const y0 = trunc_to_i32(centre.y - ry - half - 1.0f);
    std::int32_t const y1 = trunc_to_i32(centre.y + ry + half + 1.0f);
    for_each_pixel(picture, x0, x1, y0, y1, [&](std::uint32_t x, std::uint32_t y) {
        float const nx = (static_cast<float>(x) + 0.5f - centre.x) / rx;
        float const ny = (static_cast<float>(y) + 0.5f - centre.y) / ry;
        float const e = std::fabs(nx * nx + ny * ny - 1.0f);
        float const gx = nx / rx;
        float const gy = ny / ry;
        float const g = 2.0f * std::sqrt(gx * gx + gy * gy);
        // At the centre the gradient vanishes, so the error is scaled by the smaller radius
        // instead of being divided by nearly zero.
        float const d = g > 0.000001f ? e / g : e * std::min(rx, ry);
        float const c = std::clamp(half + 0.5f - d, 0.0f, 1.0f);
        if (c > 0.0f)
            blend(picture, x, y, colour, c);
    });
}

// A ring's width is the base less the drop times the ring's fraction outwards. The outline is the
// wider stroke under the inner one, so it shows as an edge on both sides.
struct MarkStyle {
    float ring_alpha_factor;
    float ring_width_base;
    float ring_width_drop;
    Colour outline;
    float outline_width;
    Colour inner;
    float inner_width;
    bool dashed;
};

constexpr MarkStyle HIT_STYLE { 0.55f, 2.5f, 1.8f, HIT_OUTLINE, 5.5f, POINTER_ORANGE, 3.0f, false };
constexpr MarkStyle HINT_STYLE { 0.4f, 2.0f, 1.4f, HINT_OUTLINE, 4.5f, HINT_ORANGE, 2.5f, true };

// One arm, solid or as 5·s dashes every 9·s, laid from `start` along the unit direction.
void stroke_arm(RgbaFrame& picture, Point start, Point direction, float length, float s, float width,
                Colour colour, bool dashed)
{
    if (length <= 0.0f)
        return;
    auto at = [&](float t) { return Point { start.x + direction.x * t, start.y + direction.y * t }; };
    if (!dashed) {
        stroke_segment(picture, start, at(length), width, colour);
        return;
    }
    // With s = 1 and a length of 20 the dashes cover 0–5, 9–14 and 18–20, the last cut at the
    // arm's end. The loop ends only because s is above zero, which draw_pointer_mark ensures.
    for (int k = 0;; ++k) {
        float const t = static_cast<float>(k) * 9.0f * s;
        if (!(t < length))
            break;
        stroke_segment(picture, at(t), at(std::min(t + 5.0f * s, length)), width, colour);
    }
}

void draw_bracket_pass(RgbaFrame& picture, Point corner, float dx, float dy, float arm, float s, float width,
                       Colour colour, bool dashed)
{
    if (dashed) {
        // The horizontal arm runs in from its outer end, the vertical one out from the corner.
        stroke_arm(picture, Point { corner.x + dx * arm, corner.y }, Point { -dx, 0.0f }, arm, s, width,
                   colour, true);
        stroke_arm(picture, corner, Point { 0.0f, dy }, arm, s, width, colour, true);
        return;
    }
    stroke_arm(picture, corner, Point { dx, 0.0f }, arm, s, width, colour, false);
    stroke_arm(picture, corner, Point { 0.0f, dy }, arm, s, width, colour, false);
}

} // namespace

// Two straight pieces that meet at setting 4: 1 gives 0.6, 4 gives 1.0 and 10 gives 2.0. Settings
// outside 1 to 10 are clamped, so 0 counts as 1.
float thickness_scale(std::uint32_t thickness)
{
    float const t = static_cast<float>(std::clamp<std::uint32_t>(thickness, 1, 10));
    if (t <= 4.0f)
        return 0.6f + (t - 1.0f) / 3.0f * 0.4f;
    return 1.0f + (t - 4.0f) / 6.0f;
}

// A correction is drawn in the hit style, and only if it has an accepted box; a miss or an
// off-frame pointer gives none.
std::optional<DrawablePointer> drawable_pointer(PointerState const& pointer)
{
    auto const as_rect = [](MarkBox const& box) { return MarkRect { box[0], box[1], box[2], box[3] }; };
    if (auto const* hit = std::get_if<PointerHit>(&pointer))
        return DrawablePointer { as_rect(hit->rect), false };
    if (auto const* hint = std::get_if<PointerHint>(&pointer))
        return DrawablePointer { as_rect(hint->rect), true };
    if (auto const* corrected = std::get_if<PointerCorrected>(&pointer); corrected && corrected->accepted)
        return DrawablePointer { as_rect(*corrected->accepted), false };
    return std::nullopt;
}

void draw_pointer_mark(RgbaFrame& picture, MarkRect rect, float thickness, float mark_scale, bool hint)
{
    MarkStyle const& style = hint ? HINT_STYLE : HIT_STYLE;
    // A scale that is zero, negative, infinite or NaN counts as 1, since the dash loop and the
    // ring radii need a positive, finite value.
    float const s = std::isfinite(mark_scale) && mark_scale > 0.0f ? mark_scale : 1.0f;
    float const ts = thickness * s;
    float const width = static_cast<float>(rect.width);
    float const height = static_cast<float>(rect.height);
    // The padding is 45% of the shorter side, held between 12 and 20 times s, and the padded box
    // is at least 36 times s each way. At s = 1 a 100 × 30 rectangle gets 13.5 of padding and a
    // box of 127 × 57.
    float const pad = std::min(std::max(std::min(width, height) * 0.45f, 12.0f * s), 20.0f * s);
    float const ow = std::max(width + 2.0f * pad, 36.0f * s);
    float const oh = std::max(height + 2.0f * pad, 36.0f * s);
    Point const centre { static_cast<float>(rect.x) + width / 2.0f,
                         static_cast<float>(rect.y) + height / 2.0f };
    float const grow_x = 0.7f * std::min(ow, oh);
    // Around a box more than twice as wide as high the rings spread less vertically: for 127 × 57,
    // 22.8 against 39.9 horizontally.
    float const grow_y = 2.0f * oh < ow ? 0.4f * oh : grow_x;

    // Each ring further out is thinner and fainter. For a hit with ts = 1 the widths are 2.5, 1.9
    // and 1.3 and the alphas 140, 93 and 46; no ring gets narrower than one pixel.
    for (int i = 0; i < 3; ++i) {
        float const f = static_cast<float>(i) / 3.0f;
        float const rx = ow / 2.0f + 8.0f * s + grow_x * f;
        float const ry = oh / 2.0f + 8.0f * s + grow_y * f;
        if (rx <= 0.5f || ry <= 0.5f)
            continue;
        float const w = std::max((style.ring_width_base - style.ring_width_drop * f) * ts, 1.0f);
        float const alpha = static_cast<float>(
            trunc_to_i32(std::clamp(255.0f * style.ring_alpha_factor * (1.0f - f), 0.0f, 255.0f)));
        stroke_ellipse(picture, centre, rx, ry, w,
                       Colour { POINTER_ORANGE.r, POINTER_ORANGE.g, POINTER_ORANGE.b, alpha });
    }

    // The arm is held between 14 and 26 times s: at s = 1 the 127 × 57 box would give 28.5 and
    // gets 26, while a 36 × 36 box would give 13.68 and gets 14.
    float const arm = std::min(std::max(std::min(0.38f * ow, 0.5f * oh), 14.0f * s), 26.0f * s);
    float const left = centre.x - ow / 2.0f;
    float const top = centre.y - oh / 2.0f;
    float const right = centre.x + ow / 2.0f;
    float const bottom = centre.y + oh / 2.0f;
    // dx and dy are the signs that lead from the corner into the box, so one routine draws all
    // four brackets.
    struct Corner {
        Point at;
        float dx;
        float dy;
    };
    Corner const corners[] = { { { left, top }, 1, 1 },
                               { { right, top }, -1, 1 },
                               { { left, bottom }, 1, -1 },
                               { { right, bottom }, -1, -1 } };
    for (auto const& corner : corners) {
        // The outline goes first and the inner stroke over it; in the other order the wider
        // outline would cover the inner colour. The disc comes last and covers the joint of the
        // two arms.
        draw_bracket_pass(picture, corner.at, corner.dx, corner.dy, arm, s, style.outline_width * ts,
                          style.outline, style.dashed);
        draw_bracket_pass(picture, corner.at, corner.dx, corner.dy, arm, s, style.inner_width * ts,
                          style.inner, style.dashed);
        if (!hint)
            fill_disc(picture, corner.at, 3.5f * ts, POINTER_ORANGE);
    }
    if (hint)
        return;
    stroke_segment(picture, { centre.x - 5.0f * s, centre.y }, { centre.x + 5.0f * s, centre.y }, 1.5f * ts,
                   CROSS_ORANGE);
    stroke_segment(picture, { centre.x, centre.y - 5.0f * s }, { centre.x, centre.y + 5.0f * s }, 1.5f * ts,
                   CROSS_ORANGE);
}

// A decoding failure is returned before anything is drawn. Without a mark, or with a pointer that
// has no rectangle, the decoded picture comes back unchanged. The thickness here is the 1 to 10
// setting, turned into a factor for draw_pointer_mark.
Result<RgbaFrame> annotate_stored_frame(std::span<std::uint8_t const> bytes,
                                        std::optional<StoredMark> const& mark, std::uint32_t thickness)
{
    auto picture = TRY(decode_image(bytes));
    if (mark) {
        if (auto const drawable = drawable_pointer(mark->pointer))
            draw_pointer_mark(picture, drawable->rect, thickness_scale(thickness), mark->mark_scale,
                              drawable->hint);
    }
    return picture;
}

} // namespace korivane
