#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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
// Update serials count modulo 2^24: the page writes them into 24 bits of each frame.
inline constexpr std::uint32_t UPDATE_SERIAL_MASK = 0xffffffu;

// The overlay window's drawing state: the payload builder, the emit path that also puts a drifted
// window back in place, and the window's configuration and showing.
//
// The window spans the virtual desktop and stays there; the page draws in a view that covers only
// what it draws (the pointer with its ripples, the candidate boxes, the caption's place on its
// monitor, a boundary flash while it runs), and an update that draws nothing leaves the view where it
// is. Every frame the web view paints costs a composite of the whole view on the CPU where there is no
// GPU, so a view around the drawing costs a fraction of one over a monitor. An update's
// virtual_origin and virtual_size name the view's area: the page maps screen coordinates onto its
// canvas with them, and the emit path puts the view over the area first. The shell paints each of the
// view's frames where the page drew it for, so moving the view never shows a frame out of place.
//
// Locks: the window lock (areas, realignment, emit log, what is drawn) comes before the desktop
// cache's and the active screen's, which are never held together. Callers may hold the tracker's
// state lock (it comes first).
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
    // Puts the page's view over the update's drawing (with a flash still running beside it) and
    // sends the update with the view's area as its virtual geometry.
    Result<void> emit_update(OverlayUpdate update);

    // The overlay page has (re)started its script: a first load, or a new load after its web process
    // ended or the page was loaded again, which forgot what the page drew. Sends it the last drawing
    // again, laid out for the desktop as it is now.
    void page_ready();

    // Puts the window over the virtual desktop, click-through. Showing it once its page is alive is
    // the start-up's work (OverlayReadiness in app/window_startup.h).
    Result<void> configure();

    // The work after the displays or the work area changed (run once a burst of changes has
    // settled): re-reads the desktop, puts the window back over it and sends what is drawn again,
    // laid out for the new monitors and work areas.
    void reconfigure_after_display_change();

    // When the boundary flash now running ends; none when none runs.
    std::optional<std::chrono::steady_clock::time_point> flash_deadline();
    // Once the flash has ended, puts the view back over what is drawn without it.
    void settle_flash();

    // The area the page's view was last put over; none before the first drawing.
    std::optional<Rect> window_area();

    // Whether the last drawing sent puts something on the screen (a pointer, boxes, the model's box
    // or a caption); a clear, or a pointer hidden while its spot is covered, does not.
    bool has_drawing();

    // The look the user saved. A page that starts again waits a moment for the panel's working look
    // (which may hold a caption toggle not saved yet) and draws in this one when none comes.
    void keep_saved_look(OverlayLook look);
    std::optional<OverlayLook> saved_look();
    // The caption choice the panel works with now (its quick toggle is not saved by itself): a page
    // that starts again draws the caption as the user left it, not as it was saved.
    void keep_caption_choice(bool caption_on);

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

    // The monitor last found to hold an anchor: its rectangle then and its name.
    struct ActiveScreen {
        Rect rect;
        std::string name;
    };

    std::optional<Rect> active_screen_for(std::optional<Rect> const& anchor,
                                          std::vector<MonitorRecord> const& monitors);
    // The window's place: the virtual desktop on whole logical pixels.
    Result<Rect> window_rect();
    // With the window lock held.
    // What the view covers for an update: what it draws, with what is drawn already beside a flash
    // and with a flash still running; none when nothing is drawn at all.
    std::optional<Rect> drawn_area_for_locked(OverlayUpdate const& update);
    // Tells the shell that the update numbered `serial` is drawn in the view over `m_area`.
    void place_view_locked(std::uint32_t serial);
    void repair_drift_locked();
    void realign_locked(bool minimized, Point position, Point size, Rect const& area);
    Result<void> configure_locked();
    Result<void> emit_locked(OverlayUpdate update);
    // Sends the last drawing again, laid out for the desktop as it is now.
    void emit_again_locked();

    Ports m_ports;
    std::mutex m_cache_mutex;
    std::optional<CachedRect> m_cache;
    std::mutex m_active_mutex;
    std::optional<ActiveScreen> m_last_active_screen;
    // The window and its view: their areas, what is drawn, the last time the window was configured or
    // realigned (a configuration counts as one for the drift check, since the shell reports the new
    // geometry a moment later) and the last logged emit. One lock for all, held across an emit, so
    // that two threads emitting at once cannot send the page one area while the view is put over the
    // other.
    std::mutex m_window_mutex;
    std::optional<Rect> m_area;
    // What the last pointer or caption update draws, and a boundary flash that may still run.
    std::optional<Rect> m_drawn;
    std::optional<Flash> m_flash;
    // The last update that was not a boundary flash, as it was asked for: sent again when the desktop
    // changes under it or a flash beside it ends.
    std::optional<OverlayUpdate> m_last_drawing;
    std::optional<std::chrono::steady_clock::time_point> m_last_realign;
    std::optional<EmitLogState> m_emit_log;
    // The serial of the last update sent.
    std::uint32_t m_serial = 0;
    std::atomic<bool> m_anchor_logged { false };
    std::mutex m_look_mutex;
    std::optional<OverlayLook> m_saved_look;
};

} // namespace korivane
