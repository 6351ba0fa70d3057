/*
 * Shapes the input of an Ollama chat request: first the message list, then the body around it. The
 * body copies the list, so one list can serve both the first post and the resend with another
 * format.
 */
#include "router/clients/ollama_messages.h"

#include <string>

#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/history_messages.h"
#include "router/clients/json_only_instruction.h"

namespace korivane {

namespace {

constexpr int NUM_PREDICT = 768;

} // namespace

std::vector<json::Value> build_ollama_messages(std::string_view user_text,
                                               std::optional<std::string_view> screenshot_base64,
                                               std::optional<std::string_view> context,
                                               std::vector<HistoryMessage> const& history,
                                               bool expected_result)
{
    std::vector<json::Value> messages;
    // Room for the system message and the new user message around the history: 6 entries reserve 8
    // places.
    messages.reserve(history.size() + 2);

    std::string system(build_system_prompt(expected_result).str());
    // Both parts of the system message get the same switch, so they agree on whether expected
    // results are asked for.
    system += add_expected_result_line(OLLAMA_JSON_ONLY_INSTRUCTION, expected_result).str();
    messages.push_back(json::Value { { "content", std::move(system) }, { "role", "system" } });

    append_history_messages(messages, history);

    std::string content;
    // A context "Settings" with the text "What now?" becomes "[Context] Settings", a line feed,
    // then "What now?".
    if (context) {
        content += "[Context] ";
        content += *context;
        content += '\n';
    }
    content += user_text;
    json::Value last { { "content", std::move(content) }, { "role", "user" } };
    // Ollama takes images as a list of base64 strings beside the content, so even a single
    // screenshot is wrapped in an array.
    if (screenshot_base64)
        last["images"] = json::Value::array({ std::string(*screenshot_base64) });
    messages.push_back(std::move(last));
    return messages;
}

json::Value build_ollama_body(std::string_view model, std::vector<json::Value> const& messages,
                              json::Value format)
{
    return json::Value {
        { "format", std::move(format) },
        { "messages", messages },
        { "model", std::string(model) },
        { "options", { { "num_predict", NUM_PREDICT } } },
        { "stream", true },
    };
}

} // namespace korivane
