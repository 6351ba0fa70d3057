#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.h"
#include "guide/guidance_request.h"
#include "guide/step_response.h"

// The local retry after the user said the pointer is on the wrong thing: the step is located again
// away from the boxes the user rejected, without asking the model, and when the locator keeps
// finding the target in new places up to three of them are offered as candidates.
namespace korivane {

struct FlowContext;

// At most this many repeated locates follow the first one.
inline constexpr int RETRY_REPEATED_LOCATES = 2;

struct RetryArgs {
    std::uint64_t step_index = 0;
    // Every box rejected so far, each with the target text it was shown for.
    std::vector<AvoidEntry> avoid_bboxes;
    // The request whose plan holds the step; absent, the step index alone names the step.
    std::optional<std::string> request_id;
};

// A retry is for the step on show. An index past the plan is refused with "step_index {} out of
// range ({})", and a step that is not the one on show (another step or another plan took its place,
// before the retry or while it looked) or whose pointer was cleared while the retry looked (the
// user cancelled it) with "step_index {} is no longer shown": nothing is then
// drawn, tracked or registered, and the stored pointer and the pending candidates are left alone
// when it was not on show from the start. Every other ending is a reply.
StepOutcome run_retry_locate(FlowContext& flow, GuideHooks const& hooks, RetryArgs args);

} // namespace korivane
