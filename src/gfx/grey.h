#pragma once

#include "gfx/grey_frame.h"
#include "gfx/rgba_frame.h"

namespace korivane {

// The Rec. 709 luma of each pixel, (1063 R + 3576 G + 361 B) / 5000 rounded down; alpha is ignored.
GreyFrame to_grey(RgbaFrame const& frame);

} // namespace korivane
