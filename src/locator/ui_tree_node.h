#pragma once

#include <optional>
#include <string>

#include "gfx/geometry.h"

namespace korivane {

// One accessible element of the target window as the look tool's tree read keeps it: the states a
// model cannot reliably see in a reduced screenshot.
struct UiTreeNode {
    // The control type's name ("Button", "Text", "DataItem" …).
    std::string role;
    // The accessible name as the application gives it, cut to its first 120 characters; empty when
    // unreadable.
    std::string name;
    // Screen pixels.
    Rect rect;
    bool enabled = true;
    // "on", "off" or "mixed" for switches and check boxes.
    std::optional<std::string> toggle;
    std::optional<bool> selected;
    std::optional<bool> expanded;
    // The field's or combo box's value, trimmed and cut to its first 120 characters; never empty.
    std::optional<std::string> value;

    bool operator==(UiTreeNode const&) const = default;
};

} // namespace korivane
