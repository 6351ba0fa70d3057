#pragma once

#include <string_view>

// The answer shape spelt out in words, for providers that are not forced to call navigate_step.
// Each wording opens with two line feeds, so that it starts a paragraph of its own when appended to
// the system prompt, and ends without one. Pass it through add_expected_result_line with the
// client's switch before use.
namespace korivane {

// For the chat-completions providers (and, through their list, the Responses instructions).
extern std::string_view const CHAT_JSON_ONLY_INSTRUCTION;
// For Ollama, whose format schema requires target_text.
extern std::string_view const OLLAMA_JSON_ONLY_INSTRUCTION;

} // namespace korivane
