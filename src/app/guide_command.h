#pragma once

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "guide/guidance_request.h"
#include "platform/platform.h"

namespace korivane {

// What the guidance road reaches outside the flow, wired to the program's packs, learned notes and
// locator readbacks. The state and the platform must outlive the hooks.
GuideHooks program_guide_hooks(AppState& state, Platform& platform);

// The panel's `guide`: task, isReply and advance; the step-feed line of kind "guide" before the
// answer. The platform must outlive the table.
void add_guide_command(CommandTable& table, Platform& platform);

} // namespace korivane
