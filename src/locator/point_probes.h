#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "locator/a11y_match.h"
#include "locator/bbox_probe_trace.h"
#include "platform/a11y.h"

// Two probes that ask the accessibility tree which control lies under one point of the live screen
// and whether it is the one the locator looks for.
namespace korivane {

// The control types that end the box probe's climb (no Edit, no Slider).
inline constexpr std::array<std::string_view, 10> PROBE_TYPES {
    "Button",   "CheckBox",    "ComboBox", "Hyperlink", "ListItem",
    "MenuItem", "RadioButton", "TabItem",  "TreeItem",  "SplitButton",
};

// Role names that the snapshot probe counts as one role.
inline constexpr std::array<std::string_view, 4> BUTTON_FAMILY { "Button", "MenuItem", "Hyperlink",
                                                                 "SplitButton" };

struct SnapshotProbeResult {
    bool verified = false;
    Rect rect;
    std::string detail;

    bool operator==(SnapshotProbeResult const&) const = default;
};

// Checks the model's box: the control under its centre, climbed to the nearest interactive one,
// must have the expected control type (a numbered type, none for any) and be no more than 20 times
// the box's area.
std::pair<std::optional<LocatedElement>, BboxProbeTrace>
a11y_bbox_probe(A11y& a11y, Rect box, std::optional<std::uint32_t> expected_control_type);

// Checks that the listed element is still at its place: an interactive control of a compatible
// role and name lies at its centre.
SnapshotProbeResult probe_snapshot_point(A11y& a11y, ScreenElement const& entry);

} // namespace korivane
