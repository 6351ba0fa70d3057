#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/a11y.h"
#include "util/result.h"

// What the accessibility helper process and its client say to each other over their socket: one
// JSON object per frame, each frame a 4-byte little-endian length and the text. Shared by both ends
// only; nothing else includes it.
namespace korivane::a11y_wire {

// The largest frame either end accepts; a whole-tree answer stays far below it.
constexpr std::uint32_t MAX_FRAME_BYTES = 256u << 20;

// Writes one frame whole (the caller keeps other writers out). Never raises SIGPIPE: a closed peer
// is an error.
Result<void> send_frame(int fd, std::string_view text);

// Reads one whole frame; none when the peer closed the socket between frames.
Result<std::optional<std::string>> read_frame(int fd);

// The text of a message; invalid UTF-8 in titles or names is replaced rather than thrown on.
std::string dump(nlohmann::json const& message);
// None for a frame that is not a JSON object.
std::optional<nlohmann::json> parse(std::string_view text);

// The readers throw nlohmann::json::exception on a malformed value; both ends catch it where they
// take a message apart.
nlohmann::json window_to_json(WindowFacts const& window);
WindowFacts window_from_json(nlohmann::json const& value);

nlohmann::json properties_to_json(A11yProperties const& properties);
A11yProperties properties_from_json(nlohmann::json const& value);

// The query without its cancel flag (cancelling is a message of its own); the deadline travels as
// the milliseconds left, so that no time point of one process is read by the other.
nlohmann::json query_to_json(A11yQuery const& query, std::chrono::steady_clock::time_point now);
A11yQuery query_from_json(nlohmann::json const& value, std::chrono::steady_clock::time_point now);

} // namespace korivane::a11y_wire
