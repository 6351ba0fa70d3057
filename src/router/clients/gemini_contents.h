#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "session/session_history.h"
#include "util/json/value.h"

// The pieces of the Gemini road that need no network: the request's "contents" list, the model turn
// gathered from a streamed answer, and the once-per-change log line of the reasoning setting.
namespace korivane {

// One content per history entry ("model" for the assistant's, "user" for the rest), then the user
// content: the context part ("[Context] " and the text; a present but empty context still gives
// it), the picture as inline JPEG data, and the user text, in that order. The system prompt is not
// here: it travels as the request's system instruction. Pure; never fails.
std::vector<json::Value> build_gemini_contents(std::string_view user_text,
                                               std::optional<std::string_view> screenshot_base64,
                                               std::optional<std::string_view> context,
                                               std::vector<HistoryMessage> const& history);

// Adds one part of the model's answer to the model turn sent back in the next look pass. The turn
// keeps one function call, the latest, standing where the first stood; a later call without a
// "thoughtSignature" inherits the earlier call's, because the service refuses a function call
// echoed back without the signature it was sent with. Every other part is appended. `call_at` is
// where the kept call stands (none before the first), so that each part costs the same however
// many came before it.
void collect_model_part(std::vector<json::Value>& parts, std::optional<std::size_t>& call_at,
                        json::Value const& part);

// Log "[reasoning] gemini {}" / "[reasoning] openai {}" at info when the description differs from
// the one last given to the same function (each has its own slot), so that a setting is logged once
// per change rather than once per request. Safe from any thread.
void log_gemini_reasoning(std::string_view description);
void log_openai_reasoning(std::string_view description);

} // namespace korivane
