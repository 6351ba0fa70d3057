#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/clients/model_answer.h"
#include "router/stream_sink.h"
#include "util/http.h"
#include "util/json/value.h"
#include "util/result.h"
#include "util/sse.h"

namespace korivane {

inline constexpr std::string_view ANTHROPIC_API_ORIGIN = "https://api.anthropic.com";
// Covers connecting, the headers and the whole streamed answer of one request.
inline constexpr std::chrono::seconds ANTHROPIC_TIMEOUT { 90 };

// The Anthropic Messages client. Built by the router and only read while a request runs, so one
// client may serve requests from any thread.
struct AnthropicClient {
    std::string api_key;
    std::string model;
    // Carries the key, the API version, the prompt-caching beta and the content type on every
    // request.
    http::HttpClient client;
    // The router's copy of the EXPECTED_RESULT switch, set after construction.
    bool expected_result = false;
    // Where /v1/messages is posted: the provider itself, or a local stand-in in tests.
    std::string api_origin = std::string(ANTHROPIC_API_ORIGIN);
};

struct AnthropicClientOptions {
    std::string api_origin = std::string(ANTHROPIC_API_ORIGIN);
    std::chrono::milliseconds timeout = ANTHROPIC_TIMEOUT;
    // Extra trust (tests serve TLS with their own CA).
    std::optional<std::string> ca_file {};
};

// Fails when the key is no valid header value (a control character other than tab) or the HTTP
// client cannot be built.
Result<AnthropicClient> new_anthropic_client(std::string api_key, std::string model,
                                             AnthropicClientOptions options = {});

// The request body: a forced navigate_step call, 1024 tokens at most, streamed, with the system
// prompt and the tool marked for prompt caching. The messages go in unchanged.
json::Value build_anthropic_body(std::string_view model, std::vector<json::Value> messages,
                                 bool expected_result);

// The input counts of a message_start and the output count of the last message_delta.
struct AnthropicUsage {
    std::uint64_t uncached_input = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;
    bool operator==(AnthropicUsage const&) const = default;
};

// The input as billed: cache writes cost 1.25 of a plain input token and cache reads 0.1, rounded
// half away from zero and saturated at the largest count.
std::uint64_t billing_equivalent_input(AnthropicUsage const& usage);

// What one streamed answer carried, before it is read as a guidance answer.
struct AnthropicStream {
    // The name of the last tool_use block begun.
    std::string tool_name;
    // Every input_json_delta piece, in arrival order.
    std::string tool_input;
    // Every text_delta piece; never part of the answer, kept for diagnosis.
    std::string text;
    AnthropicUsage usage;
};

// Runs the event loop of one answer: gathers the tool input under the stream watchdog (measured on
// the sink's clock), forwards the first instruction to the sink while it arrives, and keeps the
// token counts. Ends with the watchdog's errors unchanged, the stream's own error, or the
// provider's error event as "Anthropic API error ({type}): {message}".
Result<AnthropicStream> read_anthropic_stream(Stream<SseEvent>& events, StreamSink& sink);

// One guidance request: posts the body, reads the streamed answer and reads its tool input as the
// answer. Blocking (bounded by the client's time-out); call from the router's worker. Never
// retries: a resend after a stalled or runaway stream is the router's.
Result<ModelAnswer> send_anthropic_request(AnthropicClient const& client, std::vector<json::Value> messages,
                                           StreamSink& sink);

} // namespace korivane
