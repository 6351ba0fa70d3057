#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

namespace korivane {

// The "messages" of an Anthropic Messages request: one text message per history entry, then one
// user message whose content is a list of blocks (the context, the picture, the user text, in that
// order; the text always, the others when given). No system message: the client sends the system
// prompt in the request's own field. A present but empty context still gives its block. Copies
// every text whole and marks nothing for caching. Pure; never fails.
std::vector<json::Value> build_anthropic_messages(std::string_view user_text,
                                                  std::optional<std::string_view> screenshot_base64,
                                                  std::optional<std::string_view> context,
                                                  std::vector<HistoryMessage> const& history);

} // namespace korivane
