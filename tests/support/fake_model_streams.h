#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "router/stream_sink.h"
#include "support/fake_http_server.h"
#include "support/provider_streams.h"
#include "support/recording_stream_sink.h"

// Scripted streamed answers of the Anthropic Messages interface and of a local Ollama server, the
// recorded provider streams beside the repository, and a sink that records what a client streams to
// the caption. Serve the replies with FakeHttpServer.
namespace korivane::test {

// The bytes cut into network reads whose sizes run through `sizes` over and over.
std::vector<BodyPiece> cut_into_reads(std::string_view bytes, std::vector<std::size_t> const& sizes);
// One read per byte range, the cuts at the given offsets (inside a key, a character, an escape…).
std::vector<BodyPiece> cut_at(std::string_view bytes, std::vector<std::size_t> const& offsets);

// --- Anthropic ---------------------------------------------------------------------------------

// One server-sent event, ended by its blank line.
std::string sse_event(std::string_view name, std::string_view data);

struct AnthropicUsageScript {
    std::uint64_t input_tokens = 0;
    std::uint64_t cache_creation_input_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    std::uint64_t output_tokens = 0;
};

// The events up to and including the start of the navigate_step tool block.
std::string anthropic_stream_head(AnthropicUsageScript const& usage);
// One input_json_delta event carrying the piece.
std::string anthropic_tool_delta(std::string_view partial_json);
// The block's end, the message_delta with the output count and message_stop.
std::string anthropic_stream_tail(AnthropicUsageScript const& usage);
// An error event as the provider sends one inside a stream.
std::string anthropic_error_event(std::string_view type, std::string_view message);
// A whole stream whose tool input arrives in the given pieces, one event each.
std::string anthropic_tool_stream(std::vector<std::string> const& partial_json,
                                  AnthropicUsageScript const& usage);

// 200 with the event-stream content type and the body in the given reads.
ScriptedResponse anthropic_stream_reply(std::vector<BodyPiece> reads);

// --- Ollama ------------------------------------------------------------------------------------

// One answer line with a content piece (JSON-escaped here), ended by its line feed.
std::string ollama_content_line(std::string_view content);
// The last line of an answer: done, with the token counts.
std::string ollama_done_line(std::uint64_t prompt_eval_count, std::uint64_t eval_count);
// A whole answer whose content arrives in the given pieces, one line each, then the done line.
std::string ollama_answer_stream(std::vector<std::string> const& contents, std::uint64_t prompt_eval_count,
                                 std::uint64_t eval_count);

// 200 with the NDJSON content type and the body in the given reads.
ScriptedResponse ollama_stream_reply(std::vector<BodyPiece> reads);
// How a server that predates structured outputs refuses a schema as the format.
ScriptedResponse ollama_schema_refusal(int status = 400);

// --- caption ------------------------------------------------------------------------------------

// A request's sink whose only effect records every "stream_chunk" and "stream_reset" emitted.

} // namespace korivane::test
