#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "router/clients/model_answer.h"
#include "router/look_context.h"
#include "router/stream_sink.h"
#include "util/http.h"
#include "util/json/value.h"
#include "util/result.h"

namespace korivane {

// The public Gemini interface; the path, query and key header are the client's own.
inline constexpr std::string_view GEMINI_API_BASE = "https://generativelanguage.googleapis.com";
// Requests the model may be answering before it must give its navigate_step answer: one plus one
// per look call.
inline constexpr unsigned GEMINI_MAX_PASSES = 3;
inline constexpr std::string_view GEMINI_EMPTY_RESPONSE =
    "Gemini returned an empty response (possible safety filter or API error).";

// What one look call gave back, in the shape the client answers the model with.
struct GeminiLookOutcome {
    enum class Kind { text, error, pictures };
    Kind kind = Kind::error;
    // The result text, the error text, or the pictures' caption.
    std::string text;
    // Base64 JPEG, in order (pictures only).
    std::vector<std::string> pictures {};

    // For a call that was carried out: what it looked at, for the log.
    struct Record {
        std::string tool;
        std::array<std::int32_t, 4> region {};
        std::vector<std::uint64_t> turns;
        bool operator==(Record const&) const = default;
    };
    std::optional<Record> record {};

    bool operator==(GeminiLookOutcome const&) const = default;
};

// Carries out one look call; the router plugs in the look tools. Never fails: problems are error
// outcomes for the model.
using GeminiLookRunner = std::function<GeminiLookOutcome(std::string_view name, json::Value const& arguments,
                                                         LookContext const& context)>;

struct GeminiClientSettings {
    std::string api_key {};
    std::string model {};
    std::optional<std::string> reasoning_effort {};
    std::optional<std::int32_t> thinking_budget {};
    std::string base_url = std::string(GEMINI_API_BASE);
    // Covers connecting, the headers and the whole streamed answer of one pass.
    std::chrono::seconds timeout { 90 };
};

// The Gemini client. The router sets the look context and the switches before each request and
// holds its lock across send_gemini_request, which only reads the client.
struct GeminiClient {
    std::string api_key;
    std::string model;
    std::optional<std::string> reasoning_effort;
    std::optional<std::int32_t> thinking_budget;
    http::HttpClient http;
    std::shared_ptr<RgbaFrame const> look_frame {};
    std::shared_ptr<std::vector<RecallScreen> const> look_screens {};
    std::uint64_t recall_limit = 1;
    std::shared_ptr<LookTree const> look_tree {};
    bool expected_result = false;
    // 0 inspect, 1 read_text, 2 both.
    std::uint8_t inspect_tools = 0;
    // 0 off, 1 on, 2 note, 3 first.
    std::uint8_t inspect_mode = 0;

    std::string base_url = std::string(GEMINI_API_BASE);
    // Empty: every look call is answered "that tool is not available for this screen".
    GeminiLookRunner run_look {};

    LookContext look_context() const;
};

// Fails only when the HTTP client cannot be built.
Result<GeminiClient> create_gemini_client(GeminiClientSettings settings);

// One guidance request for the contents of build_gemini_contents: up to three passes, the first
// two of which may end in a look call that is answered in the next. Blocking (bounded by the
// time-out of each pass); call from the router's worker. The watchdog's errors come back as their
// kinds, for the router's one resend.
Result<ModelAnswer> send_gemini_request(GeminiClient const& client, std::vector<json::Value> const& contents,
                                        StreamSink& sink);

// --- the request's pieces, pure ---

struct GeminiThinking {
    // The "generationConfig" member; none: the body has none.
    std::optional<json::Value> generation_config;
    // What the log says of it.
    std::string description;
    bool operator==(GeminiThinking const&) const = default;
};
GeminiThinking gemini_thinking_config(std::optional<std::string> const& reasoning_effort,
                                      std::optional<std::int32_t> thinking_budget, std::string_view model);

// The tools offered in one pass: the function declarations and the names the model may call.
struct GeminiToolOffer {
    json::Value declarations;
    std::vector<std::string> allowed;
    bool operator==(GeminiToolOffer const&) const = default;
};
// None: the pass keeps the tools of the request as first built (no look tools at all).
std::optional<GeminiToolOffer> gemini_tool_offer(json::Value const& navigate_step_declaration,
                                                 json::Value const& declarations,
                                                 std::vector<std::string> const& look_names,
                                                 unsigned look_calls, std::uint8_t inspect_mode,
                                                 bool frame_present, std::uint8_t inspect_tools);

// The functionResponse part that answers a look call.
json::Value gemini_function_response(std::string_view name, std::optional<json::Value> const& id,
                                     GeminiLookOutcome const& outcome);

// A one-step answer read from a model's plain-text reply: the instruction, checkpoint, role, state
// summary and needs_input found by their markers, or the whole trimmed text as the instruction.
NavigateStepResponse gemini_answer_from_text(std::string_view answer_text);

} // namespace korivane
