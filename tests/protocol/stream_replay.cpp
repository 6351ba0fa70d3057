// Runs a recorded stream through our stream-reading layers and prints what they assembled as one
// JSON object, for comparison with what the providers' SDKs assemble from the same bytes.
//
//   protocol_stream_replay <anthropic|gemini|chat|responses|ollama> <url>
//       posts to the URL (a local server replaying a recording) and reads the answer as that
//       provider's client does.
//   protocol_stream_replay sse <file>
//       reads the file with our event-stream reader, whole and cut into pieces at every place, and
//       prints the events of the whole read with any cut that read differently.

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "router/clients/anthropic_client.h"
#include "router/clients/chat_client.h"
#include "router/clients/gemini_stream.h"
#include "router/clients/ollama_client.h"
#include "router/clients/responses_client.h"
#include "support/recording_stream_sink.h"
#include "util/http.h"
#include "util/sse.h"

namespace korivane {
namespace {

using json::Value;

// The look tools a Gemini or Responses pass may be offered.
std::vector<std::string> const LOOK_NAMES { "inspect", "read_text", "recall", "ui_tree" };

Value anthropic_result(Stream<std::string>& body, StreamSink& sink)
{
    SseReader events(body);
    auto const stream = read_anthropic_stream(events, sink);
    if (!stream)
        return Value { { "error", stream.error().render() } };
    return Value {
        { "tool_name", stream->tool_name },
        { "arguments", stream->tool_input },
        { "text", stream->text },
        { "usage",
          { { "input_tokens", stream->usage.uncached_input },
            { "cache_creation_input_tokens", stream->usage.cache_write },
            { "cache_read_input_tokens", stream->usage.cache_read },
            { "output_tokens", stream->usage.output } } },
    };
}

Value gemini_result(Stream<std::string>& body, StreamSink& sink)
{
    SseReader events(body);
    auto const pass = read_gemini_stream(events, LOOK_NAMES, sink, SystemClock::instance());
    if (!pass)
        return Value { { "error", pass.error().render() } };
    Value result {
        { "arguments", pass->args_text },
        { "text", pass->answer_text },
        { "thought_text", pass->thought_text },
        { "look_call", nullptr },
        { "usage", nullptr },
    };
    if (pass->look_call)
        result["look_call"] =
            Value { { "name", pass->look_call->name }, { "args", pass->look_call->args.value_or(Value()) } };
    if (pass->usage)
        result["usage"] = Value { { "promptTokenCount", pass->usage->prompt },
                                  { "cachedContentTokenCount", pass->usage->cached },
                                  { "candidatesTokenCount", pass->usage->candidates },
                                  { "thoughtsTokenCount", pass->usage->thoughts } };
    return result;
}

Value chat_result(Stream<std::string>& body, StreamSink& sink)
{
    auto const stream = read_chat_stream(body, "DeepSeek", sink, SystemClock::instance());
    if (!stream)
        return Value { { "error", stream.error().render() } };
    Value calls = Value::array();
    for (auto const& call : stream->tool_calls)
        calls.push_back({ { "id", call.id }, { "name", call.name }, { "arguments", call.arguments } });
    return Value {
        { "content", stream->content },
        { "reasoning", stream->reasoning },
        { "finish_reason", stream->finish_reason ? Value(*stream->finish_reason) : Value() },
        { "tool_calls", calls },
        { "usage",
          { { "prompt_tokens", stream->prompt_tokens },
            { "completion_tokens", stream->completion_tokens } } },
    };
}

Value responses_result(Stream<std::string>& body, StreamSink& sink)
{
    auto const pass = read_responses_stream(body, "OpenAI", sink, SystemClock::instance());
    if (!pass)
        return Value { { "error", pass.error().render() } };
    return Value {
        { "call_name", pass->call_name },
        { "call_id", pass->call_id },
        { "arguments", pass->args_text },
        { "text", pass->text },
        { "response_id", pass->response_id },
        { "usage", { { "input_tokens", pass->input_tokens }, { "output_tokens", pass->output_tokens } } },
    };
}

Value ollama_result(Stream<std::string>& body, StreamSink& sink)
{
    auto const stream = read_ollama_stream(body, sink);
    if (!stream)
        return Value { { "error", stream.error().render() } };
    return Value {
        { "content", stream->text },
        { "usage",
          { { "prompt_eval_count", stream->input_tokens }, { "eval_count", stream->output_tokens } } },
    };
}

int replay(std::string const& provider, std::string const& url)
{
    auto const http = http::HttpClient::create();
    if (!http) {
        std::cerr << http.error().render() << "\n";
        return 1;
    }
    auto response = http->send(http->post(url).body("{}"));
    if (!response) {
        std::cerr << response.error().render() << "\n";
        return 1;
    }
    test::RecordingSink recorder;
    Value result;
    if (provider == "anthropic")
        result = anthropic_result(*response, recorder.sink());
    else if (provider == "gemini")
        result = gemini_result(*response, recorder.sink());
    else if (provider == "chat")
        result = chat_result(*response, recorder.sink());
    else if (provider == "responses")
        result = responses_result(*response, recorder.sink());
    else if (provider == "ollama")
        result = ollama_result(*response, recorder.sink());
    else {
        std::cerr << "unknown provider " << provider << "\n";
        return 2;
    }
    result["caption"] = recorder.caption();
    std::cout << result.dump() << "\n";
    return 0;
}

// Hands out the given pieces, then ends.
class PieceStream final : public Stream<std::string> {
public:
    explicit PieceStream(std::deque<std::string> pieces) : m_pieces(std::move(pieces)) {}

    Result<StreamStep<std::string>> next(std::optional<Deadline> const&) override
    {
        if (m_pieces.empty())
            return StreamStep<std::string>(StreamEnd {});
        std::string piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        return StreamStep<std::string>(std::move(piece));
    }

private:
    std::deque<std::string> m_pieces;
};

Value read_events(std::deque<std::string> pieces)
{
    PieceStream source(std::move(pieces));
    SseReader reader(source);
    Value events = Value::array();
    for (;;) {
        auto step = reader.next(std::nullopt);
        if (!step)
            return Value { { "error", step.error().render() } };
        auto* event = std::get_if<SseEvent>(&*step);
        if (!event)
            return events;
        events.push_back({ { "event", event->event }, { "data", event->data }, { "id", event->id } });
    }
}

int read_sse_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 1;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    std::string const bytes = contents.str();

    Value const whole = read_events({ bytes });
    Value cuts_that_differ = Value::array();
    auto const compare = [&](std::deque<std::string> pieces, std::string const& how) {
        if (read_events(std::move(pieces)) != whole)
            cuts_that_differ.push_back(how);
    };
    for (std::size_t at = 0; at <= bytes.size(); ++at)
        compare({ bytes.substr(0, at), bytes.substr(at) }, "cut at " + std::to_string(at));
    for (std::size_t size = 1; size <= 7; ++size) {
        std::deque<std::string> pieces;
        for (std::size_t at = 0; at < bytes.size(); at += size)
            pieces.push_back(bytes.substr(at, size));
        compare(std::move(pieces), "pieces of " + std::to_string(size));
    }
    std::cout << Value { { "events", whole }, { "cuts_that_differ", cuts_that_differ } }.dump() << "\n";
    return 0;
}

} // namespace
} // namespace korivane

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: protocol_stream_replay <provider|sse> <url|file>\n";
        return 2;
    }
    std::string const mode = argv[1];
    if (mode == "sse")
        return korivane::read_sse_file(argv[2]);
    return korivane::replay(mode, argv[2]);
}
