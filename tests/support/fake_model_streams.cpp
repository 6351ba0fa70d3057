/*
 * Builds the byte streams with which model APIs answer: server-sent events in the Anthropic format
 * and newline-delimited JSON in the Ollama format. Whole streams are put together from single
 * events or lines, so a test can take a finished stream or assemble an unusual one from the parts.
 * The cutting functions divide such bytes into body pieces, which the stream reply functions send
 * as a chunked response with the matching content type.
 */
#include "support/fake_model_streams.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/file_contents.h"

namespace korivane::test {

std::filesystem::path provider_streams_dir()
{
    return KORIVANE_PROVIDER_STREAMS_DIR;
}

std::string provider_stream(std::string_view file_name)
{
    return read_file(provider_streams_dir() / file_name);
}

// Goes through the sizes in turn and starts over: 9 bytes with sizes {3, 4} give pieces of 3, 4
// and 2. `sizes` must not be empty, because its length is the divisor. Cuts may fall inside an
// event or a multi-byte character.
std::vector<BodyPiece> cut_into_reads(std::string_view bytes, std::vector<std::size_t> const& sizes)
{
    std::vector<BodyPiece> reads;
    std::size_t next_size = 0;
    while (!bytes.empty()) {
        // A size of 0 counts as 1, since otherwise the loop would never advance.
        std::size_t const size =
            std::min(std::max<std::size_t>(sizes[next_size++ % sizes.size()], 1), bytes.size());
        reads.push_back({ std::string(bytes.substr(0, size)) });
        bytes.remove_prefix(size);
    }
    return reads;
}

// Offsets count from the start, so 10 bytes cut at {2, 5} give pieces of 2, 3 and 5. They must
// ascend and stay within the bytes: `offset - from` is unsigned, and substr throws past the end.
std::vector<BodyPiece> cut_at(std::string_view bytes, std::vector<std::size_t> const& offsets)
{
    std::vector<BodyPiece> reads;
    std::size_t from = 0;
    for (std::size_t const offset : offsets) {
        reads.push_back({ std::string(bytes.substr(from, offset - from)) });
        from = offset;
    }
    reads.push_back({ std::string(bytes.substr(from)) });
    return reads;
}

// The blank line ends the event. `data` must be a single line, which dump() without indentation
// guarantees.
std::string sse_event(std::string_view name, std::string_view data)
{
    std::string event = "event: ";
    event += name;
    event += "\ndata: ";
    event += data;
    event += "\n\n";
    return event;
}

// Leaves content block 0 open, so the result needs anthropic_stream_tail() after it, with any
// deltas in between.
std::string anthropic_stream_head(AnthropicUsageScript const& usage)
{
    nlohmann::json const start = {
        { "type", "message_start" },
        { "message",
          { { "id", "msg_fake" },
            { "type", "message" },
            { "role", "assistant" },
            { "content", nlohmann::json::array() },
            { "model", "claude-fake" },
            { "usage",
              { { "input_tokens", usage.input_tokens },
                { "cache_creation_input_tokens", usage.cache_creation_input_tokens },
                { "cache_read_input_tokens", usage.cache_read_input_tokens },
                { "output_tokens", 1 } } } } },
    };
    // The input starts as an empty object; the actual arguments follow as text in the deltas.
    nlohmann::json const block = {
        { "type", "content_block_start" },
        { "index", 0 },
        { "content_block",
          { { "type", "tool_use" },
            { "id", "toolu_fake" },
            { "name", "navigate_step" },
            { "input", nlohmann::json::object() } } },
    };
    return sse_event("message_start", start.dump()) + sse_event("ping", R"({"type": "ping"})") +
           sse_event("content_block_start", block.dump());
}

// The fragment need not be valid JSON by itself, as it travels as an escaped string. It must be
// valid UTF-8, though, because dump() throws otherwise, so do not split a multi-byte character
// between fragments.
std::string anthropic_tool_delta(std::string_view partial_json)
{
    nlohmann::json const delta = { { "type", "content_block_delta" },
                                   { "index", 0 },
                                   { "delta",
                                     { { "type", "input_json_delta" }, { "partial_json", partial_json } } } };
    return sse_event("content_block_delta", delta.dump());
}

// Closes the block with the index the head opened, and only then gives the stop reason and the
// final output count.
std::string anthropic_stream_tail(AnthropicUsageScript const& usage)
{
    nlohmann::json const delta = { { "type", "message_delta" },
                                   { "delta",
                                     { { "stop_reason", "tool_use" }, { "stop_sequence", nullptr } } },
                                   { "usage", { { "output_tokens", usage.output_tokens } } } };
    return sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           sse_event("message_delta", delta.dump()) + sse_event("message_stop", R"({"type":"message_stop"})");
}

std::string anthropic_error_event(std::string_view type, std::string_view message)
{
    nlohmann::json const error = { { "type", "error" },
                                   { "error", { { "type", type }, { "message", message } } } };
    return sse_event("error", error.dump());
}

std::string anthropic_tool_stream(std::vector<std::string> const& partial_json,
                                  AnthropicUsageScript const& usage)
{
    std::string stream = anthropic_stream_head(usage);
    // The fragments {"a": and 1} become two deltas, which a client has to join before parsing.
    // With no fragments the tail follows the head directly.
    for (auto const& piece : partial_json)
        stream += anthropic_tool_delta(piece);
    return stream + anthropic_stream_tail(usage);
}

// Each piece becomes its own chunk, but ready pieces may still leave in one write unless the reply
// goes through piece_by_piece().
ScriptedResponse anthropic_stream_reply(std::vector<BodyPiece> reads)
{
    return ScriptedResponse::streamed(std::move(reads),
                                      { { "Content-Type", "text/event-stream; charset=utf-8" } });
}

std::string ollama_content_line(std::string_view content)
{
    nlohmann::json const line = { { "model", "llava" },
                                  { "created_at", "2025-01-01T00:00:00Z" },
                                  { "message", { { "role", "assistant" }, { "content", content } } },
                                  { "done", false } };
    // dump() escapes line breaks within the content, so the one added here is the only one and
    // marks the end of the object.
    return line.dump() + "\n";
}

std::string ollama_done_line(std::uint64_t prompt_eval_count, std::uint64_t eval_count)
{
    nlohmann::json const line = { { "model", "llava" },
                                  { "created_at", "2025-01-01T00:00:01Z" },
                                  { "message", { { "role", "assistant" }, { "content", "" } } },
                                  { "done", true },
                                  { "done_reason", "stop" },
                                  { "prompt_eval_count", prompt_eval_count },
                                  { "eval_count", eval_count } };
    return line.dump() + "\n";
}

// With no contents the stream is just the final line, which carries the token counts and an empty
// message.
std::string ollama_answer_stream(std::vector<std::string> const& contents, std::uint64_t prompt_eval_count,
                                 std::uint64_t eval_count)
{
    std::string stream;
    for (auto const& content : contents)
        stream += ollama_content_line(content);
    return stream + ollama_done_line(prompt_eval_count, eval_count);
}

ScriptedResponse ollama_stream_reply(std::vector<BodyPiece> reads)
{
    return ScriptedResponse::streamed(std::move(reads), { { "Content-Type", "application/x-ndjson" } });
}

ScriptedResponse ollama_schema_refusal(int status)
{
    // In the raw string the backslashes stay in the body, where they are JSON escapes for the
    // inner quotes.
    return ScriptedResponse::text(status, R"({"error":"invalid format: expected \"json\" or a JSON schema"})",
                                  { { "Content-Type", "application/json; charset=utf-8" } });
}

} // namespace korivane::test
