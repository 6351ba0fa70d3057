#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "guide/guidance_request.h"
#include "guide/step_response.h"
#include "prompt/rejected_steps.h"

// The Wrong button: the shown step is recorded as rejected, the target looked at again, and the
// model asked for a corrected step with every rejection on this screen and the user's note in the
// prompt. An answer that merely repeats a rejected step is not shown; the user is asked instead.
namespace korivane {

struct FlowContext;

inline constexpr std::string_view CORRECTION_OPENING =
    "The user pressed the 'wrong' button on the previous instruction. Re-examine the current screen carefully "
    "and provide a corrected instruction that resolves the problem.";
inline constexpr std::string_view NO_NEW_STEP_TURN = "(No new step: the answer repeated a step the user had "
                                                     "already rejected, so the user was asked what they see.)";
inline constexpr std::string_view CORRECTION_NO_SESSION = "no active session";

// The panel's arguments; every one may be absent.
struct CorrectionArgs {
    std::optional<std::string> note;
    std::optional<std::vector<AvoidEntry>> avoid_bboxes;
    std::optional<std::string> reason;
    std::optional<std::uint64_t> step_index;
};

// The opening sentence, the rejected-steps block on its own line when it lists anything, and the
// note (untrimmed) when it is not blank: after the block on a new line, else after a blank.
std::string correction_text(std::span<RejectedStep const> rejected, std::optional<std::string_view> note);

// The whole correction. Every failure rejects the command: "no active session", the pinned window's
// codes and the covered-window message, "capture task join: {}", the capture-failed sentence when
// nothing could be captured, and the model's error text. A step index within the plan records the
// rejection first, whatever happens afterwards.
StepOutcome run_correction_request(FlowContext& flow, GuideHooks const& hooks, CorrectionArgs args);

} // namespace korivane
