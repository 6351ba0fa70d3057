#pragma once

#include <functional>

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "guide/guidance_request.h"
#include "platform/platform.h"

namespace korivane {

// What the guidance road reaches outside the flow, wired to the program's packs, learned notes and
// locator readbacks. The state and the platform must outlive the hooks.
GuideHooks program_guide_hooks(AppState& state, Platform& platform);

// The panel's `guide`: task, isReply and advance; the step-feed line of kind "guide" before the
// answer. The platform must outlive the table. `adjust_hooks`, when given, changes the program's
// hooks for each request (a test keeps the streamed answer's side jobs on the request's thread).
void add_guide_command(CommandTable& table, Platform& platform,
                       std::function<void(GuideHooks&)> adjust_hooks = {});

// `send_correction` and `next_step` (their step-feed lines of kinds "correction" and "next",
// refusals included) and `retry_locate` (no line), over the plan the last answer stored.
void add_step_commands(CommandTable& table, Platform& platform);

// The probes: `locate_a11y`, `locate_element`, `capture_screen`, `capture_active_window` and
// `check_screen_changed`.
void add_probe_commands(CommandTable& table, Platform& platform);

} // namespace korivane
