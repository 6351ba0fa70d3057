#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "capture/frame_encoding.h"
#include "gfx/rgba_frame.h"
#include "util/runtime.h"

namespace korivane {

// Encodes a session frame on the blocking pool. The caller's `value` (which step the frame belongs
// to, say) comes back unchanged beside the JPEG, so the caller needs no state of its own to match
// them up; nothing comes back when the encoding fails (the error is not needed there).
template<typename Value>
std::future<std::optional<std::pair<std::vector<std::uint8_t>, Value>>>
encode_session_frame_task(RgbaFrame frame, Value value)
{
    return run_blocking(
        [frame = std::move(frame),
         value = std::move(value)]() mutable -> std::optional<std::pair<std::vector<std::uint8_t>, Value>> {
            auto jpeg = encode_session_frame(std::move(frame));
            if (!jpeg)
                return std::nullopt;
            return std::pair { std::move(*jpeg), std::move(value) };
        });
}

} // namespace korivane
