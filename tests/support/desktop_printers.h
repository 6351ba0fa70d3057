/*
 * Prints geometry, colour, frame and window values for GoogleTest, which finds these overloads by
 * argument-dependent lookup because they share the namespace korivane.
 */
#pragma once

#include <ostream>

#include "ai/types.h"
#include "gfx/rgba_frame.h"
#include "desktop/window_list.h"

namespace korivane {

// Readable values in assertion failures.
inline void PrintTo(Rect const& r, std::ostream* os)
{
    *os << fmt::format("{}", r);
}

// The casts make the channels print as numbers, since a byte-sized one would be streamed as a
// character.
inline void PrintTo(Rgba const& c, std::ostream* os)
{
    *os << "Rgba{" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << "}";
}

// Gives the size alone and leaves the pixels out.
inline void PrintTo(RgbaFrame const& f, std::ostream* os)
{
    *os << "RgbaFrame{" << f.width << "x" << f.height << "}";
}

inline void PrintTo(WindowInfo const& w, std::ostream* os)
{
    *os << json::to_compact(w);
}

} // namespace korivane
