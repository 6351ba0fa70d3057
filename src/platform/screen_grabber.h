#pragma once

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// Reads the screen's pixels. Blocking; safe from any thread, each thread reading over its own
// connection to the display server.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The pixels inside `area`, which lies within the screen and is at least 1 x 1. Where the screen
    // has no alpha the fourth byte is 255.
    virtual Result<RgbaFrame> grab(Rect const& area) = 0;
};

} // namespace korivane
