#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gfx/rgba_frame.h"
#include "session/session_turn.h"
#include "util/result.h"

// Drawing the overlay's pointer mark and a step's caption into a stored picture, so that the
// picture alone shows where the user was sent. Every drawing changes only red, green and blue and
// clips pixel by pixel: a shape partly or wholly outside the picture never fails.
namespace korivane {

struct MarkRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct DrawablePointer {
    MarkRect rect;
    bool hint = false;
};

// The overlay thickness setting (limited to 1…10, 0 read as 1) as a line-width factor.
float thickness_scale(std::uint32_t thickness);

// The rectangle and style a stored pointer draws: hit and hint their rect, a corrected one its
// accepted rect as a hit; nothing for miss, off-frame or a correction never accepted.
std::optional<DrawablePointer> drawable_pointer(PointerState const& pointer);

// Rings, corner brackets and, for a hit, corner dots and a centre cross. A mark scale that is not a
// positive finite number counts as 1.
void draw_pointer_mark(RgbaFrame& picture, MarkRect rect, float thickness_scale, float mark_scale, bool hint);

// Decodes a stored picture and draws its mark on it; the decoder's error otherwise.
Result<RgbaFrame> annotate_stored_frame(std::span<std::uint8_t const> bytes,
                                        std::optional<StoredMark> const& mark, std::uint32_t thickness);

// Whether the process has a caption font (loaded once, on the first call).
bool caption_font_available();

// The width of a text set in the caption font at the size: the sum of its characters' advances.
float caption_text_width(std::string_view text, float size);

// The trimmed text, wrapped into at most three lines, in white on a darkened rounded box centred
// across the picture, its bottom kept `bottom_inset` plus a margin above the picture's bottom.
// Nothing is drawn for an empty text or without a caption font.
void draw_caption(RgbaFrame& picture, std::string_view text, std::uint32_t bottom_inset);

class CaptionFont;
// The same with a font of the caller's (none draws nothing).
void draw_caption_with(RgbaFrame& picture, std::string_view text, std::uint32_t bottom_inset,
                       CaptionFont const* font);

} // namespace korivane
