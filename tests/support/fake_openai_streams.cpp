/*
 * Builds the text of streamed OpenAI-style answers and the scripted replies that carry them. Each
 * event is a JSON object dumped on one line and framed by sse_data; the stream builders join such
 * events in sending order, cutting long text with deltas. A finished stream can go through
 * cut_into_reads and then sse_reply, so that network cuts fall independently of event borders. The
 * functions share no state, so equal arguments give equal bytes.
 */
#include "support/fake_openai_streams.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/file_contents.h"

namespace korivane::test {

namespace {

// The delta sits in the only entry of choices; json::array is spelled out so that the braces
// around a single object give a one-element array.
std::string chunk_with_delta(nlohmann::json delta)
{
    nlohmann::json const chunk = {
        { "id", "chatcmpl-1" },
        { "object", "chat.completion.chunk" },
        { "choices", nlohmann::json::array({ { { "index", 0 }, { "delta", std::move(delta) } } }) },
    };
    return sse_data(chunk.dump());
}

// Pieces of about `size` bytes, each ending at a character boundary, as providers send deltas.
std::vector<std::string_view> deltas(std::string_view text, std::size_t size)
{
    // The size must be at least 1: with 0, a piece starting at a character's first byte would be
    // empty and the loop would not advance. The views point into text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + size);
        // Bytes of the form 10xxxxxx continue a character, so the end moves past them: "aé" has 3
        // bytes, and size 2 gives one piece of 3. Half a character would make dump() throw on
        // invalid UTF-8.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

} // namespace

std::string sse_data(std::string_view json)
{
    // The blank line ends the event, so the JSON must hold no raw line break; dump() without
    // indentation escapes those inside strings.
    std::string line = "data: ";
    line += json;
    line += "\n\n";
    return line;
}

std::string chat_content_chunk(std::string_view content)
{
    return chunk_with_delta({ { "content", content } });
}

std::string chat_reasoning_chunk(std::string_view reasoning)
{
    return chunk_with_delta({ { "reasoning_content", reasoning } });
}

// The finish_reason stands beside the delta, not inside it, so chunk_with_delta cannot build this
// chunk.
std::string chat_finish_chunk(std::string_view reason)
{
    nlohmann::json const chunk = {
        { "choices",
          nlohmann::json::array(
              { { { "index", 0 }, { "delta", nlohmann::json::object() }, { "finish_reason", reason } } }) },
    };
    return sse_data(chunk.dump());
}

std::string chat_usage_chunk(std::uint64_t prompt, std::uint64_t completion,
                             std::optional<std::uint64_t> cached)
{
    nlohmann::json usage = { { "prompt_tokens", prompt },
                             { "completion_tokens", completion },
                             { "total_tokens", prompt + completion } };
    // A given count of 0 is still written; only an absent one leaves the field out. It does not
    // change the total: 10 prompt, 5 completion and 4 cached tokens still total 15.
    if (cached)
        usage["prompt_tokens_details"] = { { "cached_tokens", *cached } };
    return sse_data(nlohmann::json { { "choices", nlohmann::json::array() }, { "usage", usage } }.dump());
}

std::string chat_stream(std::string_view content, std::size_t delta_size, std::uint64_t prompt,
                        std::uint64_t completion)
{
    // Empty content gives no content chunk, but the finish, usage and [DONE] events still follow.
    std::string stream;
    for (auto delta : deltas(content, delta_size))
        stream += chat_content_chunk(delta);
    stream += chat_finish_chunk("stop");
    stream += chat_usage_chunk(prompt, completion);
    stream += SSE_DONE;
    return stream;
}

std::string responses_created(std::string_view response_id)
{
    return sse_data(nlohmann::json { { "type", "response.created" },
                                     { "response", { { "id", response_id }, { "status", "in_progress" } } } }
                        .dump());
}

std::string responses_function_call_added(std::string_view name, std::string_view call_id)
{
    // The arguments start empty here; their text arrives only through the delta events that
    // follow.
    return sse_data(nlohmann::json {
        { "type", "response.output_item.added" },
        { "output_index", 0 },
        { "item",
          { { "type", "function_call" }, { "name", name }, { "call_id", call_id }, { "arguments", "" } } } }
                        .dump());
}

std::string responses_arguments_delta(std::string_view delta)
{
    return sse_data(
        nlohmann::json { { "type", "response.function_call_arguments.delta" }, { "delta", delta } }.dump());
}

std::string responses_completed(std::string_view response_id, std::uint64_t input, std::uint64_t output)
{
    return sse_data(nlohmann::json { { "type", "response.completed" },
                                     { "response",
                                       { { "id", response_id },
                                         { "status", "completed" },
                                         { "usage",
                                           { { "input_tokens", input },
                                             { "output_tokens", output },
                                             { "total_tokens", input + output } } } } } }
                        .dump());
}

std::string responses_call_stream(std::string_view response_id, std::string_view name,
                                  std::string_view call_id, std::string_view arguments,
                                  std::size_t delta_size, std::uint64_t input, std::uint64_t output)
{
    std::string stream = responses_created(response_id) + responses_function_call_added(name, call_id);
    for (auto delta : deltas(arguments, delta_size))
        stream += responses_arguments_delta(delta);
    stream += responses_completed(response_id, input, output);
    return stream;
}

ScriptedResponse sse_reply(std::vector<std::string> pieces)
{
    std::vector<BodyPiece> body;
    for (auto& piece : pieces)
        body.push_back({ std::move(piece) });
    return ScriptedResponse::streamed(std::move(body), { { "Content-Type", "text/event-stream" } });
}

std::vector<std::string> cut_into_reads(std::string_view bytes, std::size_t max_size)
{
    std::vector<std::string> reads;
    std::size_t size = 1;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        // Sizes depend only on the offset and the number of reads so far: with max_size 5 they run
        // 1, 4, 3, 5. The maximum must not be 0, as it is the divisor; substr shortens the last
        // read to what is left.
        size = 1 + (at * 7 + reads.size()) % max_size;
        reads.emplace_back(bytes.substr(at, size));
    }
    return reads;
}

} // namespace korivane::test
