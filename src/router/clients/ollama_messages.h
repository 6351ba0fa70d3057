#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

namespace korivane {

// The chat messages of an Ollama request: a system message with the system prompt followed by the
// JSON-only answer instruction, one text message per history entry, then the user message, which
// begins with "[Context] ", the context and a line feed when a context is given (an empty one
// too), and carries the screenshot as its one image when there is one. Pure; never fails.
std::vector<json::Value> build_ollama_messages(std::string_view user_text,
                                               std::optional<std::string_view> screenshot_base64,
                                               std::optional<std::string_view> context,
                                               std::vector<HistoryMessage> const& history,
                                               bool expected_result);

// The /api/chat body: streamed, at most 768 generated tokens, and `format` as given (the answer
// schema, or "json" on the resend after a refusal).
json::Value build_ollama_body(std::string_view model, std::vector<json::Value> const& messages,
                              json::Value format);

} // namespace korivane
