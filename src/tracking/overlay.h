#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "gfx/geometry.h"
#include "platform/displays.h"
#include "platform/overlay_control.h"
#include "tracking/overlay_host.h"
#include "tracking/overlay_payload.h"
#include "util/clock.h"
#include "util/result.h"

namespace korivane {

inline constexpr std::chrono::seconds VIRTUAL_DESKTOP_CACHE_TTL { 30 };
inline constexpr std::chrono::milliseconds REALIGN_INTERVAL { 500 };

// The overlay window's drawing state: the payload builder, the emit path that also puts a drifted
// window back in place, and the window's configuration and showing.
//
// The window does not span the whole virtual desktop: it covers the overlay's area, the monitors
// that what it draws can touch (the monitor the caption is anchored to and every monitor a box,
// the model's box or a candidate reaches). Every frame the web view paints costs a copy of the
// whole window on the CPU, so a window over one monitor costs a fraction of one over all of them.
// An update's virtual_origin and virtual_size name that area: the page maps screen coordinates
// onto its canvas with them, and the emit path moves the window over the area first.
//
// Locks: the window lock (area, realignment, emit log) comes before the desktop cache's and the
// active screen's, which are never held together. Callers may hold the tracker's state lock (it
// comes first).
class Overlay {
public:
    struct Ports {
        Displays& displays;
        OverlayControl& overlay_control;
        OverlayHost& host;
        Clock const& clock;
    };
    explicit Overlay(Ports ports) : m_ports(ports) {}

    Result<Rect> virtual_desktop_rect();
    void invalidate_virtual_desktop_rect();

    Result<OverlayUpdate> make_update(OverlayKind kind, std::optional<Rect> bbox,
                                      std::optional<std::string> text, std::optional<Rect> ai_bbox,
                                      std::vector<Rect> candidates);
    Result<void> emit_update(OverlayUpdate update);

    // Puts the window over the overlay's area (at first the monitor the caption is anchored to),
    // click-through. Showing it once its page is alive is the start-up's work (OverlayReadiness in
    // app/window_startup.h).
    Result<void> configure();

    // The work after the displays changed (run once a burst of changes has settled): re-reads the
    // desktop and puts the window back over a monitor that still exists.
    void reconfigure_after_display_change();

    // The area the window was last put over; none before it was configured.
    std::optional<Rect> window_area();

private:
    struct EmitLogState {
        bool has_box = false;
        OverlayKind kind = OverlayKind::none;
        bool has_text = false;
        bool operator==(EmitLogState const&) const = default;
    };
    struct CachedRect {
        Rect rect;
        std::chrono::steady_clock::time_point at;
    };

    std::optional<Rect> active_screen_for(std::optional<Rect> const& anchor,
                                          std::vector<Rect> const& monitors);
    // The overlay's area when nothing places it: the monitor the caption is anchored to.
    Result<Rect> resting_area();
    // With the window lock held.
    void move_window_over(Rect const& area);
    bool place_over_locked(Rect const& area);
    void realign_locked(bool minimized, Point position, Point size, Rect const& area);
    Result<void> configure_locked(std::optional<Rect> area);

    Ports m_ports;
    std::mutex m_cache_mutex;
    std::optional<CachedRect> m_cache;
    std::mutex m_active_mutex;
    std::optional<Rect> m_last_active_screen;
    // The window: its area, the last time it was moved or realigned (a move counts as one for the
    // drift check, since the shell reports the new geometry a moment later) and the last logged
    // emit. One lock for all three, held across an emit, so that two threads emitting at once
    // cannot send the page one area while the window is moved over the other.
    std::mutex m_window_mutex;
    std::optional<Rect> m_area;
    std::optional<std::chrono::steady_clock::time_point> m_last_realign;
    std::optional<EmitLogState> m_emit_log;
    std::atomic<bool> m_anchor_logged { false };
};

} // namespace korivane
