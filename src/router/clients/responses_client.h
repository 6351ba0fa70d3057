#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/clients/chat_client.h"
#include "router/clients/model_answer.h"
#include "router/clients/stream_tally.h"
#include "router/stream_caption.h"
#include "router/stream_sink.h"
#include "util/clock.h"
#include "util/json/value.h"
#include "util/result.h"
#include "util/stream.h"

// The OpenAI Responses interface: navigate_step offered as a forced function tool, the look tools
// beside it when the request has something to look at, each look answered in a request chained to
// the previous response.
namespace korivane {

// What one streamed Responses answer (one pass) carried.
struct ResponsesPass {
    // The last function call announced, and its call id.
    std::string call_name;
    std::string call_id;
    std::string response_id;
    // Every arguments delta of the pass, in arrival order (several calls run together).
    std::string args_text;
    // Text the model wrote outside a function call. The guidance answer does not use it.
    std::string text;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool usage_logged = false;
    // How much of the first instruction reached the sink while the arguments streamed.
    InstructionCaption caption;
};

// Reads one Responses event stream to its end under the stream watchdog. The arguments of a call
// that is not a look tool stream their first instruction to the sink. An "error" event fails with
// "{label} Responses API stream error: {event}"; the watchdog's errors and the body's read error
// are logged with the stream's tally and returned unchanged.
Result<ResponsesPass> read_responses_stream(Stream<std::string>& body, std::string_view label,
                                            StreamSink& sink, Clock const& clock);

// One guidance request through the Responses interface, with at most two look calls. The token
// counts are summed over every request. Blocking (bounded by the time-out and the watchdog): call
// from the router's worker.
Result<ModelAnswer> send_responses_request(DeepSeekClient const& client,
                                           std::vector<json::Value> const& messages, std::string_view model,
                                           StreamSink& sink);

// The "output" of a function_call_output item answering a look call: the text, or the pictures as
// input_image entries, led by the caption as input_text for recall only.
json::Value look_call_output(LookCallOutcome const& outcome, std::string_view tool_name);

} // namespace korivane
