#pragma once

#include "platform/client_origins.h"

namespace korivane {

// The drawing area's corner translated to root coordinates by the X server.
class XClientOrigins final : public ClientOrigins {
public:
    std::optional<Point> client_origin(WindowId window) override;
};

} // namespace korivane
