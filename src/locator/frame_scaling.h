#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/geometry.h"

namespace korivane {

// Carries rectangles from one pixel grid into another: each is moved by -(origin_x, origin_y) and
// scaled by target/source size per axis (32-bit float arithmetic, halves rounded away from zero,
// results saturated into range). With any size zero the rectangles come back unchanged. The
// locator uses it to bring screen boxes into the pixels of the frame it recognises.
std::vector<Rect> scale_rects_to_frame(std::span<Rect const> rects, std::int32_t origin_x,
                                       std::int32_t origin_y, std::uint32_t source_width,
                                       std::uint32_t source_height, std::uint32_t target_width,
                                       std::uint32_t target_height);

} // namespace korivane
