// The caption half of frame annotation: line breaking, the darkened box and the glyphs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "history/caption_font.h"
#include "history/float_pixels.h"
#include "history/frame_annotation.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::size_t MAX_CAPTION_LINES = 3;

// Ties a font to one text size. The font is held by reference, so it must outlive the scale. The
// size spans ascender to descender: with 1900 and -500 units, size 24 gives a factor of 24 / 2400
// = 0.01, and a 600-unit advance takes 6 pixels.
struct FontScale {
    CaptionFont const& font;
    float size;
    float factor; // pixels per font unit

    float advance(char32_t c) const { return factor * font.advance_units(c); }
    float width(std::u32string_view text) const
    {
        float total = 0.0f;
        for (char32_t const c : text)
            total += advance(c);
        return total;
    }
};

FontScale font_scale(CaptionFont const& font, float size)
{
    return FontScale { font, size, size / (font.ascender() - font.descender()) };
}

struct Line {
    std::u32string text;
    float width = 0.0f;
};

std::u32string_view trim_start_u32(std::u32string_view text)
{
    while (!text.empty() && unicode::is_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

// Breaks at the last space of a line, or at the overflowing character for non-ASCII text and for
// words longer than the line; at most three lines, the rest dropped.
std::vector<Line> break_caption(std::u32string_view text, FontScale const& scale, float limit)
{
    std::vector<Line> lines;
    Line current;
    for (char32_t const c : text) {
        if (lines.size() >= MAX_CAPTION_LINES)
            break;
        float const advance = scale.advance(c);
        if (c == U' ') {
            // Leading spaces are dropped, so a line never starts with a space and a later cut at a
            // space leaves text before it.
            if (current.text.empty())
                continue;
            if (current.width + advance > limit) {
                lines.push_back(std::move(current));
                // Moving a Line leaves its float width in place, so this reset is what brings the
                // width back to 0.
                current = {};
                continue;
            }
            current.text.push_back(c);
            current.width += advance;
            continue;
        }
        // The first character of a line is taken even when it alone exceeds the limit; otherwise a
        // very narrow picture would yield empty lines.
        if (current.text.empty() || current.width + advance <= limit) {
            current.text.push_back(c);
            current.width += advance;
            continue;
        }
        auto const last_space = current.text.rfind(U' ');
        if (c > 127 || last_space == std::u32string::npos) {
            lines.push_back(std::move(current));
            current = Line { std::u32string(1, c), advance };
            continue;
        }
        // The unfinished word moves to the next line. With advances of 1 and a limit of 4, the
        // second b of "aa bb" overflows: the line becomes "aa", the rest starts as "b" and ends as
        // "bb" with width 2.
        Line rest;
        rest.text = std::u32string(trim_start_u32(std::u32string_view(current.text).substr(last_space + 1)));
        current.text.resize(last_space);
        current.width = scale.width(current.text);
        lines.push_back(std::move(current));
        rest.width = scale.width(rest.text);
        rest.text.push_back(c);
        rest.width += advance;
        current = std::move(rest);
    }
    // After a third break, current may already hold the start of a fourth line; the size check
    // drops it.
    if (!current.text.empty() && lines.size() < MAX_CAPTION_LINES)
        lines.push_back(std::move(current));
    if (lines.size() > MAX_CAPTION_LINES)
        lines.resize(MAX_CAPTION_LINES);
    return lines;
}

// Changes the three colour channels only. Columns are clipped at both edges but rows only at the
// bottom, so box_y must not be negative; draw_caption_with clamps it to 0.
void darken_box(RgbaFrame& picture, std::int32_t box_x, std::int32_t box_y, std::int32_t box_w,
                std::int32_t box_h, std::int32_t radius)
{
    std::int32_t const w = static_cast<std::int32_t>(picture.width);
    std::int32_t const bottom = std::min(box_y + box_h, static_cast<std::int32_t>(picture.height));
    for (std::int32_t y = box_y; y < bottom; ++y) {
        for (std::int32_t x = std::max(box_x, 0); x < std::min(box_x + box_w, w); ++x) {
            std::int32_t const dl = x - box_x;
            std::int32_t const dr = box_x + box_w - 1 - x;
            std::int32_t const dt = y - box_y;
            std::int32_t const db = box_y + box_h - 1 - y;
            // Distance to the near side if the pixel is within the radius of one. The caller keeps
            // the radius to half the box at most, so it cannot be that close to both sides.
            std::int32_t const dx = radius > dl ? dl : dr;
            std::int32_t const dy = radius > dt ? dt : db;
            float c = 1.0f;
            if (radius > dx && radius > dy) {
                float const ex = static_cast<float>(radius - dx);
                float const ey = static_cast<float>(radius - dy);
                // Gives the corner arc a soft edge one pixel wide. With radius 8, dx = 2 and dy =
                // 3 give a distance of sqrt(36 + 25) = 7.81 and c = 0.69; the outermost corner
                // pixel is at 11.31 and stays as it was.
                c = std::clamp(static_cast<float>(radius) + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
                if (c <= 0.0f)
                    continue;
            }
            auto* p =
                &picture
                     .pixels[picture.offset_of(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>(
                    trunc_to_i32(std::clamp(p[k] * (1.0f - 0.52f * c), 0.0f, 255.0f)));
        }
    }
}

} // namespace

bool caption_font_available()
{
    return caption_font() != nullptr;
}

// Width in pixels of the whole text on one line, neither trimmed nor broken; 0 also stands for a
// missing font.
float caption_text_width(std::string_view text, float size)
{
    auto const font = caption_font();
    if (!font)
        return 0.0f;
    return font_scale(*font, size).width(unicode::to_utf32(text));
}

void draw_caption_with(RgbaFrame& picture, std::string_view text, std::uint32_t bottom_inset,
                       CaptionFont const* font)
{
    auto const trimmed = unicode::to_utf32(unicode::trim(text));
    if (trimmed.empty() || !font || picture.width == 0 || picture.height == 0)
        return;
    std::int32_t const w = static_cast<std::int32_t>(picture.width);
    std::int32_t const h = static_cast<std::int32_t>(picture.height);
    // A height of 1080 gives size 23.76, line height 24, pad_x 29, pad_y 15 and margin 14. Two
    // lines then make a box 2 * 15 + 2 * 24 = 78 high, which with no inset starts at row 1080 - 14
    // - 78 = 988.
    float const size = std::min(std::max(static_cast<float>(h) * 0.022f, 14.0f), 40.0f);
    std::int32_t const line_height = trunc_to_i32(std::ceil(size));
    auto const scale = font_scale(*font, size);
    auto const lines = break_caption(trimmed, scale, 0.78f * static_cast<float>(w));
    if (lines.empty())
        return;

    std::int32_t const pad_x = trunc_to_i32(std::round(1.2f * size));
    std::int32_t const pad_y = trunc_to_i32(std::round(0.65f * size));
    std::int32_t const margin = trunc_to_i32(std::round(0.6f * size));
    std::int32_t const radius0 = trunc_to_i32(std::round(0.55f * size));
    float widest = 0.0f;
    for (auto const& line : lines)
        widest = std::max(widest, scale.width(line.text));
    std::int32_t const box_w = std::min(2 * pad_x + trunc_to_i32(std::ceil(widest)), w);
    std::int32_t const box_h = 2 * pad_y + static_cast<std::int32_t>(lines.size()) * line_height;
    std::int32_t const box_x = (w - box_w) / 2;
    // Worked out in 64 bits so that an inset larger than the picture goes negative instead of
    // wrapping; the box then starts at row 0 and darken_box cuts what passes the bottom.
    std::int64_t const raw_y = std::int64_t { h } - bottom_inset - margin - box_h;
    std::int32_t const box_y = static_cast<std::int32_t>(std::max<std::int64_t>(raw_y, 0));
    std::int32_t const radius = std::max(std::min({ radius0, box_w / 2, box_h / 2 }), 0);
    // The box goes down before the glyphs, or it would darken the white text too.
    darken_box(picture, box_x, box_y, box_w, box_h, radius);

    std::int32_t const ascent =
        trunc_to_i32(font->ascender() * size / (font->ascender() - font->descender()));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        float const baseline =
            static_cast<float>(box_y + pad_y + static_cast<std::int32_t>(k) * line_height + ascent);
        float const line_width = scale.width(lines[k].text);
        float pen = static_cast<float>(box_x) + (static_cast<float>(box_w) - line_width) / 2.0f;
        for (char32_t const c : lines[k].text) {
            font->draw_glyph(picture, c, scale.factor, pen, baseline);
            pen += scale.advance(c);
        }
    }
}

// The local pointer keeps the font alive during the draw; when it is null, nothing is drawn.
void draw_caption(RgbaFrame& picture, std::string_view text, std::uint32_t bottom_inset)
{
    auto const font = caption_font();
    draw_caption_with(picture, text, bottom_inset, font.get());
}

} // namespace korivane
