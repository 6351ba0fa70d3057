#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "util/json/value.h"
#include "util/result.h"

// Readers of the model's guidance answer and of the boxes the panel sends back. Strict where the
// system cannot go on without a value (a step's instruction and checkpoint; the answer's steps,
// goal, state_summary and needs_input), tolerant everywhere else (see the conversions in
// ai/types.h). Each returns the whole record or one error text, never a part; errors of the text
// readers end with " at line L column C". Pure and thread-safe.
namespace korivane {

// The whole text is one JSON value; only white space may follow it ("trailing characters").
Result<NavigateStepResponse> navigate_step_response_from_text(std::string_view text);
// Nothing for empty or white-space text; otherwise the first JSON value, ignoring what follows.
Result<std::optional<NavigateStepResponse>> first_navigate_step_response(std::string_view text);
Result<NavigateStepResponse> navigate_step_response_from_value(json::Value const& value);

Result<std::vector<GuidanceStep>> guidance_steps_from_text(std::string_view text);
Result<std::vector<GuidanceStep>> guidance_steps_from_value(json::Value const& value);
Result<GuidanceStep> guidance_step_from_text(std::string_view text);
Result<GuidanceStep> guidance_step_from_value(json::Value const& value);

// The avoidBboxes command argument: an array of {bbox, target} (or [bbox, target]).
Result<std::vector<AvoidEntry>> avoid_entries_from_value(json::Value const& value);
Result<AvoidEntry> avoid_entry_from_value(json::Value const& value);
// {x, y, width, height} or [x, y, width, height]; integers only, in range.
Result<Rect> rect_from_value(json::Value const& value);

} // namespace korivane
