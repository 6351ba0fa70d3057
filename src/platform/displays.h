#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gfx/geometry.h"

namespace korivane {

// One monitor as the display server reports it.
struct MonitorRecord {
    Rect rect;
    bool primary = false;
    // The display server's own name for the monitor (a RandR name such as "DP-1").
    std::string device_name;
    // The model name the monitor itself reports, when it reports one.
    std::optional<std::string> friendly_name;
    // The effective horizontal resolution in dots per inch; 0 when it cannot be read.
    double dpi = 0;
};

// The monitors of the desktop. Blocking (display-server round trips); safe from any thread, each
// thread talking to the server over its own connection.
class Displays {
public:
    virtual ~Displays() = default;

    // Every monitor in the display server's order; monitors that cannot be read are left out.
    virtual std::vector<MonitorRecord> monitors() = 0;

    // The area of the desktop not taken by panels and docks, when the window manager publishes one.
    virtual std::optional<Rect> work_area() = 0;

    // The rectangle of the screen that holds every monitor (the X root window), which may be larger
    // than the monitors' union; none when the display server does not say.
    virtual std::optional<Rect> root_rect() { return std::nullopt; }
};

} // namespace korivane
