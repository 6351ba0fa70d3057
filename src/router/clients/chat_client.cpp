/*
 * Sends one guidance request to a chat-completions provider and turns the streamed reply into a
 * ModelAnswer. send_chat_request builds the body once and gives it to chat_attempt, which posts
 * it, lets read_chat_stream gather the events into a ChatStreamResult, and has chat_stream_answer
 * read the answer from that. handle_payload fills the result event by event, and the sink sees the
 * first instruction while the content still grows. Transport errors, bad statuses and watchdog
 * errors end the request at once; a stream without an answer gets a second attempt. The OpenAI
 * label leaves this path early.
 */
#include "router/clients/chat_client.h"

#include "router/clients/chat_answer_parser.h"
#include "router/clients/debug_text.h"
#include "router/clients/responses_client.h"
#include "router/stream_watchdog.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/line_splitter.h"
#include "util/log.h"
#include "util/sse.h"
#include "util/unicode.h"

namespace korivane {

namespace {

using json::member;
using json::text_member;

constexpr log::Target LOG { "korivane_backend_lib::ai::deepseek" };

// Accepts only a whole, non-negative JSON number: 12 gives 12, while -1, 12.5, "12", a missing key
// and a null object all give nothing. Callers can therefore pass the result of member() straight
// in.
std::optional<std::uint64_t> count_member(json::Value const* object, char const* key)
{
    json::Value const* count = object ? member(*object, key) : nullptr;
    if (!count || !count->is_number_integer())
        return std::nullopt;
    // Unsigned values are read as such first, because those above the signed 64-bit range would
    // not survive the signed read below.
    if (count->is_number_unsigned())
        return count->get<std::uint64_t>();
    auto const value = count->get<std::int64_t>();
    if (value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// Each count found replaces the earlier one, so when several events carry usage the last one
// stands and nothing is summed. A count that is missing or malformed leaves the earlier value in
// place.
void read_usage(json::Value const& usage, ChatStreamResult& result)
{
    if (auto prompt = count_member(&usage, "prompt_tokens"))
        result.prompt_tokens = *prompt;
    if (auto completion = count_member(&usage, "completion_tokens"))
        result.completion_tokens = *completion;
    // The cached count is looked for in the nested details first and then in the flat member,
    // since providers report it in either place. It is only logged, not kept in the result.
    std::optional<std::uint64_t> cached =
        count_member(member(usage, "prompt_tokens_details"), "cached_tokens");
    if (!cached)
        cached = count_member(&usage, "prompt_cache_hit_tokens");
    if (cached.value_or(0) > 0)
        LOG.info("[tokens] in={} cached={}", result.prompt_tokens, *cached);
}

// Joins the fragments of streamed tool calls by their index. For example, index 0 with arguments
// "{\"a\"" followed by index 0 with ":1}" becomes one call with the arguments {"a":1}.
void collect_tool_calls(json::Value const& calls, std::vector<ChatToolCall>& out)
{
    if (!calls.is_array())
        return;
    for (auto const& call : calls) {
        // A fragment without a usable index continues the last call, or starts call 0 when there
        // is none yet.
        auto const index = count_member(&call, "index").value_or(out.empty() ? 0 : out.size() - 1);
        // An index may name a known call or the next new one. With one call collected, index 1
        // appends a second and index 2 is dropped, so a huge index cannot make the list grow by
        // more than one.
        if (index > out.size())
            continue;
        if (index == out.size())
            out.emplace_back();
        ChatToolCall& target = out[index];
        // The id arrives as a whole and replaces the old one, whereas name and arguments arrive in
        // pieces and are appended.
        if (std::string const* id = text_member(&call, "id"))
            target.id = *id;
        json::Value const* function = member(call, "function");
        if (std::string const* name = text_member(function, "name"))
            target.name += *name;
        if (std::string const* arguments = text_member(function, "arguments"))
            target.arguments += *arguments;
    }
}

void handle_payload(json::Value const& payload, ChatStreamResult& result, StreamSink& sink)
{
    // Usage is read before the choices are checked, because the event that carries the totals may
    // have an empty choices list and would otherwise be left by the return below.
    if (json::Value const* usage = member(payload, "usage"); usage && usage->is_object())
        read_usage(*usage, result);

    json::Value const* choices = member(payload, "choices");
    if (!choices || !choices->is_array() || choices->empty())
        return;
    json::Value const& choice = choices->front();
    // Taken before the delta is looked at, so a closing event without a delta still records why
    // the stream ended.
    if (std::string const* reason = text_member(&choice, "finish_reason"))
        result.finish_reason = *reason;
    json::Value const* delta = member(choice, "delta");
    if (!delta)
        return;
    if (std::string const* reasoning = text_member(delta, "reasoning_content"))
        result.reasoning += *reasoning;
    if (json::Value const* calls = member(*delta, "tool_calls"))
        collect_tool_calls(*calls, result.tool_calls);
    std::string const* content = text_member(delta, "content");
    if (content && !content->empty()) {
        result.content += *content;
        // The caption is given the whole content so far, not just the new piece, so this must come
        // after the append.
        result.caption.on_text(result.content, sink);
    }
}

// One exchange: nothing when it ended without an answer, so that the caller can try again.
Result<std::optional<ModelAnswer>> chat_attempt(DeepSeekClient const& client, json::Value const& body,
                                                StreamSink& sink)
{
    auto request = client.http.post(client.endpoint);
    request.bearer_auth(client.api_key)
        .header("Content-Type", "application/json")
        .json(body)
        .stop_on(sink.stop);
    http::Response response = TRY(client.http.send(request));
    // A bad status is an error, not an empty answer, so it passes through send_chat_request
    // without a second attempt. The provider's own error text goes into the message.
    if (!response.is_success()) {
        std::string const text = TRY(response.text());
        return fail("{} API error ({}): {}", client.label, http::status_text(response.status()), text);
    }

    ChatStreamResult const stream = TRY(read_chat_stream(response, client.label, sink, *client.clock));
    if (auto answer = chat_stream_answer(stream, client.label, sink))
        return std::optional<ModelAnswer>(
            ModelAnswer { std::move(*answer), stream.prompt_tokens, stream.completion_tokens });

    // This view borrows from the stream result, which lives until the end of the function.
    std::optional<std::string_view> reason;
    if (stream.finish_reason)
        reason = *stream.finish_reason;
    LOG.warn("{}: empty answer — finish_reason={}, content_chars={}, reasoning_chars={}", client.label,
             optional_debug_text(reason), stream.content.size(), stream.reasoning.size());
    return std::optional<ModelAnswer>();
}

} // namespace

// DeepSeek and OpenAI bases are hosts, so "/v1" is added here. The other labels bring their
// version path in the base: "host/v1//" becomes "host/v1/chat/completions".
std::string chat_completions_endpoint(DeepSeekClientSettings const& settings)
{
    auto const trimmed = [](std::string_view base) {
        while (base.ends_with('/'))
            base.remove_suffix(1);
        return std::string(base);
    };
    if (settings.label == DEEPSEEK_LABEL)
        return trimmed(settings.deepseek_api_base) + "/v1/chat/completions";
    if (settings.label == OPENAI_LABEL)
        return trimmed(settings.openai_api_base) + "/v1/chat/completions";
    return trimmed(settings.base_url) + "/chat/completions";
}

Result<DeepSeekClient> DeepSeekClient::create(DeepSeekClientSettings settings)
{
    http::HttpOptions options { .default_headers = { { "Content-Type", "application/json" } },
                                .timeout = settings.timeout };
    options.ca_file = settings.ca_file;
    http::HttpClient http = TRY(http::HttpClient::create(std::move(options)));

    // The view points into settings, so settings must not be moved from or changed until
    // responses_url is built below. That URL is filled for every label.
    std::string_view openai_base = settings.openai_api_base;
    while (openai_base.ends_with('/'))
        openai_base.remove_suffix(1);
    DeepSeekClient client {
        .api_key = settings.api_key,
        .model = settings.model,
        .endpoint = chat_completions_endpoint(settings),
        .label = settings.label,
        .reasoning_effort = settings.reasoning_effort,
        .http = std::move(http),
        .expected_result = false,
        .look_context = {},
        .run_look = {},
        .responses_url = std::string(openai_base) + "/v1/responses",
        .clock = settings.clock,
    };
    return client;
}

json::Value chat_request_body(DeepSeekClient const& client, std::vector<json::Value> messages)
{
    json::Value body {
        { "messages", std::move(messages) },
        { "model", client.model },
        { "stream", true },
        { "stream_options", { { "include_usage", true } } },
    };
    // An effort of "low" gives true and "none" gives false; without an effort the member is left
    // out and the provider decides.
    if (client.label == QWEN_LABEL && client.reasoning_effort)
        body["enable_thinking"] = *client.reasoning_effort != "minimal" && *client.reasoning_effort != "none";
    if (client.label != CUSTOM_LABEL)
        body["response_format"] = { { "type", "json_object" } };
    return body;
}

// Pieces may end anywhere, even inside a line or a character, so they go through the splitter and
// only whole lines are decoded. The end of the body finishes the loop, not the end marker.
Result<ChatStreamResult> read_chat_stream(Stream<std::string>& body, std::string_view label, StreamSink& sink,
                                          Clock const& clock)
{
    ChatStreamResult result;
    LineSplitter lines { LineSplitter::LineEnds::line_feed };
    GrowthClock growth;
    while (true) {
        std::optional<std::string> piece =
            TRY(next_event_with_watchdog(body, label, growth.last_len, growth.last_growth, clock));
        if (!piece)
            break;
        lines.feed(*piece);
        while (auto line = lines.next_line()) {
            std::optional<std::string> const payload = sse_data_payload(unicode::from_utf8_lossy(*line));
            if (!payload)
                continue;
            // The lines after the end marker wait in the splitter for the next piece; a body that
            // ends first leaves them unread.
            if (*payload == SSE_DONE_PAYLOAD)
                break;
            // A payload that is not valid JSON is skipped and the stream goes on.
            auto value = json::parse(*payload);
            if (value)
                handle_payload(*value, result, sink);
        }
        // Only the content length is observed, after each piece. Reasoning and tool-call pieces
        // leave that length unchanged, so they do not count as growth for the watchdog.
        growth.observe(result.content.size(), clock);
    }
    return result;
}

std::optional<NavigateStepResponse> chat_stream_answer(ChatStreamResult const& stream, std::string_view label,
                                                       StreamSink& sink)
{
    auto const forward_first = [&](NavigateStepResponse const& answer) {
        if (!answer.steps.empty())
            forward_stream_chunk(sink, answer.steps.front().instruction,
                                 static_cast<std::int64_t>(answer.steps.size()));
    };

    std::string_view const content = unicode::trim(stream.content);
    if (!content.empty()) {
        std::optional<NavigateStepResponse> answer = parse_chat_answer(content);
        if (!answer)
            answer = answer_from_plain_text(content);
        // When part of the instruction has already streamed, sending it again would show it twice.
        if (stream.caption.shown == 0)
            forward_first(*answer);
        return answer;
    }

    // Parsing starts at the first brace because parse_chat_answer accepts no prose in front of an
    // object, and reasoning usually begins with prose.
    auto const brace = stream.reasoning.find('{');
    if (brace == std::string::npos)
        return std::nullopt;
    std::optional<NavigateStepResponse> answer =
        parse_chat_answer(std::string_view(stream.reasoning).substr(brace));
    // Unlike content, reasoning has no plain-text fallback: without an answer object the attempt
    // counts as empty, and the model's thinking is not shown as guidance.
    if (!answer)
        return std::nullopt;
    // No check of the caption is needed for text from the reasoning, since handle_payload feeds it
    // the content alone.
    forward_first(*answer);
    LOG.info("{}: recovered answer from reasoning_content", label);
    return answer;
}

Result<ModelAnswer> send_chat_request(DeepSeekClient const& client, std::vector<json::Value> messages,
                                      StreamSink& sink)
{
    if (client.label == OPENAI_LABEL)
        return send_responses_request(client, messages, client.model, sink);

    // The messages are moved into the body here, so both attempts must share this one body.
    json::Value const body = chat_request_body(client, std::move(messages));
    // TRY leaves the loop on any error; only an attempt that ended without an answer reaches the
    // second round. The token counts returned are those of the attempt that answered.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::optional<ModelAnswer> answer = TRY(chat_attempt(client, body, sink));
        if (answer)
            return std::move(*answer);
        if (attempt == 1)
            LOG.warn("{}: empty content from stream, retrying once", client.label);
    }
    return fail("{} returned an empty response", client.label);
}

} // namespace korivane
