/*
 * Splits a chat message list into the instructions and input items of a Responses request.
 * build_responses_input walks the messages once, and to_responses_parts converts content that is a
 * list of parts; plain string content becomes a single text part. The input is only read, and
 * malformed members are treated as missing instead of raising an error.
 */
#include "router/clients/responses_input.h"

namespace korivane {

namespace {

// Gives an empty string when the value is not an object or the member is missing or not a string,
// so callers cannot tell these from an empty text.
std::string text_member(json::Value const& value, char const* key)
{
    if (!value.is_object())
        return {};
    auto found = value.find(key);
    if (found == value.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

json::Value text_part(std::string text, std::string_view type)
{
    return json::Value { { "text", std::move(text) }, { "type", type } };
}

} // namespace

std::vector<json::Value> to_responses_parts(json::Value const& parts, std::string_view text_type,
                                            bool assistant)
{
    std::vector<json::Value> converted;
    if (!parts.is_array())
        return converted;
    for (auto const& part : parts) {
        std::string const type = text_member(part, "type");
        if (type == "text") {
            converted.push_back(text_part(text_member(part, "text"), text_type));
        } else if (type == "image_url" && !assistant) {
            // The part is an object here, since a type was read from it, so find can be used
            // directly.
            auto image = part.find("image_url");
            std::string url = image != part.end() ? text_member(*image, "url") : std::string();
            converted.push_back(json::Value { { "image_url", std::move(url) }, { "type", "input_image" } });
        }
    }
    return converted;
}

ResponsesInput build_responses_input(std::vector<json::Value> const& messages)
{
    ResponsesInput result;
    result.input.reserve(messages.size());
    for (auto const& message : messages) {
        std::string const role = text_member(message, "role");
        // end() stands for missing content, also when the message is not an object, so both cases
        // share the checks below.
        auto content = message.is_object() ? message.find("content") : message.end();
        if (role == "system") {
            // A later system message with string content replaces the earlier text. No system
            // message becomes an input item.
            if (content != message.end() && content->is_string())
                result.instructions = content->get<std::string>();
            continue;
        }
        bool const assistant = role == "assistant";
        std::string_view const text_type = assistant ? "output_text" : "input_text";
        // A message whose content gives no parts still becomes an item with an empty array, so the
        // order of turns is kept.
        json::Value parts = json::Value::array();
        if (content != message.end() && content->is_string())
            parts.push_back(text_part(content->get<std::string>(), text_type));
        else if (content != message.end())
            for (auto& part : to_responses_parts(*content, text_type, assistant))
                parts.push_back(std::move(part));
        result.input.push_back(json::Value { { "content", std::move(parts) }, { "role", role } });
    }
    return result;
}

} // namespace korivane
