/*
 * Keeps the shared target state (pinned window, followed window, whole screen) in step with the
 * desktop and reports it to the pages and the overlay. State is changed in a short scope under the
 * target_window lock; drawing, events and background walks follow once it is released. Pinning
 * writes the state itself, while unpinning clears it and leaves the choice to the refresh. The
 * refresh compares the effective target with last_target_hwnd, so a new walk starts on a change
 * alone, but it emits app_changed on every call.
 */
#include "guide/target_window.h"

#include "desktop/background_work.h"
#include "desktop/monitors.h"
#include "desktop/window_primitives.h"
#include "gfx/rect_json.h"
#include "tracking/window_tracker.h"
#include "util/json/json.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Index 2 reads as "Some(2)" in the log, an absent one as "None".
std::string optional_index_text(std::optional<std::uint64_t> index)
{
    return index ? fmt::format("Some({})", *index) : std::string("None");
}

// A pinned window that was closed, hidden or cloaked is reported as no window.
std::optional<WindowId> reported_window(Windows& windows, std::optional<WindowId> current,
                                        std::optional<WindowId> pinned)
{
    // The presence is read only when the target is the pinned window; a followed window passes
    // through unchecked. Testing current first keeps two empty values from counting as a match.
    if (current && current == pinned && window_presence(windows, *current) == WINDOW_GONE)
        return std::nullopt;
    return current;
}

void send_update(FlowContext const& context, OverlayKind kind, std::optional<Rect> box,
                 std::optional<std::string> text)
{
    if (auto update = context.tracking.overlay.make_update(kind, box, std::move(text), std::nullopt, {}))
        (void)context.tracking.overlay.emit_update(std::move(*update));
}

// Takes the same path as send_update, but a failed emit leaves a debug line.
void send_boundary(FlowContext const& context, std::optional<Rect> box, std::optional<std::string> text)
{
    auto update = context.tracking.overlay.make_update(OverlayKind::app_boundary, box, std::move(text),
                                                       std::nullopt, {});
    if (!update)
        return;
    if (auto sent = context.tracking.overlay.emit_update(std::move(*update)); !sent)
        LOG.debug("app_boundary emit failed: {}", sent.error());
}

} // namespace

std::string target_window_payload_json(WindowAppInfo const& info)
{
    // The doubled brace is the format string's escape for a single one: window 4660 starts the
    // text as {"hwnd":4660,"rect": and the closing brace is appended by hand at the end.
    std::string out = fmt::format(R"({{"hwnd":{},"rect":)", static_cast<std::int64_t>(info.window));
    write_rect(out, info.frame);
    out += R"(,"app_name":)";
    // With the replace handler, a name that is not valid UTF-8 gets replacement characters; the
    // default handler would throw.
    out += json::Value(info.display_name).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    out += R"(,"exe_name":)";
    out += json::Value(info.exe_name).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    out += '}';
    return out;
}

void emit_app_changed(FlowContext const& context, std::optional<WindowId> window, bool show_boundary)
{
    // No window and a window whose details cannot be read end the same way: the pages get null.
    auto const info = window ? window_app_info(*context.platform.windows, *window) : std::nullopt;
    if (!info) {
        context.app.emit_all("app_changed", "null");
        if (show_boundary)
            send_boundary(context, std::nullopt, std::nullopt);
        return;
    }
    context.app.emit_all("app_changed", target_window_payload_json(*info));
    if (!show_boundary)
        return;
    send_boundary(context, info->frame, info->display_name);
    // The window may still be settling (a restore, a move): the tracker keeps the outline on it.
    context.tracking.tracker.hold_app_boundary(*window, APP_BOUNDARY_HOLD);
}

void refresh_target_window(FlowContext const& context)
{
    auto& windows = *context.platform.windows;
    // Read before the lock is taken, so that the window query does not hold up others who need the
    // target state.
    auto const in_front = foreground_app_info(windows);
    std::optional<WindowId> current;
    std::optional<WindowId> pinned;
    bool changed = false;
    {
        auto target = context.target_window.lock();
        // While a window is pinned, followed_hwnd keeps its old value whatever comes to the front.
        if (!target->pinned_hwnd)
            target->followed_hwnd = in_front ? std::optional(in_front->window) : std::nullopt;
        current = target->effective_target();
        pinned = target->pinned_hwnd;
        // Both sides are optional, so going from a window to none is a change too. Comparing and
        // storing under one lock means that two callers cannot both see the same change.
        changed = target->last_target_hwnd != current;
        target->last_target_hwnd = current;
    }
    if (changed) {
        // A pointer that the tracker still keeps on its window is the tracker's to clear.
        if (!context.tracking.tracker.is_pointer_tracked()) {
            context.tracking.tracker.clear_tracked_pointer();
            send_update(context, OverlayKind::none, std::nullopt, std::nullopt);
        }
        if (current)
            spawn_detached(*current, context_walk_hooks(context.tracking.context_cache));
    }
    // Only the report is filtered: last_target_hwnd keeps the unfiltered target, so a pinned
    // window that is shown again is reported again without any state to restore.
    emit_app_changed(context, reported_window(windows, current, pinned), false);
}

bool pin_target_window(FlowContext const& context, WindowId window)
{
    auto& windows = *context.platform.windows;
    // Restored before its details are read, so that the event and the outline describe the window
    // after the restore. The result is logged and returned but does not decide whether the window
    // is pinned.
    bool const usable = restore_target_window(windows, window);
    auto const info = window_app_info(windows, window);
    LOG.info("[target] pinned {:#x} ({}), usable={}", window, info ? info->exe_name : std::string(), usable);
    {
        auto target = context.target_window.lock();
        target->pinned_hwnd = window;
        target->followed_hwnd = window;
        // Stored here as well, so that the next refresh sees no change while this window is still
        // the effective target, and starts no second walk for it.
        target->last_target_hwnd = window;
        target->full_screen = false;
        target->full_screen_monitor.reset();
    }
    // The lists read before belong to whatever was targeted then.
    context.tracking.context_cache.clear();
    // Started after the clear; the other way round, the clear could throw away what this walk had
    // already stored.
    spawn_detached(window, context_walk_hooks(context.tracking.context_cache));
    emit_app_changed(context, window, true);
    return usable;
}

void unpin_target_window(FlowContext const& context)
{
    LOG.info("[target] unpinned: back to auto-detect");
    {
        // This scope has to end before refresh_target_window, which takes the same lock.
        // last_target_hwnd is left alone so that the refresh can compare: if the window in front
        // is the one that was pinned, nothing counts as changed.
        auto target = context.target_window.lock();
        target->pinned_hwnd.reset();
        target->full_screen = false;
        target->full_screen_monitor.reset();
    }
    refresh_target_window(context);
}

void pin_full_screen_target(FlowContext const& context, std::optional<std::uint64_t> monitor_index)
{
    auto const displays = list_displays(*context.platform.displays);
    std::optional<Rect> monitor;
    // Indexes start at 0: with two displays, 0 and 1 pick one of them, while 2 or no index leaves
    // monitor empty, which stands for the whole desktop.
    if (monitor_index && *monitor_index < displays.size()) {
        auto const& display = displays[*monitor_index];
        monitor = Rect { display.x, display.y, display.width, display.height };
        LOG.info("[target] full-screen scope = monitor index {} at {},{} {}x{}",
                 optional_index_text(monitor_index), monitor->x, monitor->y, monitor->width, monitor->height);
    } else {
        LOG.info("[target] full-screen scope = ENTIRE virtual desktop (index {}) -- expected only on a "
                 "single-monitor machine",
                 optional_index_text(monitor_index));
    }
    {
        auto target = context.target_window.lock();
        // A whole screen and a pin exclude each other: this clears the pin, and pin_target_window
        // clears the screen.
        target->full_screen = true;
        target->full_screen_monitor = monitor;
        target->pinned_hwnd.reset();
    }
    if (monitor) {
        send_update(context, OverlayKind::app_boundary, monitor, "Screen");
        return;
    }
    if (auto desktop = context.tracking.overlay.virtual_desktop_rect())
        send_update(context, OverlayKind::app_boundary, *desktop, "Entire desktop");
}

void focus_target_window(FlowContext const& context)
{
    std::optional<WindowId> window;
    {
        // The target is copied out under the lock; the window calls below run without it.
        auto target = context.target_window.lock();
        if (target->full_screen)
            return;
        window = target->effective_target();
    }
    if (!window)
        return;
    auto& windows = *context.platform.windows;
    // Only hand the focus over from our own panel: never steal it from another program the user
    // has turned to since.
    auto const in_front = windows.foreground_window();
    if (!in_front)
        return;
    auto const front = windows.facts(*in_front);
    // The front window is matched by process, so any window of this program counts as our own. If
    // its facts cannot be read, the focus stays where it is.
    if (!front || front->process_id != windows.own_process_id())
        return;
    auto const facts = windows.facts(*window);
    // A minimised target is not restored here; that happens when it is pinned.
    if (!facts || facts->minimized)
        return;
    windows.activate(*window);
}

std::optional<WindowAppInfo> get_shared_app_info(FlowContext const& context)
{
    std::optional<WindowId> pinned;
    std::optional<WindowId> followed;
    {
        auto target = context.target_window.lock();
        pinned = target->pinned_hwnd;
        followed = target->followed_hwnd;
    }
    auto& windows = *context.platform.windows;
    // A pin never falls back to another window: gone or unreadable, it answers none. A followed
    // window that cannot be read gives way to the one in front.
    if (pinned) {
        if (window_presence(windows, *pinned) == WINDOW_GONE)
            return std::nullopt;
        return window_app_info(windows, *pinned);
    }
    if (followed) {
        if (auto info = window_app_info(windows, *followed))
            return info;
    }
    return foreground_app_info(windows);
}

} // namespace korivane
