#pragma once

#include <cstdint>

#include "gfx/grey_frame.h"
#include "gfx/rgba_frame.h"

namespace korivane {

// The pixels of the frame inside the rectangle with its top-left corner at (left, top), clipped to the
// frame. An area that does not overlap the frame gives an empty (0×0) frame.
RgbaFrame crop(RgbaFrame const& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height);
GreyFrame crop(GreyFrame const& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height);

} // namespace korivane
