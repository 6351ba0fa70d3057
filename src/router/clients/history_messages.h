#pragma once

#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

namespace korivane {

// Appends one text-only chat message per history entry, in order, with the role "assistant" or
// "user": the history part of every provider's message list that takes chat-shaped messages.
void append_history_messages(std::vector<json::Value>& messages, std::vector<HistoryMessage> const& history);

} // namespace korivane
