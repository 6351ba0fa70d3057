#pragma once

#include <string_view>

namespace korivane {

// The guidance system prompt as sent to the model: 200 lines, no line feed after the last.
extern std::string_view const SYSTEM_PROMPT_FIXED_TEXT;
// The older wording of rules 2 and 3 that trusts the user's confirmations; 10 lines, each ending
// with a line feed.
extern std::string_view const SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT;
// Rule 19, which asks for an expected result per step; 7 lines, no line feed after the last.
extern std::string_view const SYSTEM_PROMPT_RULE_19_TEXT;

} // namespace korivane
