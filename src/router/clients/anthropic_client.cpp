/*
 * Sends one guidance request to the Anthropic Messages API and turns the streamed reply into an
 * answer with its token counts. The body forces a call of a single tool, so the answer arrives as
 * fragments of that tool's JSON input, spread over many events. The event loop joins the
 * fragments, shows the growing text to the sink and tracks usage; only after the stream has ended
 * is the joined text parsed. Failures of the transport, the HTTP status, the stream or the parse
 * all come back as errors, without a partial answer.
 */
#include "router/clients/anthropic_client.h"

#include <cmath>
#include <limits>
#include <utility>

#include "ai/answer_reader.h"
#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/navigate_step_schema.h"
#include "router/stream_caption.h"
#include "router/stream_watchdog.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/log.h"

namespace korivane {

namespace {

using json::member;
using json::non_negative_integer;

constexpr log::Target LOG { "korivane_backend_lib::ai::anthropic" };

constexpr std::string_view LABEL = "Anthropic";
constexpr std::int64_t MAX_TOKENS = 1024;

// Follows the keys one level at a time and gives null at the first one missing. The result points
// into the given value and is valid only as long as that value is.
json::Value const* path(json::Value const& value, std::initializer_list<char const*> keys)
{
    json::Value const* at = &value;
    for (char const* key : keys) {
        at = member(*at, key);
        if (!at)
            return nullptr;
    }
    return at;
}

// A missing key and a value that is not a string both give nothing, so callers need one check. The
// view borrows from the JSON value and must be copied to be kept beyond it.
std::optional<std::string_view> text_at(json::Value const& value, std::initializer_list<char const*> keys)
{
    json::Value const* found = path(value, keys);
    if (!found || !found->is_string())
        return std::nullopt;
    return std::string_view(found->get_ref<std::string const&>());
}

void log_cache_activity(AnthropicUsage const& usage, std::uint64_t billed)
{
    // Without cache activity the billed figure equals the plain input count, so there is nothing
    // worth logging.
    if (usage.cache_write == 0 && usage.cache_read == 0)
        return;
    std::uint64_t const raw = usage.uncached_input + usage.cache_write + usage.cache_read;
    LOG.info("[tokens] anthropic raw_in={} (uncached={} cache_write={} cache_read={}) billing_equivalent={}",
             raw, usage.uncached_input, usage.cache_write, usage.cache_read, billed);
}

// The provider reports an overload or a failure inside a stream that began fine; without this the
// answer would end as a parse failure of whatever tool input had arrived, hiding the cause.
Error stream_error_event(json::Value const& data, std::string_view raw)
{
    auto const type = text_at(data, { "error", "type" });
    auto const message = text_at(data, { "error", "message" });
    // When the event lacks a readable message its raw data is shown in full, so the cause still
    // reaches the log and the caller.
    return Error::format("Anthropic API error ({}): {}", type.value_or("error"), message.value_or(raw));
}

} // namespace

Result<AnthropicClient> new_anthropic_client(std::string api_key, std::string model,
                                             AnthropicClientOptions options)
{
    http::HttpOptions http_options;
    // The key is copied into the headers here, before the client struct takes the string by move;
    // swapping the two would send an empty key.
    http_options.default_headers = {
        { "x-api-key", api_key },
        { "anthropic-version", "2023-06-01" },
        { "anthropic-beta", "prompt-caching-2024-07-31" },
        { "content-type", "application/json" },
    };
    http_options.timeout = options.timeout;
    http_options.ca_file = std::move(options.ca_file);
    // TRY hands a failed creation straight back to the caller, so an AnthropicClient is only ever
    // returned with a working HTTP client object.
    http::HttpClient client = TRY(http::HttpClient::create(std::move(http_options)));
    return AnthropicClient { .api_key = std::move(api_key),
                             .model = std::move(model),
                             .client = std::move(client),
                             .expected_result = false,
                             .api_origin = std::move(options.api_origin) };
}

json::Value build_anthropic_body(std::string_view model, std::vector<json::Value> messages,
                                 bool expected_result)
{
    // The optional property must be added before the tool is moved into the body. The same flag
    // also selects the system prompt, so the prompt and the schema agree on whether an expected
    // result is asked for.
    json::Value tool = build_anthropic_navigate_step_tool();
    if (expected_result)
        add_expected_result_property(tool);
    json::Value system_block { { "cache_control", { { "type", "ephemeral" } } },
                               { "text", build_system_prompt(expected_result).str() },
                               { "type", "text" } };
    // The name in tool_choice must match the name of the tool in the list, since it is what forces
    // the model to call it.
    return json::Value {
        { "max_tokens", MAX_TOKENS },
        { "messages", json::Value(std::move(messages)) },
        { "model", std::string(model) },
        { "stream", true },
        { "system", json::Value::array({ std::move(system_block) }) },
        { "tool_choice", { { "name", "navigate_step" }, { "type", "tool" } } },
        { "tools", json::Value::array({ std::move(tool) }) },
    };
}

std::uint64_t billing_equivalent_input(AnthropicUsage const& usage)
{
    // For 1000 tokens written to the cache, 200 uncached and 5000 read from it, this is 1250 + 200
    // + 500 = 1950, against a raw count of 6200.
    double const weighted =
        (static_cast<double>(usage.cache_write) * 1.25 + static_cast<double>(usage.uncached_input)) +
        static_cast<double>(usage.cache_read) * 0.1;
    double const rounded = std::round(weighted);
    // 2^64 is exactly representable; anything at or past it saturates.
    if (!(rounded < 18446744073709551616.0))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

Result<AnthropicStream> read_anthropic_stream(Stream<SseEvent>& events, StreamSink& sink)
{
    // A sink without a clock is timed by the system clock; a sink with one lets the caller control
    // the time the watchdog sees.
    Clock const& clock = sink.effects.clock ? *sink.effects.clock : SystemClock::instance();
    AnthropicStream stream;
    InstructionCaption caption;
    GrowthClock growth;
    for (;;) {
        // The watchdog is given the size of the tool input so far and the time it last grew, so it
        // can judge progress by the answer itself. Its errors leave the loop here.
        std::optional<SseEvent> event =
            TRY(next_event_with_watchdog(events, LABEL, stream.tool_input.size(), growth.last_growth, clock));
        // The end of the event stream is what ends the loop successfully; whether the gathered
        // input is a complete answer is decided later, by the parse.
        if (!event)
            return stream;

        // Read with the nesting limit; data that is no JSON within it is read as null.
        json::Value const data = json::parse(event->data).value_or(json::Value());
        if (event->event == "message_start") {
            if (json::Value const* usage = path(data, { "message", "usage" })) {
                // At the start a count that is missing or not a non-negative integer is set to 0.
                // In message_delta such a count is skipped, so the figure already held is kept.
                stream.usage.uncached_input =
                    non_negative_integer(member(*usage, "input_tokens")).value_or(0);
                stream.usage.cache_write =
                    non_negative_integer(member(*usage, "cache_creation_input_tokens")).value_or(0);
                stream.usage.cache_read =
                    non_negative_integer(member(*usage, "cache_read_input_tokens")).value_or(0);
                // Logs the counts as they stand at the start; later changes from message_delta are
                // not logged again.
                log_cache_activity(stream.usage, billing_equivalent_input(stream.usage));
            }
        } else if (event->event == "message_delta") {
            if (auto output = non_negative_integer(path(data, { "usage", "output_tokens" })))
                stream.usage.output = *output;
            // The delta's counts are cumulative for the whole message and may have grown since the
            // start (the official SDKs take them too), so each input count it carries replaces ours.
            if (auto input = non_negative_integer(path(data, { "usage", "input_tokens" })))
                stream.usage.uncached_input = *input;
            if (auto written = non_negative_integer(path(data, { "usage", "cache_creation_input_tokens" })))
                stream.usage.cache_write = *written;
            if (auto read = non_negative_integer(path(data, { "usage", "cache_read_input_tokens" })))
                stream.usage.cache_read = *read;
        } else if (event->event == "content_block_start") {
            // Another tool_use block replaces the name, while its input is still appended to the
            // same text.
            if (text_at(data, { "content_block", "type" }) == "tool_use")
                stream.tool_name = std::string(text_at(data, { "content_block", "name" }).value_or(""));
        } else if (event->event == "content_block_delta") {
            auto const type = text_at(data, { "delta", "type" });
            if (type == "input_json_delta") {
                if (auto const piece = text_at(data, { "delta", "partial_json" })) {
                    stream.tool_input += *piece;
                    // The caption is given the whole input gathered so far, not the new piece,
                    // because a single fragment may hold only part of a key or a word.
                    caption.on_text(stream.tool_input, sink);
                }
            } else if (type == "text_delta") {
                if (auto const piece = text_at(data, { "delta", "text" }))
                    stream.text += *piece;
            }
        } else if (event->event == "error") {
            // Returning here discards the input gathered so far, so an answer broken off by the
            // provider is never parsed.
            Error error = stream_error_event(data, event->data);
            LOG.warn("[stream] {}", error.render());
            return std::unexpected(std::move(error));
        }
        // Runs after each event that did not end the loop, including kinds with no branch above.
        // Only tool input is measured, so text deltas do not count as growth.
        growth.observe(stream.tool_input.size(), clock);
    }
}

Result<ModelAnswer> send_anthropic_request(AnthropicClient const& client, std::vector<json::Value> messages,
                                           StreamSink& sink)
{
    json::Value const body = build_anthropic_body(client.model, std::move(messages), client.expected_result);
    auto request = client.client.post(client.api_origin + "/v1/messages");
    // Ties the request to the sink's stop signal, so that stopping the sink also ends the HTTP
    // exchange.
    request.json(body).stop_on(sink.stop);
    http::Response response = TRY(client.client.send(request));
    if (!response.is_success()) {
        int const status = response.status();
        // The error body is read whole, as it normally explains the refusal. If reading it fails,
        // that failure is returned in place of the status.
        std::string const text = TRY(response.text());
        return fail("Anthropic API error ({}): {}", http::status_text(status), text);
    }

    SseReader events(response);
    AnthropicStream const stream = TRY(read_anthropic_stream(events, sink));
    // Only the joined tool input is read; the tool's name and any plain text have no influence on
    // the answer. On failure the input is included in the error, to show what the model sent.
    auto answer = navigate_step_response_from_text(stream.tool_input);
    if (!answer)
        return fail("Failed to parse tool JSON: {}\n{}", answer.error().render(), stream.tool_input);
    // The reported input is the price-weighted figure, not the raw token count, so the caller's
    // totals reflect what cached tokens cost.
    std::uint64_t const input = billing_equivalent_input(stream.usage);
    return ModelAnswer { std::move(*answer), input, stream.usage.output };
}

} // namespace korivane
