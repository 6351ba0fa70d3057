#pragma once

#include <optional>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// Where a window's own drawing area begins on the screen: its point (0, 0) inside any frame the
// window manager drew. Applications that draw their own interface report positions in it.
class ClientOrigins {
public:
    virtual ~ClientOrigins() = default;

    // None when the window is gone.
    virtual std::optional<Point> client_origin(WindowId window) = 0;
};

} // namespace korivane
