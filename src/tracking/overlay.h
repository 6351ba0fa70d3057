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
// window back over the desktop, and the window's configuration and showing.
//
// Locks: each member state has its own mutex and none is taken while another is held. Callers may
// hold the tracker's state lock (it comes first).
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

    // Puts the window over the virtual desktop, click-through. Showing it once its page is alive is
    // the start-up's work (OverlayReadiness in app/window_startup.h).
    Result<void> configure();

    // The work after the displays changed (run once a burst of changes has settled): re-reads the
    // desktop and puts the window back over it.
    void reconfigure_after_display_change();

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
    void realign(bool minimized, Point position, Point size, Rect const& desktop);

    Ports m_ports;
    std::mutex m_cache_mutex;
    std::optional<CachedRect> m_cache;
    std::mutex m_active_mutex;
    std::optional<Rect> m_last_active_screen;
    std::mutex m_realign_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last_realign;
    std::mutex m_emit_log_mutex;
    std::optional<EmitLogState> m_emit_log;
    std::atomic<bool> m_anchor_logged { false };
};

} // namespace korivane
