#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "locator/adapters/app_adapter.h"
#include "util/clock.h"
#include "util/json/value.h"

// The client side of the Blender bridge: an add-on inside Blender answers one JSON line per loopback
// connection about Blender's state and layout. Every question is a fresh connection; nothing is kept.
namespace korivane {

// The add-on protocol version this client expects; older add-ons still answer but miss facts.
inline constexpr std::int64_t BLENDER_BRIDGE_VERSION = 2;
// A reply longer than this is refused: any local process can answer on the port.
inline constexpr std::size_t BLENDER_REPLY_LIMIT = 1 << 20;
// The longest one exchange may take, connecting, sending and reading together. Any local process can
// listen on the port, and one that sends a byte now and then never lets a single read time out;
// this bounds what it costs every caller (the add-on status, the prompt's state block, a locate).
inline constexpr std::chrono::milliseconds BLENDER_EXCHANGE_LIMIT { 2000 };

// Sends one query line ("{\"q\":\"state\"}") and returns the parsed reply. The error's message is
// the failed step: "bridge addr", "bridge connect", "bridge send", "bridge send nl", "bridge read"
// or "bridge reply parse"; the system's reason is its cause. The exchange's deadline runs on `clock`.
Result<json::Value> blender_bridge_query(std::string_view query, std::uint16_t port = BLENDER_BRIDGE_PORT,
                                         Clock const& clock = SystemClock::instance());

// The running add-on's protocol version and the Blender version it reports; none when no bridge
// answers with an integer version.
std::optional<std::pair<std::int64_t, std::string>>
blender_bridge_probe(std::uint16_t port = BLENDER_BRIDGE_PORT, Clock const& clock = SystemClock::instance());

// The "[App State — Blender]" block for a Blender window; none for other windows or when the bridge
// does not answer. Texts from the bridge lose their control characters, line breaks included.
std::optional<std::string> blender_state_block(AdapterPorts ports, WindowId window);

// Reading rules shared with the adapter.
namespace bridge_reply {

// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> integer(json::Value const& value);
// The string elements of an array in order; none for an absent key or a non-array.
std::optional<std::vector<std::string>> string_list(json::Value const& object, std::string_view key);
// The height at index 1 of "window"; none when it is not there as an integer.
std::optional<std::int64_t> window_height(json::Value const& reply);
// A bridge rectangle (origin bottom-left, y up) as a screen rectangle, given the client area's
// origin and height; none unless exactly four integers remain after skipping other elements.
std::optional<Rect> screen_rect(json::Value const& rect, Point client_origin, std::int64_t height);
// The text with every control character (line breaks included) removed.
std::string clean_text(std::string_view text);

} // namespace bridge_reply

} // namespace korivane
