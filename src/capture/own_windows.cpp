/*
 * Finds this process's own windows in the live stack and takes captures without the overlay. The
 * window searches walk the stack from the top and pass over click-through windows, so the overlay
 * is looked up through OverlayControl instead. An excluding capture holds one process-wide lock
 * while it finds the overlay, hides it, reads the screen and shows it again.
 */
#include "capture/own_windows.h"

#include <atomic>
#include <mutex>

#include "capture/screen_grab.h"
#include "desktop/window_primitives.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::capture::win" };

// Taking the overlay off the screen is a change to the one overlay of the whole program: two
// exclusions must not overlap, or the first to end would bring the overlay back into the other's read.
std::mutex& exclusion_lock()
{
    static std::mutex lock;
    return lock;
}

// Holds a reference, so the overlay control must outlive the guard. Copying is deleted because the
// copy's destructor would show the overlay while the first guard still needs it hidden.
class ShowOverlayOnExit {
public:
    ShowOverlayOnExit(OverlayControl& overlay, WindowId id) : m_overlay(overlay), m_id(id) {}
    ~ShowOverlayOnExit() { m_overlay.show_after_capture(m_id); }
    ShowOverlayOnExit(ShowOverlayOnExit const&) = delete;
    ShowOverlayOnExit& operator=(ShowOverlayOnExit const&) = delete;

private:
    OverlayControl& m_overlay;
    WindowId m_id;
};

} // namespace

std::vector<Rect> own_window_rects(Windows& windows)
{
    std::vector<Rect> rects;
    auto const own = windows.own_process_id();
    for (auto const window : windows.top_level_windows()) {
        auto const facts = windows.facts(window);
        if (!facts || facts->process_id != own || !facts->visible || facts->minimized || facts->click_through)
            continue;
        if (auto const frame = window_frame_rect(windows, window))
            rects.push_back(*frame);
    }
    return rects;
}

std::optional<WindowId> find_overlay_window(OverlayControl& overlay)
{
    auto const shown = overlay.shown_overlay();
    if (!shown)
        return std::nullopt;
    return shown->id;
}

// Minimised windows count here, unlike in own_window_rects.
std::optional<WindowId> find_panel_window(Windows& windows)
{
    auto const own = windows.own_process_id();
    for (auto const window : windows.top_level_windows()) {
        auto const facts = windows.facts(window);
        if (facts && facts->process_id == own && facts->visible && !facts->click_through)
            return window;
    }
    return std::nullopt;
}

void reassert_overlay_topmost(OverlayControl& overlay)
{
    auto const shown = overlay.shown_overlay();
    if (!shown)
        return;
    static std::atomic<bool> logged { false };
    // exchange returns the old value, so one caller logs even when several threads arrive
    // together.
    if (!logged.exchange(true))
        LOG.info("[overlay] z-order target: hwnd {:#x} class '{}'", shown->id, shown->class_name);
    overlay.raise_to_top(shown->id);
}

std::optional<Result<RgbaFrame>> capture_excluding_own_windows(Displays& displays, ScreenGrabber& grabber,
                                                               OverlayControl& overlay, Rect const& rect,
                                                               std::span<Rect const> blank)
{
    std::lock_guard const serialised(exclusion_lock());
    auto const id = find_overlay_window(overlay);
    if (!id)
        return std::nullopt;
    // Returning before the guard exists means a failed hide is not followed by a show.
    if (!overlay.hide_from_capture(*id))
        return std::nullopt;
    // From here on, a failed read or an exception also brings the overlay back. Declared after the
    // lock, the guard is destroyed first, so the overlay is shown before the next exclusion can
    // start.
    ShowOverlayOnExit const show_again(overlay, *id);

    auto frame = capture_rect(displays, grabber, rect);
    // An engaged optional holding an error: the overlay was hidden but the read failed, which
    // callers can tell apart from none.
    if (!frame)
        return std::unexpected(std::move(frame.error()));
    mask_rects(*frame, rect, blank);
    return frame;
}

} // namespace korivane
