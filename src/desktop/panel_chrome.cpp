/*
 * Switches the panel's native border and caption, and places a window by its visible frame. The
 * two jobs are independent: the first records its state in a process-wide flag that
 * panel_frame_suppressed reads, the second keeps no state. Placement measures the window, shifts
 * the target by the margins found, moves, then measures again.
 */
#include "desktop/panel_chrome.h"

#include <atomic>

#include "desktop/window_primitives.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::panel_chrome" };

std::atomic<bool> g_panel_frame_suppressed { false };

void log_colour(char const* what, Result<void> const& result, bool enabled)
{
    if (result)
        LOG.debug("panel {} enabled={}", what, enabled);
    else
        LOG.debug("panel {} attribute unavailable: {}", what, result.error().render());
}

struct Measured {
    Rect window;
    Rect frame;
};

// Both rectangles come from one facts snapshot, so their difference is the margin of a single
// moment even if the window is moving.
std::optional<Measured> measure(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts || !facts->window_rect)
        return std::nullopt;
    auto const frame = window_frame_rect(*facts);
    if (!frame)
        return std::nullopt;
    return Measured { *facts->window_rect, *frame };
}

// The window rectangle whose frame lands on the target: the invisible margins stay outside it.
Rect window_rect_for(Measured const& now, Rect const& target)
{
    // With the window at x 100 and its frame at 108, a target x of 0 gives -8; a window 816 wide
    // around an 800 wide frame turns a target width of 1000 into 1016. The sums are 64-bit because
    // the unsigned sizes would wrap on a negative difference.
    auto const x = std::int64_t { target.x } + (std::int64_t { now.window.x } - now.frame.x);
    auto const y = std::int64_t { target.y } + (std::int64_t { now.window.y } - now.frame.y);
    auto const width = std::int64_t { target.width } + (std::int64_t { now.window.width } - now.frame.width);
    auto const height =
        std::int64_t { target.height } + (std::int64_t { now.window.height } - now.frame.height);
    // A frame larger than the window can push the size to zero or below, which would become a huge
    // number once unsigned, so each side is at least 1.
    return Rect { static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(width, 1)),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(height, 1)) };
}

} // namespace

bool panel_frame_suppressed()
{
    return g_panel_frame_suppressed.load();
}

void set_panel_dwm_colors(PanelFrame& panel, bool enabled)
{
    // The flag must be set before the refresh, or the frame would be worked out from the old
    // setting.
    g_panel_frame_suppressed.store(!enabled);
    panel.refresh_frame();
    log_colour("border", panel.set_border_colour(enabled ? PANEL_COLOUR_DEFAULT : PANEL_COLOUR_NONE),
               enabled);
    log_colour("caption", panel.set_caption_colour(enabled ? PANEL_COLOUR_DEFAULT : PANEL_CAPTION_BLACK),
               enabled);
}

bool place_window_frame(Windows& windows, WindowId window, Rect const& target)
{
    auto const facts = windows.facts(window);
    if (!facts)
        return false;
    // Restoring and unmaximising come before the measurement, which has to describe the state the
    // window is moved in. Both tests read the earlier snapshot, so a window flagged as both gets
    // both calls.
    if (facts->minimized)
        windows.restore(window);
    if (facts->maximized)
        windows.unmaximize(window);
    auto const first = measure(windows, window);
    if (!first)
        return false;
    if (first->frame == target)
        return true;
    if (!windows.move_window(window, window_rect_for(*first, target)))
        return false;
    // The window manager may have adjusted the placement (a frame added, a position kept on
    // screen): one more pass with fresh measurements; its outcome does not change the answer.
    if (auto const second = measure(windows, window); second && second->frame != target)
        windows.move_window(window, window_rect_for(*second, target));
    return true;
}

} // namespace korivane
