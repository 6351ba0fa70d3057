#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window_identity.h"
#include "guide/candidate_resolution.h"
#include "guide/request_capture.h"
#include "guide/request_routines.h"
#include "guide/step_locate.h"
#include "guide/step_response.h"
#include "router/stream_sink.h"
#include "util/clock.h"

// The guide command's body: one request carried from the user's text to the reply, in four stages
// (intake, target check and capture, prompt and model call, answer and presenting).
namespace korivane {

struct FlowContext;

inline constexpr std::string_view COMPLETED_MARKER = "[User completed:";
inline constexpr std::string_view UNANSWERED_MARKER = "[The user did not answer your question:";

inline constexpr std::string_view NO_ACTIVE_SESSION = "No active session to continue";
inline constexpr std::string_view PINNED_WINDOW_GONE = "pinned_window_gone";
inline constexpr std::string_view PINNED_WINDOW_MINIMIZED = "pinned_window_minimized";
inline constexpr std::string_view CAPTURE_FAILED_MESSAGE =
    "Could not capture the screen for this request. Try again, or pick a different target from the chip in "
    "the title bar.";

// The covered-window message for an application's display name.
std::string covered_window_message(std::string_view app_name);

// The guide command's three arguments, as the panel sends them.
struct GuideArgs {
    std::string task;
    bool is_reply = false;
    std::optional<std::string> advance;
};

// Which kind of request a text is; `continuation` when it starts with one of the two markers.
struct RequestKind {
    bool empty = false;
    bool is_reply = false;
    bool continuation = false;

    bool new_task() const { return !empty && !is_reply && !continuation; }
};
RequestKind classify_request(std::string_view text, bool is_reply);

// What the road reaches outside the guidance flow: the packs, the learned notes, the adapters,
// the announcement of a new target and the locator's parts. Empty hooks do nothing.
struct GuideHooks {
    PromptHooks prompt;
    PackLocateHook apply_pack;
    // Drops the step or path being tracked for learning (a new task).
    std::function<void()> reset_learning;
    std::function<void(WindowIdentity const& identity, std::string_view app_note)> accept_app_note;
    std::function<void(WindowIdentity const& identity, std::optional<std::string> const& target_text,
                       bool located, std::optional<std::vector<std::string>> const& element_names)>
        record_step;
    CandidateLocator candidates;
    LocatorSetup locator_setup {};
    // The capture job and the session frame's encoding; empty: the blocking pool.
    std::function<RequestCapture(RequestCaptureInput const& input)> run_capture;
    // Changes what the streamed answer does beside the caption (its side jobs, the keep-warm
    // link); empty: the program's own effects.
    std::function<void(StreamSinkEffects& effects)> adjust_stream_effects;
    Clock const* clock = &SystemClock::instance();
};

// The whole request. Fails (with no reply) only with "No active session to continue" and
// "capture task join: {}"; every other ending is a reply.
StepOutcome run_guidance_request(FlowContext& flow, GuideHooks const& hooks, GuideArgs args);

} // namespace korivane
