#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"

// Server-sent event streams as the OpenAI-compatible providers send them, for fake chat-completions
// and Responses servers built on FakeHttpServer: the events themselves, and the replies that carry
// them whole or cut into small network reads.
namespace korivane::test {

// "data: {json}\n\n"
std::string sse_data(std::string_view json);
inline constexpr std::string_view SSE_DONE = "data: [DONE]\n\n";

// Chat-completions chunks.
std::string chat_content_chunk(std::string_view content);
std::string chat_reasoning_chunk(std::string_view reasoning);
std::string chat_finish_chunk(std::string_view reason);
// {"choices":[],"usage":{...}} with the cached count under prompt_tokens_details when given.
std::string chat_usage_chunk(std::uint64_t prompt, std::uint64_t completion,
                             std::optional<std::uint64_t> cached = std::nullopt);
// The content streamed in pieces of the given size, then a finish reason, the usage and [DONE].
std::string chat_stream(std::string_view content, std::size_t delta_size, std::uint64_t prompt,
                        std::uint64_t completion);

// Responses events.
std::string responses_created(std::string_view response_id);
std::string responses_function_call_added(std::string_view name, std::string_view call_id);
std::string responses_arguments_delta(std::string_view delta);
std::string responses_completed(std::string_view response_id, std::uint64_t input, std::uint64_t output);
// A whole pass: created, one function call whose arguments arrive in pieces of the given size,
// completed with the usage.
std::string responses_call_stream(std::string_view response_id, std::string_view name,
                                  std::string_view call_id, std::string_view arguments,
                                  std::size_t delta_size, std::uint64_t input, std::uint64_t output);

// A 200 event-stream reply, chunked, one body piece per given piece.
ScriptedResponse sse_reply(std::vector<std::string> pieces);
// The bytes cut into pieces of 1 to max_size bytes (a fixed, repeatable pattern).
std::vector<std::string> cut_into_reads(std::string_view bytes, std::size_t max_size);

} // namespace korivane::test
