#pragma once

#include <cstdint>
#include <optional>

#include "platform/app_handle.h"

// After a slow answer: has the target's screen drifted away from the screenshot the answer is
// based on? The panel is told with "ai_response_stale" so that it can warn the user; the answer
// itself is never changed.
namespace korivane {

// Thinking times below this are not compared: the screenshot is still fresh.
inline constexpr std::uint64_t STALE_MIN_THINK_MS = 8000;
// Differing bits (of 64) from which the screen counts as drifted.
inline constexpr std::uint32_t STALE_DRIFT_BITS = 13;

// Compares the fingerprint taken with the request's capture and the one taken at the answer's first
// streamed piece; emits {"drift": n} when at least 13 bits differ. Returns whether it emitted.
bool check_stale_answer(AppHandle& app, std::optional<std::uint64_t> capture_hash,
                        std::optional<std::uint64_t> first_token_hash, std::uint64_t thinking_ms);

} // namespace korivane
