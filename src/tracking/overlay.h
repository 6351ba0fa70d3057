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
// How long the page shows an application-boundary flash.
inline constexpr std::chrono::milliseconds BOUNDARY_FLASH { 2200 };

// The overlay window's drawing state: the payload builder, the emit path that also puts a drifted
// window back in place, and the window's configuration and showing.
//
// The window does not span the whole virtual desktop: it covers what the page draws (the pointer
// with its ripples, the candidate boxes, the caption's place on its monitor, a boundary flash while
// it runs), and an update that draws nothing leaves it where it is. Every frame the web view paints
// costs a composite of the whole window on the CPU where there is no GPU, so a window around the
// drawing costs a fraction of one over a monitor. An update's virtual_origin and virtual_size name
// the window's area: the page maps screen coordinates onto its canvas with them, and the emit path
// moves the window over the area first.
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

    // The payload for a drawing; its virtual geometry is what the drawing reaches on the desktop
    // (zero when it draws nothing).
    Result<OverlayUpdate> make_update(OverlayKind kind, std::optional<Rect> bbox,
                                      std::optional<std::string> text, std::optional<Rect> ai_bbox,
                                      std::vector<Rect> candidates);
    // Moves the window over the update's drawing (with a flash still running beside it) and sends
    // the update with the window's area as its virtual geometry.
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
    struct Flash {
        Rect area;
        std::chrono::steady_clock::time_point until;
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
    // The window's area for an update: what it draws, with what is drawn already beside a flash and
    // with a flash still running; none when nothing is drawn at all.
    std::optional<Rect> window_area_for_locked(OverlayUpdate const& update);
    bool place_over_locked(Rect const& area);
    void realign_locked(bool minimized, Point position, Point size, Rect const& area);
    Result<void> configure_locked(std::optional<Rect> area);

    Ports m_ports;
    std::mutex m_cache_mutex;
    std::optional<CachedRect> m_cache;
    std::mutex m_active_mutex;
    std::optional<Rect> m_last_active_screen;
    // The window: its area, what is drawn in it, the last time it was moved or realigned (a move counts as
    // one for the drift check, since the shell reports the new geometry a moment later) and the last logged
    // emit. One lock for all three, held across an emit, so that two threads emitting at once
    // cannot send the page one area while the window is moved over the other.
    std::mutex m_window_mutex;
    std::optional<Rect> m_area;
    // What the last pointer or caption update draws, and a boundary flash that may still run.
    std::optional<Rect> m_drawn;
    std::optional<Flash> m_flash;
    std::optional<std::chrono::steady_clock::time_point> m_last_realign;
    std::optional<EmitLogState> m_emit_log;
    std::atomic<bool> m_anchor_logged { false };
};

} // namespace korivane
