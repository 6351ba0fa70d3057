#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// The candidate boxes of the last reply, kept in the target-window state until the next command
// that moves the guidance on reads back which of them the user acted on.
struct PendingCandidates {
    std::optional<WindowId> target_window;
    // Empty when the step had none.
    std::string target_text;
    // At least two, in the order they were drawn.
    std::vector<Rect> boxes;
    std::optional<std::string> request_id;
    // Milliseconds since the Unix epoch when the set was stored.
    std::int64_t created_ms = 0;
    // Where the focus or selection was just before the set was stored.
    std::optional<Rect> baseline;

    bool operator==(PendingCandidates const&) const = default;
};

} // namespace korivane
