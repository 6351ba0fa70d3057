#include "router/clients/gemini_stream.h"

#include <algorithm>
#include <atomic>

#include "router/clients/gemini_contents.h"
#include "router/stream_watchdog.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/log.h"

namespace korivane {

namespace {

using json::member;
using json::non_negative_integer;

constexpr log::Target LOG { "korivane_backend_lib::ai::gemini" };

// Set by the first event of the process that reports no cached tokens, so that the raw usage form
// is logged once to show what the service sends.
std::atomic<bool> g_raw_usage_logged { false };

std::uint64_t token_count(json::Value const& usage, char const* key)
{
    return non_negative_integer(member(usage, key)).value_or(0);
}

void take_usage(GeminiPass& pass, json::Value const& usage)
{
    GeminiUsage const counts {
        .prompt = token_count(usage, "promptTokenCount"),
        .cached = token_count(usage, "cachedContentTokenCount"),
        .candidates = token_count(usage, "candidatesTokenCount"),
        .thoughts = token_count(usage, "thoughtsTokenCount"),
    };
    LOG.info("[tokens] gemini in={} out={} cached={}", counts.prompt, counts.output(), counts.cached);
    pass.usage = counts;
    if (counts.cached == 0 && !g_raw_usage_logged.exchange(true))
        LOG.info("[tokens] raw gemini usageMetadata (once): {}", usage.dump());
}

std::string compact_json(json::Value const& value)
{
    try {
        return value.dump();
    } catch (json::Value::exception const&) {
        return {};
    }
}

std::uint64_t counted_length(GeminiPass const& pass)
{
    return pass.args_text.size() + pass.answer_text.size() + pass.thought_text.size() +
           pass.textless_part_bytes;
}

// True when the part was a navigate_step call that replaced the arguments.
bool take_part_content(GeminiPass& pass, json::Value const& part, std::span<std::string const> look_names)
{
    json::Value const* thought = member(part, "thought");
    bool const is_thought = thought && thought->is_boolean() && thought->get<bool>();
    if (!is_thought)
        collect_model_part(pass.model_parts, pass.model_call_at, part);

    if (json::Value const* call = member(part, "functionCall")) {
        json::Value const* name = member(*call, "name");
        if (!name || !name->is_string())
            return false;
        std::string const& called = name->get_ref<std::string const&>();
        json::Value const* args = member(*call, "args");
        if (std::ranges::find(look_names, called) != look_names.end()) {
            json::Value const* id = member(*call, "id");
            pass.look_call = GeminiLookCall {
                called,
                args ? std::optional<json::Value>(*args) : std::nullopt,
                id ? std::optional<json::Value>(*id) : std::nullopt,
            };
            return false;
        }
        if (called == "navigate_step" && args) {
            pass.args_text = compact_json(*args);
            return true;
        }
        return false;
    }

    json::Value const* text = member(part, "text");
    if (text && text->is_string())
        (is_thought ? pass.thought_text : pass.answer_text) += text->get_ref<std::string const&>();
    return false;
}

bool take_part(GeminiPass& pass, json::Value const& part, std::span<std::string const> look_names)
{
    std::uint64_t const before = counted_length(pass);
    bool const new_arguments = take_part_content(pass, part, look_names);
    // A part that lengthens no text is still kept and still read: it counts against the runaway
    // limit by its size, so that a stream of such parts cannot grow without end.
    if (!new_arguments && counted_length(pass) == before)
        pass.textless_part_bytes += compact_json(part).size();
    return new_arguments;
}

} // namespace

void take_gemini_event(GeminiPass& pass, InstructionCaption& caption, std::string_view data,
                       std::span<std::string const> look_names, StreamSink& sink)
{
    // The project's reader, for its nesting limit: the event is copied and dumped below, both of
    // which recurse once per level.
    auto parsed = json::parse(data);
    if (!parsed)
        return;
    json::Value const& event = *parsed;

    if (json::Value const* usage = member(event, "usageMetadata"))
        take_usage(pass, *usage);

    json::Value const* candidates = member(event, "candidates");
    if (!candidates || !candidates->is_array() || candidates->empty())
        return;
    json::Value const* content = member(candidates->front(), "content");
    json::Value const* parts = content ? member(*content, "parts") : nullptr;
    if (!parts || !parts->is_array())
        return;
    for (auto const& part : *parts) {
        if (take_part(pass, part, look_names))
            caption.on_new_text(pass.args_text, sink);
    }
}

Result<GeminiPass> read_gemini_stream(Stream<SseEvent>& events, std::span<std::string const> look_names,
                                      StreamSink& sink, Clock const& clock)
{
    GeminiPass pass;
    InstructionCaption caption;
    GrowthClock growth;
    for (;;) {
        // Thought summaries count as growth: a model that is still thinking aloud has not stalled.
        std::uint64_t const length = counted_length(pass);
        growth.observe(length, clock);
        auto event =
            TRY(next_event_with_watchdog(events, GEMINI_STREAM_LABEL, length, growth.last_growth, clock));
        if (!event)
            return pass;
        if (event->data.empty())
            continue;
        take_gemini_event(pass, caption, event->data, look_names, sink);
    }
}

} // namespace korivane
