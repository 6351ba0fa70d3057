/*
 * Carries one guidance request to an Ollama server and turns the streamed reply into a
 * ModelAnswer. send_ollama_request posts the messages, falls back to plain JSON mode on a refusal,
 * and hands the response to read_ollama_stream, which gathers text and token counts in an
 * OllamaStream. finish_ollama_answer then reads the whole text as a guidance answer. The stream's
 * shown count ties the last two together: the final reading forwards an instruction only if the
 * caption has shown nothing.
 */
#include "router/clients/ollama_client.h"

#include <utility>

#include "ai/answer_reader.h"
#include "ai/expected_result.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/ollama_messages.h"
#include "router/stream_caption.h"
#include "router/stream_watchdog.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/log.h"
#include "util/ndjson.h"
#include "util/unicode.h"

namespace korivane {

namespace {

using json::member;
using json::non_negative_integer;

constexpr log::Target LOG { "korivane_backend_lib::ai::ollama" };

constexpr std::string_view NO_OUTPUT =
    "Ollama returned no output (the server replied but the model generated nothing). This usually means the "
    "model stalled under the JSON-schema constraint or is still loading — retry, or try a different vision "
    "model.";
constexpr std::string_view FALLBACK_STATE_SUMMARY = "Continuing task...";
constexpr std::string_view OPENING_FENCE = "```json";
constexpr std::string_view FENCE = "```";

// Models asked for bare JSON still wrap it in a Markdown fence or a sentence now and then.
std::string_view strip_fences(std::string_view text)
{
    // The longer fence has to go first: removing the bare one from "```json" would leave the word
    // "json" at the front of the text.
    while (text.starts_with(OPENING_FENCE))
        text.remove_prefix(OPENING_FENCE.size());
    while (text.starts_with(FENCE))
        text.remove_prefix(FENCE.size());
    while (text.ends_with(FENCE))
        text.remove_suffix(FENCE.size());
    text = unicode::trim(text);
    // Cutting from the first opening brace to the last closing one keeps nested objects whole:
    // 'Sure: {"steps": [{}]} Done' becomes '{"steps": [{}]}'. Text without such a pair is returned
    // trimmed but otherwise uncut.
    auto const open = text.find('{');
    auto const close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return text.substr(open, close - open + 1);
    return text;
}

// The fixed summary fills the field that the model would have written, and the checkpoint makes
// the step wait for the user.
NavigateStepResponse fallback_answer(std::string instruction)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.checkpoint = true;
    NavigateStepResponse answer;
    answer.steps.push_back(std::move(step));
    answer.state_summary = std::string(FALLBACK_STATE_SUMMARY);
    return answer;
}

// Takes the messages by reference, so the same list can be posted again with another format. An
// HTTP error status comes back as an ordinary response for the caller to judge; only a failed
// exchange is an error here.
Result<http::Response> post(OllamaClient const& client, std::string const& url,
                            std::vector<json::Value> const& messages, json::Value format,
                            std::stop_token const& stop)
{
    auto request = client.client.post(url);
    request.json(build_ollama_body(client.model, messages, std::move(format))).stop_on(stop);
    return client.client.send(request);
}

} // namespace

Result<OllamaClient> new_ollama_client(std::string model, std::string base_url,
                                       std::chrono::milliseconds timeout)
{
    http::HttpOptions options;
    options.default_headers = { { "content-type", "application/json" } };
    options.timeout = timeout;
    http::HttpClient client = TRY(http::HttpClient::create(std::move(options)));
    return OllamaClient { .model = std::move(model),
                          .base_url = std::move(base_url),
                          .client = std::move(client),
                          .expected_result = false };
}

std::string ollama_chat_url(std::string_view base_url)
{
    // For example "host//" gives "host/api/chat", without a doubled slash.
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + "/api/chat";
}

Result<OllamaStream> read_ollama_stream(Stream<std::string>& body, StreamSink& sink)
{
    OllamaStream stream;
    InstructionCaption caption;
    LineReader lines(body);
    for (;;) {
        StreamStep<std::string> step = TRY(lines.next(std::nullopt));
        auto* line = std::get_if<std::string>(&step);
        if (!line)
            break; // the end: without a deadline no wait is ever cut short
        std::string_view const trimmed = unicode::trim(*line);
        if (trimmed.empty())
            continue;
        auto parsed = json::parse(trimmed);
        if (!parsed)
            continue;
        json::Value const& value = *parsed;

        // Checked before anything else on the line; the text gathered so far is dropped with the
        // failure.
        if (json::Value const* error = member(value, "error"); error && error->is_string())
            return fail("Ollama error: {}", error->get_ref<std::string const&>());
        // The counts are assigned, not added up, so a later line replaces an earlier one and a
        // line without them changes nothing.
        if (auto const input = non_negative_integer(member(value, "prompt_eval_count")))
            stream.input_tokens = *input;
        if (auto const output = non_negative_integer(member(value, "eval_count")))
            stream.output_tokens = *output;
        json::Value const* message = member(value, "message");
        json::Value const* content = message ? member(*message, "content") : nullptr;
        if (content && content->is_string() && !content->get_ref<std::string const&>().empty()) {
            // Each line brings only the next piece, so '{"st' and 'eps"' join to '{"steps"'.
            stream.text += content->get_ref<std::string const&>();
            // This exchange has no runaway limit; its caption stops where the other clients' answers
            // would: the first instruction is long shown by then.
            if (stream.text.size() <= STREAM_RUNAWAY_LIMIT) {
                // The caption is given the whole text so far, not just the new piece. Past the
                // limit the text keeps growing for the final reading, but the caption and its
                // count stand still.
                caption.on_text(stream.text, sink);
                stream.shown = caption.shown;
            }
        }
    }
    return stream;
}

Result<ModelAnswer> finish_ollama_answer(OllamaStream const& stream, StreamSink& sink)
{
    std::string_view const text = unicode::trim(stream.text);
    if (text.empty())
        return fail(std::string(NO_OUTPUT));

    auto parsed = navigate_step_response_from_text(strip_fences(text));
    if (parsed && !parsed->steps.empty()) {
        // The instruction must be forwarded before the answer is moved into the result below.
        if (stream.shown == 0)
            forward_stream_chunk(sink, parsed->steps.front().instruction,
                                 static_cast<std::int64_t>(parsed->steps.size()));
        return ModelAnswer { std::move(*parsed), stream.input_tokens, stream.output_tokens };
    }

    // The step shows the trimmed text as the model wrote it, not the version cut down by
    // strip_fences.
    NavigateStepResponse answer = fallback_answer(std::string(text));
    if (stream.shown == 0)
        forward_stream_chunk(sink, text, 1);
    return ModelAnswer { std::move(answer), stream.input_tokens, stream.output_tokens };
}

Result<ModelAnswer> send_ollama_request(OllamaClient const& client, std::vector<json::Value> const& messages,
                                        StreamSink& sink)
{
    std::string const url = ollama_chat_url(client.base_url);
    json::Value schema = build_ollama_format_schema();
    // Has to happen before the post, which moves the schema into the request body.
    if (client.expected_result)
        add_expected_result_property(schema);

    http::Response response = TRY(post(client, url, messages, std::move(schema), sink.stop));
    // Every unsuccessful status leads to the resend, whatever its cause; a failed exchange does
    // not, since TRY has already returned it.
    if (!response.is_success()) {
        LOG.warn(
            "Ollama rejected the JSON-schema format (status {}); retrying with format=json. Update Ollama "
            "for structured-output support.",
            http::status_text(response.status()));
        // Older servers know only the plain JSON mode; the refused answer's body says nothing more.
        response = TRY(post(client, url, messages, json::Value("json"), sink.stop));
        if (!response.is_success()) {
            int const status = response.status();
            // If the error body cannot be read, that read error is returned in place of the status
            // message.
            std::string const body = TRY(response.text());
            return fail("Ollama API error ({}): {}", http::status_text(status), body);
        }
    }

    OllamaStream const stream = TRY(read_ollama_stream(response, sink));
    return finish_ollama_answer(stream, sink);
}

} // namespace korivane
