#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

// The message lists of the OpenAI-compatible chat-completions providers. They are offered no tool,
// so the system message carries the JSON-only answer instruction. Both copy every text whole. Pure;
// never fail.
namespace korivane {

// The note the text-only builder appends to the system message, so that a model that is sent no
// screenshot does not pretend to see one.
extern std::string_view const TEXT_ONLY_NOTE;

// The system message, one text message per history entry, then the request: "[Context] " + context +
// "\n" (when a context is given, even an empty one) + the user text; with a screenshot the request
// is a list of the picture part and then that text part, else the text itself.
std::vector<json::Value> build_chat_messages(std::string_view user_text,
                                             std::optional<std::string_view> screenshot_base64,
                                             std::optional<std::string_view> context,
                                             std::vector<HistoryMessage> const& history,
                                             bool expected_result);

// As build_chat_messages for models that take no pictures: the screenshot is never sent, and the
// system message ends with TEXT_ONLY_NOTE.
std::vector<json::Value> build_text_chat_messages(std::string_view user_text,
                                                  std::optional<std::string_view> screenshot_base64,
                                                  std::optional<std::string_view> context,
                                                  std::vector<HistoryMessage> const& history,
                                                  bool expected_result);

} // namespace korivane
