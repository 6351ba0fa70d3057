#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "router/stream_caption.h"
#include "router/stream_sink.h"
#include "util/clock.h"
#include "util/json/value.h"
#include "util/result.h"
#include "util/sse.h"
#include "util/stream.h"

// Reading one streamed answer of the Gemini streamed-content interface: what the model called,
// wrote and counted, with the live caption forwarded while the navigate_step arguments arrive.
namespace korivane {

inline constexpr std::string_view GEMINI_STREAM_LABEL = "Gemini";

// The last "usageMetadata" of one answer. A count that is absent or not a non-negative integer is 0.
struct GeminiUsage {
    std::uint64_t prompt = 0;
    std::uint64_t cached = 0;
    std::uint64_t candidates = 0;
    std::uint64_t thoughts = 0;

    // The provider bills thinking as output.
    std::uint64_t output() const { return candidates + thoughts; }
    bool operator==(GeminiUsage const&) const = default;
};

// A call of one of the offered look tools; the latest of an answer wins.
struct GeminiLookCall {
    std::string name;
    std::optional<json::Value> args;
    std::optional<json::Value> id;
    bool operator==(GeminiLookCall const&) const = default;
};

struct GeminiPass {
    // The latest navigate_step arguments, as compact JSON.
    std::string args_text;
    // The text of the parts that are not thoughts.
    std::string answer_text;
    // The thought summaries, kept apart: they are the model's reasoning, never an answer.
    std::string thought_text;
    std::optional<GeminiLookCall> look_call;
    // The model turn to send back in a following look pass (see collect_model_part).
    std::vector<json::Value> model_parts;
    // Where the function call of `model_parts` stands.
    std::optional<std::size_t> model_call_at;
    // The compact size of the parts that added no text (pictures, look calls, empty parts): counted
    // with the texts against the runaway limit.
    std::uint64_t textless_part_bytes = 0;
    std::optional<GeminiUsage> usage;
};

// Reads one answer to its end. `look_names` are the look tools offered to the model; a call of any
// other function but navigate_step is ignored. The first instruction of the navigate_step
// arguments goes to the sink as it grows. Every wait runs under the stream watchdog, measured on
// `clock`; its StreamStalled and StreamRunaway errors and the stream's own errors end the read
// unchanged. Events whose data is not JSON are skipped.
Result<GeminiPass> read_gemini_stream(Stream<SseEvent>& events, std::span<std::string const> look_names,
                                      StreamSink& sink, Clock const& clock);

// The pass's state after one event's data, for readers that take events from elsewhere.
void take_gemini_event(GeminiPass& pass, InstructionCaption& caption, std::string_view data,
                       std::span<std::string const> look_names, StreamSink& sink);

} // namespace korivane
