#pragma once

#include <optional>
#include <string_view>

#include "ai/types.h"

// Reading the answer of a chat-completions model, which is told to write one navigate_step object
// as plain text and does not always do so exactly. Pure apart from two info lines that say which
// lenient reading was used.
namespace korivane {

// The step added to an answer without steps that asks the user for more.
extern std::string_view const NEEDS_INPUT_INSTRUCTION;
// The step added to an answer without steps that considers the task done.
extern std::string_view const TASK_COMPLETE_INSTRUCTION;

// The answer in a text: the object itself (code fences around it and any text after it are
// ignored), an object wrapped in a one-item array (directly, or as the "input" or "arguments" of a
// tool-call-shaped element), or a bare array of steps. An answer without steps gets one checkpoint
// step. Nothing when the text holds none of these, prose in front of an object included.
std::optional<NavigateStepResponse> parse_chat_answer(std::string_view text);

// One checkpoint step telling the user the text, with the state summary "Continuing task...".
NavigateStepResponse answer_from_plain_text(std::string_view text);

} // namespace korivane
