#pragma once

#include <cstdint>

#include "guide/guidance_request.h"
#include "guide/step_response.h"

// Next: another step of the plan the last answer gave, presented without asking the model.
namespace korivane {

struct FlowContext;

// Presents the plan's step `step_index`. An index past the plan is refused with
// "step_index {} out of range ({})" before anything is settled, dropped or drawn; every other
// ending is a reply.
StepOutcome run_next_step(FlowContext& flow, GuideHooks const& hooks, std::uint64_t step_index);

} // namespace korivane
