#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "desktop/window_identity.h"
#include "guide/context_gate.h"
#include "guide/flow_state.h"
#include "guide/guidance_request.h"
#include "guide/request_capture.h"
#include "guide/step_response.h"
#include "locator/locate_request.h"
#include "router/stream_sink.h"
#include "session/session_record.h"
#include "tracking/overlay_payload.h"
#include "util/clock.h"
#include "util/result.h"

// The road that a guide request and a correction both travel once they know what to ask: the
// capture, the model call's diagnostics, and the answer presented and replied. Each flow keeps its
// own intake, prompt and session record; the stages here take what differs as arguments.
namespace korivane {

struct FlowContext;

using SessionFrameJob = std::future<Result<std::vector<std::uint8_t>>>;

// What a running request keeps from stage to stage.
struct RoadRequest {
    std::string session_id;
    std::string request_id;
    std::optional<std::string> previous_request_id;
    bool debug_screenshots = false;
    bool training_capture = false;

    // The capture, and when it was taken.
    bool full_screen = false;
    std::chrono::steady_clock::time_point captured_at {};
    std::optional<Rect> scope_monitor;
    std::optional<std::filesystem::path> debug_folder;
    bool session_export = false;
    // The target's capture area from the target check.
    std::optional<CaptureArea> target_area;
    RequestCapture capture;
    // After a failed guide capture: whether an eligible window was in front. Looked up once, so the
    // log line and the reply tell the same story.
    bool window_in_front = false;
    std::optional<std::string> training_shot;
    std::optional<SentFrame> sent;
    std::optional<SessionFrameJob> session_frame_job;
    // The serial of the plan this request's answer put in place.
    std::uint64_t plan_serial = 0;
    // The target's element list, read beside the capture.
    std::optional<PendingElementList> pending_elements;
    std::shared_ptr<std::vector<ScreenElement> const> elements;

    // The model call.
    std::optional<WindowIdentity> identity;
    std::string provider;
    std::string model;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::uint64_t> ttft_ms;
    std::shared_ptr<FingerprintSlot> first_token_hash;
    TokenUsage usage;

    // The window the capture showed; none for an area.
    std::optional<WindowId> captured_window() const
    {
        return capture.outcome == CaptureOutcome::window ? capture.window : std::nullopt;
    }
};

std::int64_t elapsed_ms_since(Clock const& clock, std::chrono::steady_clock::time_point start);

// The local time as the debug files are named.
std::string debug_stamp(Clock const& clock);

// The shape of a reply that ends a request early: not ok, the session summary read by tries that
// never wait.
StepResponse early_reply(FlowContext& flow, std::string session_id);

// Problems logged and otherwise ignored.
void emit_overlay(FlowContext& flow, OverlayKind kind, std::optional<Rect> box,
                  std::optional<std::string> text);

// Why the target cannot be captured, checked before any capture: a pinned window that is gone or
// minimised gives its code (and a warning), a window entirely covered by others the covered-window
// message. `target` is the window to check for cover; its capture area, worked out for the check,
// is handed on to the capture.
struct TargetCheck {
    std::optional<std::string> problem;
    std::optional<CaptureArea> area;
};
TargetCheck check_target(FlowContext& flow, std::optional<WindowId> pinned, std::optional<WindowId> target);

// A guide request shows the area it captured on the overlay; a correction captures its own way
// (the model's frame in one go, then a second capture for OCR) and shows nothing.
enum class CaptureVariant : std::uint8_t { guide, correction };

// Takes the drawing off the screen, waits for it to go, captures and keeps the result in the
// request. Fails only with "capture task join: {}" when the job broke; a capture that found nothing
// ends in the outcome `failed` for the caller to answer.
Result<void> capture_request_frame(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                                   std::optional<WindowId> pinned, std::optional<WindowId> target,
                                   CaptureVariant variant);

// The sent frame's PNG, made on the blocking pool while the model answers, for the session's stored
// frame (SESSION_SCREENSHOTS): the capture itself never waits for it.
void prepare_stored_frame(RoadRequest const& request);

// What a successful capture leaves behind: the training shot, the chat's frame, the OCR frame, the
// session frame's encoding started, the target announced, and the element list through the gate
// once no other request holds the router.
void keep_request_frame(FlowContext& flow, RoadRequest& request, CaptureVariant variant);

// Right after the model call: the elapsed time and the time to the first token kept and logged.
void note_model_timing(GuideHooks const& hooks, RoadRequest& request,
                       std::chrono::steady_clock::time_point model_start,
                       FirstTokenSlot const& first_token_at);

// After the model call and its timing, holding the router lock: the history logged, the model and
// the token counts kept, the prompt log and the timing row written, the relay's events emitted (and
// "insufficient_coins" for that refusal). Answers the error text of a failed call.
std::optional<std::string> record_model_call(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                                             std::string const& prompt, std::string call_kind,
                                             Result<NavigateStepResponse> const& answer);

// What the stored answer hands on to its presentation and reply.
struct StoredAnswer {
    std::vector<std::string> suggested_tasks;
    std::string bbox_distrust_models;
    std::optional<std::string> last_click;
    std::optional<std::string> frame_name;
};

// What the next request and the step commands read of this answer: its plan (the steps that are
// left, not yet given a recorded turn), state summary and needs-input flag, the frame's rectangle,
// the followed window, the element list and the request id; `also` writes a flow's own fields under
// the same lock. The request keeps the plan's serial.
void publish_answer(FlowContext& flow, RoadRequest& request, NavigateStepResponse const& answer,
                    bool needs_input, std::function<void(TargetWindowState&)> const& also = {});

bool check_stale(FlowContext& flow, RoadRequest const& request);

// The reply's fields that do not depend on presenting a step.
StepResponse answer_reply(FlowContext& flow, RoadRequest const& request, NavigateStepResponse const& answer,
                          StoredAnswer const& stored);

// What the two flows present their first step with beyond the answer.
struct PresentOptions {
    UserInputRecord export_input;
    // The rejected boxes of the step's target.
    std::vector<Rect> avoid {};
    // Whether the session's stored frame gets the pointer's mark.
    bool mark_stored_frame = true;
    // The debug switch for the OCR picture is read again now rather than taken from the request's
    // start: the correction's way, since the settings may have changed while the model answered.
    bool reread_debug_screenshots = false;
};

// Presents the answer's first step and builds the reply: the export turn (given to the plan the
// answer published), the learned notes, the step drawn, the pending candidates, the trace and the
// baseline.
StepResponse present_answer(FlowContext& flow, GuideHooks const& hooks, RoadRequest& request,
                            NavigateStepResponse const& answer, StoredAnswer const& stored,
                            PresentOptions options);

} // namespace korivane
