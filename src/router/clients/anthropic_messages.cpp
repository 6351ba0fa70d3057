/*
 * Lays out the conversation for an Anthropic request, oldest first, with the current turn last.
 * Earlier turns are added by the shared history helper, and the current turn becomes one user
 * message made of typed blocks. The user's text closes that message, after the material it refers
 * to.
 */
#include "router/clients/anthropic_messages.h"

#include <string>

#include "router/clients/history_messages.h"

namespace korivane {

namespace {

json::Value text_block(std::string text)
{
    return json::Value { { "text", std::move(text) }, { "type", "text" } };
}

} // namespace

std::vector<json::Value> build_anthropic_messages(std::string_view user_text,
                                                  std::optional<std::string_view> screenshot_base64,
                                                  std::optional<std::string_view> context,
                                                  std::vector<HistoryMessage> const& history)
{
    std::vector<json::Value> messages;
    // One extra place is for the current user message.
    messages.reserve(history.size() + 1);
    append_history_messages(messages, history);

    json::Value blocks = json::Value::array();
    if (context)
        blocks.push_back(text_block("[Context] " + std::string(*context)));
    if (screenshot_base64) {
        // The media type is fixed, so the caller has to supply base64 of a JPEG picture.
        json::Value source { { "data", std::string(*screenshot_base64) },
                             { "media_type", "image/jpeg" },
                             { "type", "base64" } };
        blocks.push_back(json::Value { { "source", std::move(source) }, { "type", "image" } });
    }
    blocks.push_back(text_block(std::string(user_text)));
    messages.push_back(json::Value { { "content", std::move(blocks) }, { "role", "user" } });
    return messages;
}

} // namespace korivane
