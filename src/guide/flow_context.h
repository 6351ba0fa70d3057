#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "desktop/held_keys.h"
#include "diag_log/full_frame_ring.h"
#include "guide/flow_state.h"
#include "platform/app_handle.h"
#include "platform/platform.h"
#include "router/ai_router.h"
#include "router/router_lock.h"
#include "tracking/tracking_services.h"
#include "util/guarded.h"

namespace korivane {

// What a guidance flow or a target-window command works with: the shared state blocks, the router
// with its lock, the tracking, the platform's ports and the application handle. The command entries
// build it from the registered application state; everything it refers to outlives the command.
//
// Lock order: `router_lock` outermost, never waited for while a short lock is held; `export_record`
// before `target_window`; `chat_screenshots` inside `target_window`; no short lock across a wait.
struct FlowContext {
    AppHandle& app;
    Platform& platform;
    TrackingServices& tracking;
    // Taking it gives the router what the panel's commands left for it while it was busy.
    RouterLock& router_lock;
    AiRouter& router; // guarded by router_lock
    Guarded<TargetWindowState>& target_window;
    Guarded<std::optional<LastOverlay>>& last_overlay;
    Guarded<ScreenBaseline>& screen_baseline;
    FullFrameRing& chat_screenshots;
    ClickCursor& click_cursor;
    Guarded<ExportRecord>& export_record;
    HeldComboCache& held_combos;
    // The data folder (the isolated one first); the state does not keep it.
    std::filesystem::path data_dir;
    // Stopped when the user cancels the command this context serves (Cancel, New task, reopening
    // a session): its model exchange ends at once and the flow presents nothing more. A token that
    // cannot be stopped: it is never cancelled.
    std::stop_token stop;
};

// The refusal of a step command that the user cancelled; the panel has dropped it already.
inline constexpr std::string_view CANCELLED_BY_USER = "cancelled by the user";

inline bool flow_cancelled(FlowContext const& flow)
{
    return flow.stop.stop_requested();
}

} // namespace korivane
