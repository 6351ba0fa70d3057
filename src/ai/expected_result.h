#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/prompt_text.h"

namespace korivane {

// The step property that asks the model for an expected result, and the matching line of the
// JSON-only instruction texts. Both follow the EXPECTED_RESULT flag that each model client holds and
// also passes to build_system_prompt, so the prompt, the schema and the field list always agree.

// Adds the "expected_result" property to the first step schema found in a tool object, a parameter
// schema or a format schema (a "steps" member whose "items" object holds a "properties" object),
// searching object members in ascending key order; appends "expected_result" to that items'
// "required" array when there is one. Arrays are not entered. True when it added the property.
bool add_expected_result_property(nlohmann::json& schema);

// With `on`, the text with the expected_result field line inserted after its "- target_element_id:"
// line; otherwise, or without such a line, the text itself (borrowed, not copied), so the text must
// outlive the result: a temporary string is refused.
PromptText add_expected_result_line(std::string_view instruction_text, bool on);
template<TemporaryString T>
PromptText add_expected_result_line(T&& instruction_text, bool on) = delete;

} // namespace korivane
