/*
 * Turns session history and the current user input into JSON turns, folds streamed answer parts
 * into one model turn, and logs reasoning settings on change. The turn-building functions work
 * only on what they are passed: collect_model_part keeps its progress in the caller's vector and
 * index, so the two must stay paired from part to part. The log functions instead go through
 * process-wide slots that outlive any single request.
 */
#include "router/clients/gemini_contents.h"

#include <mutex>
#include <optional>
#include <string>

#include "util/log.h"

namespace korivane {

namespace {

json::Value text_part(std::string_view text)
{
    return json::Value { { "text", std::string(text) } };
}

bool has_function_call(json::Value const& part)
{
    return part.is_object() && part.contains("functionCall");
}

// The last description logged by one member of the reasoning-log family.
class ReasoningLogSlot {
public:
    // The prefix is kept as a view, so its characters must outlive the slot; both slots pass
    // string literals.
    explicit ReasoningLogSlot(log::Target target, std::string_view prefix)
        : m_target(target), m_prefix(prefix)
    {}

    void tell(std::string_view description)
    {
        // One lock spans the comparison, the log line and the store, so two threads bringing the
        // same new description produce one line.
        std::lock_guard guard(m_mutex);
        if (m_last && *m_last == description)
            return;
        m_target.info("[reasoning] {} {}", m_prefix, description);
        // Only the latest description is remembered: A, A, B, A logs A, B, A.
        m_last = std::string(description);
    }

private:
    log::Target m_target;
    std::string_view m_prefix;
    std::mutex m_mutex;
    std::optional<std::string> m_last;
};

ReasoningLogSlot& gemini_slot()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static ReasoningLogSlot slot(log::Target { "korivane_backend_lib::ai::gemini" }, "gemini");
    return slot;
}

ReasoningLogSlot& openai_slot()
{
    static ReasoningLogSlot slot(log::Target { "korivane_backend_lib::ai::deepseek" }, "openai");
    return slot;
}

} // namespace

std::vector<json::Value> build_gemini_contents(std::string_view user_text,
                                               std::optional<std::string_view> screenshot_base64,
                                               std::optional<std::string_view> context,
                                               std::vector<HistoryMessage> const& history)
{
    std::vector<json::Value> contents;
    // The extra place is for the closing user content.
    contents.reserve(history.size() + 1);
    for (auto const& entry : history) {
        contents.push_back(json::Value {
            { "parts", json::Value::array({ text_part(entry.text) }) },
            { "role", entry.from_assistant ? "model" : "user" },
        });
    }

    json::Value parts = json::Value::array();
    if (context)
        parts.push_back(text_part("[Context] " + std::string(*context)));
    if (screenshot_base64) {
        parts.push_back(json::Value {
            { "inlineData", { { "data", std::string(*screenshot_base64) }, { "mimeType", "image/jpeg" } } },
        });
    }
    parts.push_back(text_part(user_text));
    contents.push_back(json::Value { { "parts", std::move(parts) }, { "role", "user" } });
    return contents;
}

void collect_model_part(std::vector<json::Value>& parts, std::optional<std::size_t>& call_at,
                        json::Value const& part)
{
    if (!has_function_call(part)) {
        parts.push_back(part);
        return;
    }
    // An index at or past the end names no stored part, so the call is appended as if it were the
    // first.
    if (!call_at || *call_at >= parts.size()) {
        call_at = parts.size();
        parts.push_back(part);
        return;
    }
    json::Value& earlier = parts[*call_at];
    // The signature must be read from the earlier call before that call is overwritten, and the
    // incoming part is const, hence the copy. Because the merged call is stored, a signature S on
    // the first call also reaches a third call when neither later one brings its own.
    json::Value copy = part;
    if (!copy.contains("thoughtSignature") && earlier.contains("thoughtSignature"))
        copy["thoughtSignature"] = earlier["thoughtSignature"];
    earlier = std::move(copy);
}

void log_gemini_reasoning(std::string_view description)
{
    gemini_slot().tell(description);
}

void log_openai_reasoning(std::string_view description)
{
    openai_slot().tell(description);
}

} // namespace korivane
