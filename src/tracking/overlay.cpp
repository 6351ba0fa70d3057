/*
 * Lays out what the overlay shows, places the view that shows it and sends the update to the
 * overlay page. An update is first built from the boxes, the text and the current monitors, with
 * its place set to the area it will draw. Emitting joins that area with a flash still running,
 * turns it into the view's area, moves the view and only then sends the update, under one serial
 * number. The last drawing other than a flash is kept, so it can be laid out and sent again when
 * the page, the monitors or the flash change. Methods ending in _locked expect the window lock to
 * be held; the desktop rectangle, the active screen and the saved look have locks of their own.
 */
#include "tracking/overlay.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/ranges.h>

#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "tracking/overlay_reach.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::overlay" };

// The right and bottom edges are left out, so a centre on the border of two adjoining monitors
// belongs to one: with monitors from 0 to 1920 and from 1920 on, x 1920 is on the second.
bool holds_centre(Rect const& monitor, Point centre)
{
    auto const e = edges_of(monitor);
    return e.left <= centre.x && centre.x < e.right && e.top <= centre.y && centre.y < e.bottom;
}

// Serves only the drift log line. A desktop side of 0 is taken as 1 to keep the division finite.
double scale_of(std::int64_t window, std::uint32_t desktop)
{
    return static_cast<double>(window) / static_cast<double>(desktop == 0 ? 1 : desktop);
}

} // namespace

Result<Rect> Overlay::virtual_desktop_rect()
{
    // Held during the monitor query as well, so callers that arrive together wait for one reading
    // instead of each making their own. A failure is not cached, and the next call tries again.
    std::lock_guard lock(m_cache_mutex);
    auto const now = m_ports.clock.steady_now();
    if (m_cache &&
        std::chrono::duration_cast<std::chrono::seconds>(now - m_cache->at) < VIRTUAL_DESKTOP_CACHE_TTL)
        return m_cache->rect;
    auto const monitors = list_monitor_rects(m_ports.displays);
    if (monitors.empty())
        return fail("no monitors found");
    LOG.info("virtual_desktop_rect: {} monitor(s): {}", monitors.size(), monitors);
    // The overlay window is stretched over the X root from its origin, so the page's canvas is the
    // root; the monitors' union stands in only when the root cannot be read.
    Rect const rect = m_ports.displays.root_rect().value_or(bounding_rect(monitors).value_or(Rect {}));
    m_cache = CachedRect { rect, now };
    return rect;
}

void Overlay::invalidate_virtual_desktop_rect()
{
    std::lock_guard lock(m_cache_mutex);
    m_cache.reset();
}

// Chooses the caption's monitor in three steps: the one holding the anchor's centre, the one
// remembered from an earlier anchor, then the one whose corner is nearest the origin. An anchor
// whose centre is on no monitor falls through to the second step. Only a hit in the first step
// changes which monitor is remembered.
std::optional<Rect> Overlay::active_screen_for(std::optional<Rect> const& anchor,
                                               std::vector<MonitorRecord> const& monitors)
{
    if (monitors.empty())
        return std::nullopt;
    std::lock_guard lock(m_active_mutex);
    if (anchor) {
        auto const centre = centre_of(*anchor);
        for (auto const& monitor : monitors) {
            if (holds_centre(monitor.rect, centre)) {
                m_last_active_screen = ActiveScreen { monitor.rect, monitor.device_name };
                return monitor.rect;
            }
        }
    }
    if (m_last_active_screen) {
        // The remembered monitor by its name, wherever it stands now and whatever its size: a monitor
        // moved or resized keeps the caption. Without a name, by its place, as long as one is there; a
        // remembered monitor that has since been unplugged or moved would put the caption off screen.
        auto const& last = *m_last_active_screen;
        auto const same = std::ranges::find_if(monitors, [&](MonitorRecord const& monitor) {
            return last.name.empty() ? monitor.rect == last.rect : monitor.device_name == last.name;
        });
        if (same != monitors.end()) {
            // A monitor matched by name may have moved, so its present place is stored along with
            // being returned.
            m_last_active_screen->rect = same->rect;
            return same->rect;
        }
    }
    // The distance is the sum of both offsets: corners at 1920,0 and 0,200 give 1920 and 200, and
    // the second wins. Widening first keeps the absolute value and the sum from overflowing.
    auto const nearest = std::ranges::min_element(monitors, {}, [](MonitorRecord const& m) {
        return std::llabs(std::int64_t { m.rect.x }) + std::llabs(std::int64_t { m.rect.y });
    });
    return nearest->rect;
}

// Builds an update without sending it. The origin and size set here are the area to be drawn,
// which emit_locked reads as such and then replaces with the view's area. It does not take the
// window lock, so it can be called with that lock held.
Result<OverlayUpdate> Overlay::make_update(OverlayKind kind, std::optional<Rect> bbox,
                                           std::optional<std::string> text, std::optional<Rect> ai_bbox,
                                           std::vector<Rect> candidates)
{
    auto const desktop = virtual_desktop_rect();
    if (!desktop)
        return std::unexpected(desktop.error());
    // The caption follows the main box and uses the other one only when there is no main box.
    auto const anchor = bbox ? bbox : ai_bbox;
    auto const records = m_ports.displays.monitors();
    auto const active = active_screen_for(anchor, records);

    std::optional<Rect> work_area;
    if (active) {
        auto const centre = centre_of(*active);
        if (auto const monitor = nearest_monitor(records, centre.x, centre.y))
            work_area = monitor_work_area(monitor->rect, m_ports.displays.work_area());
    }

    // The exchange lets only the first update write this line. A monitor ending at 1080 with a
    // work area ending at 1040 logs a reserve of 40.
    if (!m_anchor_logged.exchange(true)) {
        if (active && work_area) {
            auto const reserve = edges_of(*active).bottom - edges_of(*work_area).bottom;
            LOG.info("[overlay] caption anchor: monitor {}x{} at {},{} -> work area {}x{} at {},{} (taskbar "
                     "reserves "
                     "{}px at bottom)",
                     active->width, active->height, active->x, active->y, work_area->width, work_area->height,
                     work_area->x, work_area->y, reserve);
        } else {
            LOG.warn("[overlay] caption anchor: no work area resolved — falling back to the monitor's bottom "
                     "edge, "
                     "which sits under the taskbar");
        }
    }

    OverlayUpdate update;
    update.kind = kind;
    update.bbox = bbox;
    update.text = std::move(text);
    update.active_screen = active;
    update.work_area = work_area;
    update.ai_bbox = ai_bbox;
    update.candidates = std::move(candidates);
    // What the update draws; the window is put over it (and over a flash still running) on emit.
    if (auto const reach = update_reach(update, m_ports.host.scale_factor())) {
        // Parts beyond the desktop are cut off; a reach wholly outside it sets no area, as if
        // nothing were drawn.
        if (auto const on_desktop = intersect(*reach, *desktop)) {
            update.virtual_origin = { on_desktop->x, on_desktop->y };
            update.virtual_size = { on_desktop->width, on_desktop->height };
        }
    }
    return update;
}

// Restores the window first and then applies its place and size. A failed restore is only logged,
// and the placing is still tried.
void Overlay::realign_locked(bool minimized, Point position, Point size, Rect const& area)
{
    if (minimized) {
        LOG.warn("overlay geometry drifted: window is MINIMIZED (parked at {},{}) — restoring", position.x,
                 position.y);
        if (auto restored = m_ports.host.unminimize(); !restored)
            LOG.warn("overlay unminimize failed: {}", restored.error().render());
    }
    LOG.warn("overlay geometry drifted: window {}x{} at {},{} vs virtual desktop {}x{} at {},{} (x scale "
             "{:.3f}, y "
             "scale {:.3f}) — realigning",
             size.x, size.y, position.x, position.y, area.width, area.height, area.x, area.y,
             scale_of(size.x, area.width), scale_of(size.y, area.height));
    // Configuring reads the desktop rectangle again; without this it could apply a cached one that
    // is itself the reason for the mismatch.
    invalidate_virtual_desktop_rect();
    if (auto configured = configure_locked(); !configured)
        LOG.warn("overlay realign failed: {}", configured.error().render());
}

// Both the placing of the window and the drift test take their target from here, so rounding to
// logical pixels does not itself look like drift.
Result<Rect> Overlay::window_rect()
{
    auto const desktop = virtual_desktop_rect();
    if (!desktop)
        return std::unexpected(desktop.error());
    return on_logical_pixels(*desktop, m_ports.host.scale_factor());
}

// Updates the remembered drawing and flash, then answers the rectangle around both. A drawing of
// 100 × 50 at 0,0 and a flash of 100 × 50 at 200,0 give 300 × 50 at 0,0. A clear empties the
// remembered drawing, but a flash still running keeps its area in the result.
std::optional<Rect> Overlay::drawn_area_for_locked(OverlayUpdate const& update)
{
    std::optional<Rect> drawn;
    if (update.virtual_size[0] > 0 && update.virtual_size[1] > 0)
        drawn = Rect { update.virtual_origin[0], update.virtual_origin[1], update.virtual_size[0],
                       update.virtual_size[1] };
    auto const now = m_ports.clock.steady_now();
    // Dropped before the areas are joined, so a flash that is over no longer widens the view.
    if (m_flash && now >= m_flash->until)
        m_flash.reset();
    std::vector<Rect> pieces;
    // A flash replaces an earlier flash but leaves the remembered drawing alone; any other kind
    // replaces the drawing and leaves the flash running.
    if (update.kind == OverlayKind::app_boundary) {
        // A flash runs beside what is drawn already: the view covers both until it is over.
        m_flash.reset();
        if (drawn)
            m_flash = Flash { *drawn, now + BOUNDARY_FLASH };
        if (m_drawn)
            pieces.push_back(*m_drawn);
    } else {
        m_drawn = drawn;
    }
    if (drawn)
        pieces.push_back(*drawn);
    if (m_flash)
        pieces.push_back(m_flash->area);
    return bounding_rect(pieces);
}

void Overlay::place_view_locked(std::uint32_t serial)
{
    // Until something has been drawn there is no area, and the view is not placed.
    if (!m_area)
        return;
    if (auto placed = m_ports.host.place_drawing(*m_area, serial); !placed)
        LOG.warn("overlay place_drawing failed: {}", placed.error().render());
}

// The window spans the desktop; one that was moved, resized or minimised behind the program's back
// is put back, at most every REALIGN_INTERVAL (the shell reports a configuration a moment after it).
void Overlay::repair_drift_locked()
{
    auto const expected = window_rect();
    if (!expected)
        return;
    // A failed query counts as not minimized, while a position or size that cannot be read ends
    // the check, since there is nothing to compare.
    bool const minimized = m_ports.host.is_minimized().value_or(false);
    auto const position = m_ports.host.outer_position();
    auto const size = m_ports.host.outer_size();
    if (!position || !size)
        return;
    bool const drifted = minimized || position->x != expected->x || position->y != expected->y ||
                         size->x != expected->width || size->y != expected->height;
    auto const now = m_ports.clock.steady_now();
    if (drifted && (!m_last_realign || now - *m_last_realign >= REALIGN_INTERVAL)) {
        // Set before the attempt, because configure_locked can return early without setting it; a
        // failing repair is thus held to the same interval.
        m_last_realign = now;
        realign_locked(minimized, *position, *size, *expected);
    }
}

// Without an overlay window the call fails before any state changes, so the refused update is not
// kept for sending again.
Result<void> Overlay::emit_update(OverlayUpdate update)
{
    if (!m_ports.host.has_overlay())
        return fail("overlay window not found");
    std::lock_guard lock(m_window_mutex);
    return emit_locked(std::move(update));
}

Result<void> Overlay::emit_locked(OverlayUpdate update)
{
    if (update.kind != OverlayKind::app_boundary) {
        // A flash is not kept, so sending again never replays it. The place is blanked because
        // make_update works it out anew from the monitors of that moment.
        m_last_drawing = update;
        m_last_drawing->virtual_origin = { 0, 0 };
        m_last_drawing->virtual_size = { 0, 0 };
    }
    // An update that draws nothing leaves the view where it is: nothing moves on a clear.
    if (auto const drawn = drawn_area_for_locked(update)) {
        auto const window = window_rect();
        // When the window's rectangle cannot be had, the bare drawn area serves as the view.
        m_area = window ? view_area(*drawn, *window, m_ports.host.scale_factor()) : *drawn;
    }
    // Every update has a number of its own, also one sent again for the same place: the shell paints
    // the page's frames only for the newest update it has painted or a newer one.
    m_serial = (m_serial + 1) & UPDATE_SERIAL_MASK;
    // The same number goes to the shell with the view's place and to the page with the update,
    // which lets the two be matched.
    update.serial = m_serial;
    place_view_locked(update.serial);
    // From here on the origin and size describe the view and no longer the reach. An update that
    // draws nothing carries the area of the view as it was left.
    if (m_area) {
        update.virtual_origin = { m_area->x, m_area->y };
        update.virtual_size = { m_area->width, m_area->height };
    }
    repair_drift_locked();

    EmitLogState const state { update.bbox.has_value(), update.kind, update.text && !update.text->empty() };
    // Compares only the kind and whether there is a box or text, so a box that merely moves
    // neither logs again nor raises the window again. The first update always passes, as no state
    // is stored yet.
    if (!m_emit_log || *m_emit_log != state) {
        LOG.info("[overlay] emit kind={} bbox={} text={}", log_name(state.kind), state.has_box,
                 state.has_text);
        m_emit_log = state;
        if (state.kind != OverlayKind::none && (state.has_box || state.has_text))
            reassert_overlay_topmost(m_ports.overlay_control);
    }

    // When sending fails, the drawing, the area and the serial are already stored, so a later
    // repeat can still bring the drawing to the page.
    if (auto emitted = m_ports.host.emit_to_overlay("overlay:update", to_json(update)); !emitted)
        return fail("emit overlay:update: {}", emitted.error().render());
    return {};
}

// Goes through make_update instead of sending the stored update as it is, so the active screen,
// the work area and the scale are those of now. Before the first drawing it does nothing.
void Overlay::emit_again_locked()
{
    if (!m_last_drawing)
        return;
    auto const& last = *m_last_drawing;
    auto update = make_update(last.kind, last.bbox, last.text, last.ai_bbox, last.candidates);
    if (!update) {
        LOG.warn("overlay: the drawing could not be laid out again: {}", update.error().render());
        return;
    }
    if (auto emitted = emit_locked(std::move(*update)); !emitted)
        LOG.warn("overlay: the drawing could not be sent again: {}", emitted.error().render());
}

void Overlay::page_ready()
{
    if (!m_ports.host.has_overlay())
        return;
    std::lock_guard lock(m_window_mutex);
    emit_again_locked();
}

Result<void> Overlay::configure()
{
    std::lock_guard lock(m_window_mutex);
    return configure_locked();
}

// Only a failure to let the mouse through is returned as an error, since a desktop-wide window
// that takes clicks would block everything beneath it. The other failures are logged and the call
// still succeeds.
Result<void> Overlay::configure_locked()
{
    if (auto ignored = m_ports.host.set_ignore_cursor_events(); !ignored)
        return fail("set_ignore_cursor_events: {}", ignored.error().render());
    if (auto skipped = m_ports.host.set_skip_taskbar(); !skipped)
        LOG.warn("overlay set_skip_taskbar failed: {}", skipped.error().render());
    auto const area = window_rect();
    if (!area) {
        LOG.warn("overlay virtual_desktop_rect failed: {}", area.error().render());
        return {};
    }
    LOG.info("overlay configure: applying rect x={} y={} w={} h={}", area->x, area->y, area->width,
             area->height);
    if (auto moved = m_ports.host.set_position(area->x, area->y); !moved)
        LOG.warn("overlay set_position failed: {}", moved.error().render());
    if (auto sized = m_ports.host.set_size(area->width, area->height); !sized)
        LOG.warn("overlay set_size failed: {}", sized.error().render());
    // Starts the repair interval here too, so an update right after this does not take the shell's
    // late report for drift.
    m_last_realign = m_ports.clock.steady_now();
    return {};
}

// Answers the area of the view around the drawing, not the desktop-wide window; empty until
// something has been drawn.
std::optional<Rect> Overlay::window_area()
{
    std::lock_guard lock(m_window_mutex);
    return m_area;
}

bool Overlay::has_drawing()
{
    std::lock_guard lock(m_window_mutex);
    if (!m_last_drawing)
        return false;
    auto const& drawing = *m_last_drawing;
    // A caption or the second box counts even when the kind is none. A running flash does not
    // count, as it is never the last drawing.
    return drawing.kind != OverlayKind::none || drawing.ai_bbox || (drawing.text && !drawing.text->empty());
}

void Overlay::keep_saved_look(OverlayLook look)
{
    std::lock_guard lock(m_look_mutex);
    m_saved_look = std::move(look);
}

void Overlay::keep_caption_choice(bool caption_on)
{
    std::lock_guard lock(m_look_mutex);
    // With no look kept yet there is nothing to change, and the choice is not stored.
    if (m_saved_look)
        m_saved_look->subtitle_enabled = caption_on;
}

std::optional<OverlayLook> Overlay::saved_look()
{
    std::lock_guard lock(m_look_mutex);
    return m_saved_look;
}

// The time from which settle_flash acts; empty when no flash is remembered.
std::optional<std::chrono::steady_clock::time_point> Overlay::flash_deadline()
{
    std::lock_guard lock(m_window_mutex);
    if (!m_flash)
        return std::nullopt;
    return m_flash->until;
}

// A call before the deadline changes nothing, so an early or repeated call does no harm. With
// nothing else drawn the view stays where the flash left it.
void Overlay::settle_flash()
{
    std::lock_guard lock(m_window_mutex);
    if (!m_flash || m_ports.clock.steady_now() < m_flash->until)
        return;
    m_flash.reset();
    // The page ends its flash by itself; the view comes back to what is drawn, which is sent again
    // for the smaller view.
    if (m_drawn && m_ports.host.has_overlay())
        emit_again_locked();
}

void Overlay::reconfigure_after_display_change()
{
    // Comes first, because both the placing of the window and the new layout below would otherwise
    // work with the cached desktop.
    invalidate_virtual_desktop_rect();
    if (!m_ports.host.has_overlay()) {
        LOG.warn("overlay reconfigure: overlay window not found");
        return;
    }
    auto const minimized = m_ports.host.is_minimized();
    // A failed check is no reason to stop: the window is still placed and the drawing sent again.
    if (!minimized) {
        LOG.warn("overlay is_minimized check failed: {}", minimized.error().render());
    } else if (*minimized) {
        LOG.info("overlay reconfigure: window was minimized — restoring");
        if (auto restored = m_ports.host.unminimize(); !restored)
            LOG.warn("overlay unminimize failed: {}", restored.error().render());
    }
    std::lock_guard lock(m_window_mutex);
    if (auto configured = configure_locked(); !configured) {
        LOG.warn("overlay reconfigure failed: {}", configured.error().render());
        return;
    }
    LOG.info("overlay reconfigured after display change");
    // The monitors or their work areas changed: what is drawn is laid out again for them, and the
    // page draws it in a view placed for them.
    emit_again_locked();
}

} // namespace korivane
