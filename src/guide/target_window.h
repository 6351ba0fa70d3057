#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/window_identity.h"
#include "guide/flow_context.h"
#include "platform/windows.h"

// The target window: which window guidance works on (the one in front, a pinned one, or a whole
// screen), and the `app_changed` event that tells the panel about it.
namespace korivane {

// {"hwnd":…,"rect":{…},"app_name":…,"exe_name":…}
std::string target_window_payload_json(WindowAppInfo const& info);

// Tells every page which window is the target (`app_changed`, null for none). With
// `show_boundary`, also outlines the window on the overlay and keeps the outline on it while it
// moves for a moment; without a readable window the outline is taken away. Blocking (window reads).
void emit_app_changed(FlowContext const& context, std::optional<WindowId> window, bool show_boundary);

// Re-reads the window in front after a window event: follows it while nothing is pinned, clears a
// pointer left on the previous target when the target changed, refreshes the new target's element
// list in the background, and reports the target (a pinned window that is gone as none). Runs on
// the tracker thread; blocking.
void refresh_target_window(FlowContext const& context);

// The commands behind the panel's target list. Blocking.

// Pins a window (restoring it when minimised); answers whether it exists and is not minimised
// afterwards. The window stays pinned either way.
bool pin_target_window(FlowContext const& context, WindowId window);
void unpin_target_window(FlowContext const& context);
// One monitor by its index in the monitor list, or the whole virtual desktop when the index is
// absent or past the last monitor.
void pin_full_screen_target(FlowContext const& context, std::optional<std::uint64_t> monitor_index);
// Brings the target to the front, but only while one of this program's windows is in front and
// the target is shown (not minimised) and no whole screen is the target.
void focus_target_window(FlowContext const& context);
// The target as the panel shows it: a pinned window that is gone answers none.
std::optional<WindowAppInfo> get_shared_app_info(FlowContext const& context);

} // namespace korivane
