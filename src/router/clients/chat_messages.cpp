/*
 * Builds the message list for a chat-completions request: one system message, the history, then
 * the user's request. Both public builders go through build_messages and differ only in the
 * text_only flag. That flag decides two things together, the note at the end of the system text
 * and whether a screenshot is attached, so a model that is told it cannot see the screen is not
 * sent a picture either.
 */
#include "router/clients/chat_messages.h"

#include <string>

#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/history_messages.h"
#include "router/clients/json_only_instruction.h"

namespace korivane {

// Begins with a blank line because system_text appends it directly to the text before it.
std::string_view const TEXT_ONLY_NOTE =
    "\n\nIMPORTANT — YOU CANNOT SEE THE SCREEN. No screenshot is provided to you (this provider is "
    "text-only). Never say or imply that you can see the user's screen. Base your guidance on the [Current "
    "Window Info] (the focused app's title and class), the user's words, and your general knowledge of how "
    "that application's UI is normally laid out. If you are unsure what is currently on screen, ask a short "
    "clarifying question (set needs_input=true) rather than guessing — do NOT invent specific on-screen "
    "elements you cannot confirm. ALWAYS return at least one step whose \"instruction\" is your reply to the "
    "user; when you are answering a question or asking for clarification, put that reply/question in the "
    "instruction (e.g. \"I can't see your screen — tell me which app you're in and what you want to do\"). "
    "Never return an empty \"steps\" list.";

namespace {

// Puts the system prompt first, then the JSON-only instruction, then the note. expected_result
// goes to both the prompt and the instruction, so that the two agree on the fields the answer
// should have.
std::string system_text(bool expected_result, bool text_only)
{
    std::string text = build_system_prompt(expected_result).str();
    PromptText const instruction = add_expected_result_line(CHAT_JSON_ONLY_INSTRUCTION, expected_result);
    text += instruction.view();
    if (text_only)
        text += TEXT_ONLY_NOTE;
    return text;
}

std::vector<json::Value> build_messages(std::string_view user_text,
                                        std::optional<std::string_view> screenshot_base64,
                                        std::optional<std::string_view> context,
                                        std::vector<HistoryMessage> const& history, bool expected_result,
                                        bool text_only)
{
    std::vector<json::Value> messages;
    // Room for the history plus the system message and the request: 4 history entries reserve 6
    // places.
    messages.reserve(history.size() + 2);
    messages.push_back(
        json::Value { { "content", system_text(expected_result, text_only) }, { "role", "system" } });
    // The history goes in before the request is added, so that the user's current words are the
    // last message the model reads.
    append_history_messages(messages, history);

    std::string request_text;
    // Tests whether a context was given, not whether it has text: an empty one still adds the
    // "[Context] " line.
    if (context) {
        request_text += "[Context] ";
        request_text += *context;
        request_text += '\n';
    }
    request_text += user_text;

    // With text_only set, a screenshot passed by the caller is ignored and the content stays a
    // plain string.
    if (screenshot_base64 && !text_only) {
        // The picture travels inside the request as a data URL. The Base64 text is inserted
        // unchanged and labelled as JPEG, so the caller must supply JPEG data.
        std::string url = "data:image/jpeg;base64,";
        url += *screenshot_base64;
        json::Value parts = json::Value::array();
        parts.push_back(json::Value { { "image_url", json::Value { { "url", std::move(url) } } },
                                      { "type", "image_url" } });
        // request_text is moved here or in the other branch, and must not be used after either.
        parts.push_back(json::Value { { "text", std::move(request_text) }, { "type", "text" } });
        messages.push_back(json::Value { { "content", std::move(parts) }, { "role", "user" } });
    } else {
        messages.push_back(json::Value { { "content", std::move(request_text) }, { "role", "user" } });
    }
    return messages;
}

} // namespace

std::vector<json::Value> build_chat_messages(std::string_view user_text,
                                             std::optional<std::string_view> screenshot_base64,
                                             std::optional<std::string_view> context,
                                             std::vector<HistoryMessage> const& history, bool expected_result)
{
    return build_messages(user_text, screenshot_base64, context, history, expected_result, false);
}

std::vector<json::Value> build_text_chat_messages(std::string_view user_text,
                                                  std::optional<std::string_view> screenshot_base64,
                                                  std::optional<std::string_view> context,
                                                  std::vector<HistoryMessage> const& history,
                                                  bool expected_result)
{
    return build_messages(user_text, screenshot_base64, context, history, expected_result, true);
}

} // namespace korivane
