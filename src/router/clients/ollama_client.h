#pragma once

#include <chrono>
#include <cstddef>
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
#include "util/stream.h"

namespace korivane {

// A local model may take long to load before it writes anything, so its requests get more time.
inline constexpr std::chrono::seconds OLLAMA_TIMEOUT { 120 };

// The client of a local Ollama server. Built by the router and only read while a request runs.
struct OllamaClient {
    std::string model;
    std::string base_url;
    // Sends "content-type: application/json" and no authorisation.
    http::HttpClient client;
    // The router's copy of the EXPECTED_RESULT switch, set after construction.
    bool expected_result = false;
};

// Fails only when the HTTP client cannot be built.
Result<OllamaClient> new_ollama_client(std::string model, std::string base_url,
                                       std::chrono::milliseconds timeout = OLLAMA_TIMEOUT);

// The base URL with every trailing "/" removed, then "/api/chat".
std::string ollama_chat_url(std::string_view base_url);

// What one streamed answer carried: the content pieces joined, and the token counts of the last
// lines that carried them.
struct OllamaStream {
    std::string text;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    // How much of the first instruction reached the sink; 0 when nothing did.
    std::size_t shown = 0;
};

// Reads the newline-delimited answer as it arrives and forwards the first instruction to the sink.
// Lines are cut at raw line feeds and decoded only when whole, so a character that a network read
// splits stays intact; blank lines, lines that are not JSON and an unfinished last line are
// skipped. Ends with "Ollama error: {}" when a line carries a text "error", or with the body's own
// read error. Not watched for stalls: the client's time-out bounds it.
Result<OllamaStream> read_ollama_stream(Stream<std::string>& body, StreamSink& sink);

// The final reading of the answer text: fences and text around the object are cut off; an answer
// that is no guidance answer, or has no steps, becomes one checkpoint step showing the model's
// text. Fails only on a blank answer. When nothing was shown while streaming, the first
// instruction goes to the sink whole.
Result<ModelAnswer> finish_ollama_answer(OllamaStream const& stream, StreamSink& sink);

// One guidance request: posts the messages with the answer schema as the format, resends once with
// plain JSON mode when the server refuses the schema, and reads the streamed answer. Blocking
// (bounded by the client's time-out); call from the router's worker.
Result<ModelAnswer> send_ollama_request(OllamaClient const& client, std::vector<json::Value> const& messages,
                                        StreamSink& sink);

} // namespace korivane
