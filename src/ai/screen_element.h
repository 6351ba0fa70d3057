#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ai/types.h"

namespace korivane {

// One interactive element of a window's element snapshot, as the accessibility walk keeps it and
// as the model sees it in the "[Screen Elements]" list; the model names its target by `id`.
struct ScreenElement {
    // 1, 2, 3 … in walk order.
    std::uint32_t id = 0;
    // The control-type name ("Button", "Edit", "MenuItem" …).
    std::string role;
    // The accessible name, white space cleaned up and trimmed; never empty.
    std::string name;
    // The bounding rectangle on screen.
    Rect rect;
    // False for a greyed-out element.
    bool enabled = true;
    // True for an element of an open menu, list or dialog in front of the window.
    bool popup = false;
    // Up to three parts joined by " | ": "ON" or "OFF", "SELECTED", value="…".
    std::optional<std::string> state;

    bool operator==(ScreenElement const&) const = default;
};

} // namespace korivane
