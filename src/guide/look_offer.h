#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "locator/ui_tree_node.h"
#include "platform/windows.h"
#include "router/ai_router.h"
#include "util/clock.h"
#include "util/result.h"
#include "util/runtime.h"

// What the model may look at again before it answers one request: the full-resolution frame
// (inspect, read_text), the session's earlier screens (recall) and the window's accessible elements
// (ui_tree). Only the tree read is slow; it gets two seconds or is not offered this time.
namespace korivane {

struct FlowContext;

inline constexpr std::chrono::milliseconds UI_TREE_READ_BUDGET { 2000 };

struct LookOffer {
    // The window's accessible elements, or the reader's error text. Blocking.
    std::function<Result<std::vector<UiTreeNode>>(WindowId window)> read_ui_tree_nodes;
    Clock const& clock = SystemClock::instance();
    // Starts the read off the request's task; false when it could not be started. Empty: the
    // blocking pool.
    std::function<bool(TaskFunction job)> run_job;
};

// Rewrites the router's look material for this request; nothing of the previous request survives.
// The caller holds the router's lock for the whole call (the tree read is awaited under it). Never
// fails.
// The tree reader of the look tool over the run's accessibility port, on the blocking pool.
LookOffer flow_look_offer(FlowContext& flow);

void choose_looks(LookOffer const& offer, std::optional<WindowId> target_window, AiRouter& router,
                  std::shared_ptr<RgbaFrame const> frame, std::optional<Rect> capture_rect);

} // namespace korivane
