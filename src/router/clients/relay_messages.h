#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

namespace korivane {

// The hosted relay's message list: the system prompt, one text message per history entry, then one
// user message whose content is a list of parts (the context, the picture, the user text, in that
// order; the text always, the others when given). A present but empty context still gives its part.
// Copies every text whole. Pure; never fails.
std::vector<json::Value> build_relay_messages(std::string_view user_text,
                                              std::optional<std::string_view> screenshot_base64,
                                              std::optional<std::string_view> context,
                                              std::vector<HistoryMessage> const& history,
                                              bool expected_result);

} // namespace korivane
