/*
 * Maps stored history to role-and-content messages, appending after whatever the caller's list
 * already holds and leaving those entries untouched.
 */
#include "router/clients/history_messages.h"

namespace korivane {

void append_history_messages(std::vector<json::Value>& messages, std::vector<HistoryMessage> const& history)
{
    for (auto const& entry : history)
        messages.push_back(json::Value { { "content", entry.text },
                                         { "role", entry.from_assistant ? "assistant" : "user" } });
}

} // namespace korivane
