#pragma once

#include <ostream>

#include "capture/rgba_frame.h"
#include "desktop/window_list.h"
#include "util/rect.h"

namespace korivane {

// Readable values in assertion failures.
inline void PrintTo(Rect const& r, std::ostream* os)
{
    *os << "Rect{" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << "}";
}

inline void PrintTo(Rgba const& c, std::ostream* os)
{
    *os << "Rgba{" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << "}";
}

inline void PrintTo(RgbaFrame const& f, std::ostream* os)
{
    *os << "RgbaFrame{" << f.width << "x" << f.height << "}";
}

inline void PrintTo(WindowInfo const& w, std::ostream* os)
{
    *os << to_json(w).dump();
}

} // namespace korivane
