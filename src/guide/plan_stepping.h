#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "gfx/geometry.h"
#include "guide/present_step.h"
#include "guide/step_response.h"
#include "locator/locate_trace.h"
#include "platform/windows.h"
#include "tracking/context_cache.h"
#include "util/clock.h"
#include "util/result.h"

// What the step commands that work without the model (Next and the local retry) share: the plan the
// last answer left, the settings they read under the router, the trace they write and the reply
// they give.
namespace korivane {

struct FlowContext;

// The plan and what came with it, copied out of the target-window state in one go.
struct StoredPlan {
    std::vector<GuidanceStep> steps;
    // The recorded turn of the plan's answer; none when that answer was not recorded.
    std::optional<RecordedTurnId> turn;
    // Empty when no session is stored.
    std::string session_id;
    std::optional<std::string> request_id;
    std::string provider;
    bool needs_input = false;
    std::optional<Rect> last_capture_rect;
    std::shared_ptr<std::vector<ScreenElement> const> elements;
    // How the window looked when the element list was read.
    std::optional<ScreenCells> elements_cells;
    std::chrono::steady_clock::time_point elements_taken_at {};
    std::optional<WindowId> elements_window;
    // The step on show when the plan was copied.
    std::uint64_t shown_step_index = 0;
    std::uint64_t shown_step_serial = 0;
    std::uint64_t pointer_cleared_serial = 0;
};

// Takes the target-window lock once.
StoredPlan copy_stored_plan(FlowContext& flow);

// Whether the plan's element list still describes the window, by the tests the element-list cache
// serves a list by: read at most two minutes ago, no click in the watched application since, and at
// most 12 cells of the window's grey grid moved. Captures the window's grid; logs the verdict.
bool element_list_fresh(FlowContext& flow, StoredPlan const& plan, std::optional<WindowId> window,
                        Clock const& clock = SystemClock::instance());

// "step_index {} out of range ({})" for an index at or past the plan's end (an empty plan refuses
// every index).
Result<void> check_step_index(std::uint64_t index, std::size_t step_count);

// The switches and the model a step command locates and logs with.
struct StepSettings {
    bool debug_log_files = false;
    bool debug_screenshots = false;
    bool training_capture = false;
    // The session export is on: presented steps are recorded for it.
    bool session_export = false;
    std::string model;
    bool trust_ai_bbox = true;
};

// Waits for the router lock (a running guidance request delays the step command until it has
// stored its answer) and releases it before returning. No short lock may be held.
StepSettings read_step_settings(FlowContext& flow);

// Where presenting a step of the plan records its screenshot and pointer: that step of the plan's
// own recorded turn, and only while the export is on. None when the plan's answer was not recorded,
// so that nothing of it lands on another task's step and no screenshot is taken for it.
std::optional<RecordedStepRef> plan_export_step(StoredPlan const& plan, StepSettings const& settings,
                                                std::uint64_t step_index);

// "{data folder}/debug/{prefix}{local time}.png" while debug screenshots are on and the data folder
// is known; the folder is not created here.
std::optional<std::filesystem::path> debug_ocr_image_path(FlowContext const& flow, bool debug_screenshots,
                                                          std::string_view prefix,
                                                          Clock const& clock = SystemClock::instance());

// The trace of a stepped locate, completed with the plan's request id and provider, the model, the
// target's application and whether it was a local retry, then appended to the locate log (which
// writes only while debug log files or training capture are on).
void finish_stepped_trace(FlowContext& flow, LocateTrace& trace, StoredPlan const& plan,
                          StepSettings const& settings, std::optional<WindowId> window, bool local_retry,
                          Clock const& clock = SystemClock::instance());

// The reply for a presented step of the stored plan; the session summary is read by tries that
// never wait. Takes the presented step's trace and candidates.
StepResponse stepped_reply(FlowContext& flow, StoredPlan const& plan, std::uint64_t step_index,
                           PresentedStep shown, std::optional<Rect> ai_bbox);

} // namespace korivane
