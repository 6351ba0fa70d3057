#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "router/clients/model_answer.h"
#include "router/look_context.h"
#include "router/stream_caption.h"
#include "router/stream_sink.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/json/value.h"
#include "util/result.h"
#include "util/stream.h"

namespace korivane {

// What one look call gave back, for the model and for the log.
struct LookCallPictures {
    // Base64 JPEG pictures, in order.
    std::vector<std::string> pictures;
    std::string caption;
};
struct LookCallRecord {
    std::string label;
    std::array<std::int32_t, 4> region {};
    std::vector<std::uint64_t> turns;
};
struct LookCallOutcome {
    // A result or error text for the model, or pictures with their caption.
    std::variant<std::string, LookCallPictures> reply;
    // Present for a look that was carried out.
    std::optional<LookCallRecord> record;
};
// Carries out one look call (its arguments, its tool name, the request's look context) on the
// request's task. Never fails: a look that cannot be served answers with a text for the model.
using LookRunner = std::function<LookCallOutcome(json::Value const& arguments, std::string_view name,
                                                 LookContext const& context)>;

// The answer given when no look runner is plugged in.
inline constexpr std::string_view LOOK_UNAVAILABLE = "that tool is not available for this screen";

inline constexpr std::string_view DEEPSEEK_LABEL = "DeepSeek";
inline constexpr std::string_view OPENAI_LABEL = "OpenAI";
inline constexpr std::string_view QWEN_LABEL = "Qwen";
inline constexpr std::string_view CUSTOM_LABEL = "Custom";

struct DeepSeekClientSettings {
    // "DeepSeek", "OpenAI", "Qwen" or "Custom": chooses the endpoint and the request variant.
    std::string label;
    std::string api_key;
    std::string model;
    // QWEN_BASE_URL or CUSTOM_BASE_URL, for those two labels.
    std::string base_url;
    std::optional<std::string> reasoning_effort;
    // The providers' hosts; tests point them at their fake servers.
    std::string deepseek_api_base = "https://api.deepseek.com";
    std::string openai_api_base = "https://api.openai.com";
    // Covers connecting, the headers and the whole streamed body of each request.
    std::chrono::seconds timeout { 90 };
    // Extra trust (tests serve TLS with their own CA).
    std::optional<std::string> ca_file;
    Clock const* clock = &SystemClock::instance();
};

// The one client of every OpenAI-compatible provider. The label picks the request: "OpenAI" goes to
// the Responses interface, the others to their chat-completions endpoint. A request only reads the
// client; the router sets expected_result, the look context and the look runner before a request.
struct DeepSeekClient {
    std::string api_key;
    std::string model;
    // The full URL of the chat-completions resource.
    std::string endpoint;
    std::string label;
    std::optional<std::string> reasoning_effort;
    http::HttpClient http;
    bool expected_result = false;
    // What the Responses client's look tools may look at (frame, earlier screens, recall limit, UI
    // tree, which inspect tools, the inspect mode).
    LookContext look_context;
    LookRunner run_look;
    // The Responses resource, on the OpenAI host.
    std::string responses_url;
    Clock const* clock = &SystemClock::instance();

    // Fails only when the HTTP client cannot be built.
    static Result<DeepSeekClient> create(DeepSeekClientSettings settings);
};

// The chat-completions URL of a label: the provider's own for DeepSeek and OpenAI; for Qwen and
// Custom the configured base without its trailing slashes, then "/chat/completions".
std::string chat_completions_endpoint(DeepSeekClientSettings const& settings);

// The request body, members in ascending key order: enable_thinking (Qwen with an effort; false only
// for exactly "minimal" or "none"), messages, model, response_format (all but Custom), stream,
// stream_options.
json::Value chat_request_body(DeepSeekClient const& client, std::vector<json::Value> messages);

// A tool call seen in a chat stream. The guidance request asks for none and ignores them; they are
// kept so that what a stream carried can be checked whole.
struct ChatToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

// What one streamed chat answer carried.
struct ChatStreamResult {
    std::string content;
    std::string reasoning;
    std::optional<std::string> finish_reason;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::vector<ChatToolCall> tool_calls;
    // How much of the first instruction reached the sink while the content streamed.
    InstructionCaption caption;
};

// Reads a chat-completions event stream to its end under the stream watchdog, forwarding the first
// instruction of the content to the sink as it grows. Fails with the watchdog's errors or the
// body's read error, unchanged.
Result<ChatStreamResult> read_chat_stream(Stream<std::string>& body, std::string_view label, StreamSink& sink,
                                          Clock const& clock);

// The answer in a finished stream: the content read by parse_chat_answer, else as plain text; with
// no content, the answer object in the reasoning from its first "{". The first instruction goes to
// the sink when nothing of it streamed. Nothing when the attempt produced no answer.
std::optional<NavigateStepResponse> chat_stream_answer(ChatStreamResult const& stream, std::string_view label,
                                                       StreamSink& sink);

// One guidance request. "OpenAI" is answered by send_responses_request; every other label posts the
// chat body and, when the stream yields no answer, posts it once more. Blocking (bounded by the
// time-out and the watchdog): call from the router's worker. StreamStalled and StreamRunaway come
// back as their kinds.
Result<ModelAnswer> send_chat_request(DeepSeekClient const& client, std::vector<json::Value> messages,
                                      StreamSink& sink);

} // namespace korivane
