#include "tracking/overlay.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/ranges.h>

#include "capture/own_windows.h"
#include "desktop/monitors.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::overlay" };

Rect union_of(std::vector<Rect> const& monitors)
{
    std::int64_t left = std::numeric_limits<std::int32_t>::max();
    std::int64_t top = std::numeric_limits<std::int32_t>::max();
    std::int64_t right = std::numeric_limits<std::int32_t>::min();
    std::int64_t bottom = std::numeric_limits<std::int32_t>::min();
    for (auto const& m : monitors) {
        auto const e = edges_of(m);
        left = std::min(left, e.left);
        top = std::min(top, e.top);
        right = std::max(right, e.right);
        bottom = std::max(bottom, e.bottom);
    }
    return rect_from_edges({ left, top, right, bottom });
}

bool holds_centre(Rect const& monitor, Point centre)
{
    auto const e = edges_of(monitor);
    return e.left <= centre.x && centre.x < e.right && e.top <= centre.y && centre.y < e.bottom;
}

double scale_of(std::int64_t window, std::uint32_t desktop)
{
    return static_cast<double>(window) / static_cast<double>(desktop == 0 ? 1 : desktop);
}

} // namespace

Result<Rect> Overlay::virtual_desktop_rect()
{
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
    Rect const rect = m_ports.displays.root_rect().value_or(union_of(monitors));
    m_cache = CachedRect { rect, now };
    return rect;
}

void Overlay::invalidate_virtual_desktop_rect()
{
    std::lock_guard lock(m_cache_mutex);
    m_cache.reset();
}

std::optional<Rect> Overlay::active_screen_for(std::optional<Rect> const& anchor,
                                               std::vector<Rect> const& monitors)
{
    if (monitors.empty())
        return std::nullopt;
    std::lock_guard lock(m_active_mutex);
    if (anchor) {
        auto const centre = centre_of(*anchor);
        for (auto const& monitor : monitors) {
            if (holds_centre(monitor, centre)) {
                m_last_active_screen = monitor;
                return monitor;
            }
        }
    }
    // A remembered monitor that has since been unplugged or moved would put the caption off screen.
    if (m_last_active_screen && std::ranges::find(monitors, *m_last_active_screen) != monitors.end())
        return m_last_active_screen;
    auto const nearest = std::ranges::min_element(monitors, {}, [](Rect const& m) {
        return std::llabs(std::int64_t { m.x }) + std::llabs(std::int64_t { m.y });
    });
    return *nearest;
}

Result<OverlayUpdate> Overlay::make_update(OverlayKind kind, std::optional<Rect> bbox,
                                           std::optional<std::string> text, std::optional<Rect> ai_bbox,
                                           std::vector<Rect> candidates)
{
    auto const desktop = virtual_desktop_rect();
    if (!desktop)
        return std::unexpected(desktop.error());
    auto const anchor = bbox ? bbox : ai_bbox;
    auto const monitors = list_monitor_rects(m_ports.displays);
    auto const active = active_screen_for(anchor, monitors);

    std::optional<Rect> work_area;
    if (active) {
        auto const records = m_ports.displays.monitors();
        auto const centre = centre_of(*active);
        if (auto const monitor = nearest_monitor(records, centre.x, centre.y))
            work_area = monitor_work_area(monitor->rect, m_ports.displays.work_area());
    }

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
    update.virtual_origin = { desktop->x, desktop->y };
    update.virtual_size = { desktop->width, desktop->height };
    update.active_screen = active;
    update.work_area = work_area;
    update.ai_bbox = ai_bbox;
    update.candidates = std::move(candidates);
    return update;
}

void Overlay::realign(bool minimized, Point position, Point size, Rect const& desktop)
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
             size.x, size.y, position.x, position.y, desktop.width, desktop.height, desktop.x, desktop.y,
             scale_of(size.x, desktop.width), scale_of(size.y, desktop.height));
    invalidate_virtual_desktop_rect();
    if (auto configured = configure(); !configured)
        LOG.warn("overlay realign failed: {}", configured.error().render());
}

Result<void> Overlay::emit_update(OverlayUpdate update)
{
    if (!m_ports.host.has_overlay())
        return fail("overlay window not found");

    if (auto desktop = virtual_desktop_rect()) {
        bool const minimized = m_ports.host.is_minimized().value_or(false);
        auto const position = m_ports.host.outer_position();
        auto const size = m_ports.host.outer_size();
        if (position && size) {
            bool const drifted = minimized || position->x != desktop->x || position->y != desktop->y ||
                                 size->x != desktop->width || size->y != desktop->height;
            bool due = false;
            if (drifted) {
                std::lock_guard lock(m_realign_mutex);
                auto const now = m_ports.clock.steady_now();
                if (!m_last_realign || now - *m_last_realign >= REALIGN_INTERVAL) {
                    m_last_realign = now;
                    due = true;
                }
            }
            if (due) {
                realign(minimized, *position, *size, *desktop);
                if (auto fresh = virtual_desktop_rect())
                    desktop = fresh;
            }
        }
        update.virtual_origin = { desktop->x, desktop->y };
        update.virtual_size = { desktop->width, desktop->height };
    }

    {
        std::lock_guard lock(m_emit_log_mutex);
        EmitLogState const state { update.bbox.has_value(), update.kind,
                                   update.text && !update.text->empty() };
        if (!m_emit_log || *m_emit_log != state) {
            LOG.info("[overlay] emit kind={} bbox={} text={}", log_name(state.kind), state.has_box,
                     state.has_text);
            m_emit_log = state;
            if (state.kind != OverlayKind::none && (state.has_box || state.has_text))
                reassert_overlay_topmost(m_ports.overlay_control);
        }
    }

    if (auto emitted = m_ports.host.emit_to_overlay("overlay:update", to_json(update)); !emitted)
        return fail("emit overlay:update: {}", emitted.error().render());
    return {};
}

Result<void> Overlay::configure()
{
    if (auto ignored = m_ports.host.set_ignore_cursor_events(); !ignored)
        return fail("set_ignore_cursor_events: {}", ignored.error().render());
    if (auto skipped = m_ports.host.set_skip_taskbar(); !skipped)
        LOG.warn("overlay set_skip_taskbar failed: {}", skipped.error().render());
    auto const desktop = virtual_desktop_rect();
    if (!desktop) {
        LOG.warn("overlay virtual_desktop_rect failed: {}", desktop.error().render());
        return {};
    }
    LOG.info("overlay configure: applying rect x={} y={} w={} h={}", desktop->x, desktop->y, desktop->width,
             desktop->height);
    if (auto moved = m_ports.host.set_position(desktop->x, desktop->y); !moved)
        LOG.warn("overlay set_position failed: {}", moved.error().render());
    if (auto sized = m_ports.host.set_size(desktop->width, desktop->height); !sized)
        LOG.warn("overlay set_size failed: {}", sized.error().render());
    return {};
}

void Overlay::reconfigure_after_display_change()
{
    invalidate_virtual_desktop_rect();
    if (!m_ports.host.has_overlay()) {
        LOG.warn("overlay reconfigure: overlay window not found");
        return;
    }
    auto const minimized = m_ports.host.is_minimized();
    if (!minimized) {
        LOG.warn("overlay is_minimized check failed: {}", minimized.error().render());
    } else if (*minimized) {
        LOG.info("overlay reconfigure: window was minimized — restoring");
        if (auto restored = m_ports.host.unminimize(); !restored)
            LOG.warn("overlay unminimize failed: {}", restored.error().render());
    }
    if (auto configured = configure(); !configured)
        LOG.warn("overlay reconfigure failed: {}", configured.error().render());
    else
        LOG.info("overlay reconfigured after display change");
}

} // namespace korivane
