#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/types.h"

// Answers that a model wrote into its message instead of calling navigate_step: the call's
// arguments as JSON (perhaps inside a Markdown fence), or the call spelt out as text, such as
// navigate_step{instruction:…,target_text:…}. Pure and thread-safe; linear in the text's length.
namespace korivane {

// The answer the content holds: a JSON answer whose first step has an instruction, else the fields
// cut out of a written call. Nothing when neither can be read.
std::optional<NavigateStepResponse> recover_leaked_pseudo_call(std::string_view content);

// True when the text names the navigate_step call in one of the forms models write it in.
bool is_leaked_tool_call(std::string_view text);

// The text after the first `key`, up to the earliest terminator, with white space and surrounding
// quote characters removed; nothing when the key is missing or the value is empty.
std::optional<std::string> extract_pseudo_call_field(std::string_view text, std::string_view key,
                                                     std::span<std::string_view const> terminators);

} // namespace korivane
