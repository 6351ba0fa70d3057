#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gfx/geometry.h"

namespace korivane {

// The weight of an entry that holds a whole recognised line (its words joined), and of one that
// holds a single word.
inline constexpr float OCR_LINE_WEIGHT = 1.0f;
inline constexpr float OCR_WORD_WEIGHT = 0.95f;

// One piece of recognised text with its box in pixels of the recognised image.
struct OcrEntry {
    std::string text;
    Rect box;
    float weight = OCR_LINE_WEIGHT;

    bool operator==(OcrEntry const&) const = default;
};

// The recognised lines of a crop as the model reads them: "[x1,y1,x2,y2] text" with left, top,
// right and bottom on the full frame's 0-1000 grid (x before y, unlike a target_bbox). Single words
// are left out. `scale` is how much the crop was enlarged before recognition, (origin_x, origin_y)
// where the crop lies in the frame. A frame without width or height cannot be mapped onto the grid:
// its lines then carry their boxes' own edges unchanged.
std::vector<std::string> format_ocr_lines(std::span<OcrEntry const> entries, double scale,
                                          std::uint32_t origin_x, std::uint32_t origin_y,
                                          std::uint32_t frame_width, std::uint32_t frame_height);

} // namespace korivane
