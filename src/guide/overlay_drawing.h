#pragma once

#include "ai/types.h"
#include "guide/flow_context.h"
#include "util/result.h"

// Drawing on the overlay outside a presented step: a test locate's box, and taking the last step's
// pointer off the screen and putting it back.
namespace korivane {

// Draws the located element's box alone (no caption, no model box). Failures are logged only.
void show_locate_box(FlowContext const& context, LocatedElement const& element);

// Empties the overlay and stops the tracker from redrawing the pointer; a local retry still looking
// then draws nothing. The tracker is cleared even when the overlay cannot be reached; that failure ("overlay window not found", "no monitors found")
// is answered.
Result<void> clear_overlay(FlowContext const& context);

// Draws the last presented step again and has the tracker follow its window again; nothing when no
// step was presented yet.
Result<void> restore_overlay(FlowContext const& context);

} // namespace korivane
