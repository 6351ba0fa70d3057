/*
 * Assembles the relay's message list in a fixed order: system prompt, history, then the current
 * request as one user message made of parts.
 */
#include "router/clients/relay_messages.h"

#include <string>

#include "ai/system_prompt.h"
#include "router/clients/history_messages.h"

namespace korivane {

namespace {

json::Value text_part(std::string text)
{
    return json::Value { { "text", std::move(text) }, { "type", "text" } };
}

} // namespace

std::vector<json::Value> build_relay_messages(std::string_view user_text,
                                              std::optional<std::string_view> screenshot_base64,
                                              std::optional<std::string_view> context,
                                              std::vector<HistoryMessage> const& history,
                                              bool expected_result)
{
    std::vector<json::Value> messages;
    // Room for the history plus the system prompt and the final user message: 3 entries reserve 5
    // places.
    messages.reserve(history.size() + 2);
    messages.push_back(
        json::Value { { "content", build_system_prompt(expected_result).str() }, { "role", "system" } });
    append_history_messages(messages, history);

    json::Value parts = json::Value::array();
    // The prefix marks this part as background, apart from the user's own words, which come last.
    if (context)
        parts.push_back(text_part("[Context] " + std::string(*context)));
    if (screenshot_base64) {
        // The picture travels inside the request as a data URL, so the base64 text must encode a
        // JPEG.
        std::string url = "data:image/jpeg;base64,";
        url += *screenshot_base64;
        parts.push_back(json::Value { { "image_url", json::Value { { "url", std::move(url) } } },
                                      { "type", "image_url" } });
    }
    parts.push_back(text_part(std::string(user_text)));
    messages.push_back(json::Value { { "content", std::move(parts) }, { "role", "user" } });
    return messages;
}

} // namespace korivane
