/*
 * Ties a drawn pointer to a desktop window and keeps the overlay in step with it. Callers on other
 * threads store a target whose boxes are relative to its window; the tracker thread feeds desktop
 * events and due timers into a recompute that measures the window again, and then hides, redraws
 * or leaves the drawing. One mutex guards the target and stays held through a whole recompute, so
 * a target cannot be swapped halfway. The thread class at the end owns the event source and sleeps
 * until an event, a timer or a wake.
 */
#include "tracking/window_tracker.h"

#include <algorithm>
#include <system_error>

#include <pthread.h>

#include "capture/keep_set.h"
#include "capture/own_windows.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::track" };
constexpr log::Target CLICK_LOG { "korivane_backend_lib::last_click::imp" };

// Adds in 64 bits, so the sum itself cannot overflow; the result must still fit 32 bits. The size
// is left alone.
Rect shifted(Rect r, std::int64_t dx, std::int64_t dy)
{
    r.x = static_cast<std::int32_t>(r.x + dx);
    r.y = static_cast<std::int32_t>(r.y + dy);
    return r;
}

std::string debug_rect(std::optional<Rect> const& r)
{
    return r ? fmt::format("Some({})", *r) : std::string("None");
}

} // namespace

void WindowTracker::attach_app(std::function<void()> refresh_target_window)
{
    {
        std::lock_guard lock(m_refresh_mutex);
        m_refresh_target = std::make_shared<std::function<void()> const>(std::move(refresh_target_window));
    }
    // Set only after the hook is stored. The reconfigure timer reads this flag and leaves the
    // overlay's display geometry alone until it is true.
    m_app_attached.store(true);
}

void WindowTracker::refresh_target()
{
    // The copied shared pointer keeps this hook alive while it runs, even if another thread
    // replaces it meanwhile.
    std::shared_ptr<std::function<void()> const> refresh;
    {
        std::lock_guard lock(m_refresh_mutex);
        refresh = m_refresh_target;
    }
    // Called outside the lock: the hook may take its time, and may attach a new one.
    if (refresh && *refresh)
        (*refresh)();
}

// An empty result covers both a window whose facts cannot be read and one without a rectangle;
// callers treat either as a window that is gone.
std::optional<TrackedWindowRect> WindowTracker::window_rect_of(WindowId window)
{
    auto const facts = m_ports.windows.facts(window);
    if (!facts || !facts->window_rect)
        return std::nullopt;
    auto const& r = *facts->window_rect;
    return TrackedWindowRect { r.x, r.y, static_cast<std::int32_t>(r.width),
                               static_cast<std::int32_t>(r.height) };
}

std::optional<WindowId> WindowTracker::window_at(Point point)
{
    for (auto const id : m_ports.windows.top_level_windows()) {
        auto const facts = m_ports.windows.facts(id);
        // Skips windows that cannot be what the user sees and clicks at the point. The first one
        // left that contains it wins, so the result depends on the order in which the port lists
        // the windows.
        if (!facts || !facts->visible || facts->minimized || facts->cloaked || facts->click_through ||
            !facts->window_rect)
            continue;
        if (contains(*facts->window_rect, point))
            return id;
    }
    return std::nullopt;
}

void WindowTracker::track_pointer_box(Rect box, OverlayKind kind, std::optional<std::string> text,
                                      std::optional<WindowId> hint, bool shown, std::vector<Rect> candidates)
{
    // Picks the window to follow. The one under the box's centre beats the hint when both belong
    // to the same process, such as a dialog over its main window. The hint wins when its process
    // is known and differs, so another application covering the spot does not capture the pointer.
    // With nothing under the centre, the hint is used as it is.
    auto const under = window_at(centre_of(box));
    std::optional<WindowId> target = hint;
    if (under) {
        target = under;
        if (hint) {
            auto const hint_facts = m_ports.windows.facts(*hint);
            auto const under_facts = m_ports.windows.facts(*under);
            std::uint32_t const hint_pid = hint_facts ? hint_facts->process_id : 0;
            std::uint32_t const under_pid = under_facts ? under_facts->process_id : 0;
            if (hint_pid != 0 && hint_pid != under_pid)
                target = hint;
        }
    }
    if (!target)
        return;
    // A target that cannot be measured leaves the previous one in place; the window-only variant
    // below clears it instead.
    auto const rect = window_rect_of(*target);
    if (!rect)
        return;
    TrackedTarget tracked;
    tracked.window = *target;
    tracked.window_rect = *rect;
    // Stored relative to the window so that a move needs no new search: a box at (500, 300) in a
    // window at (400, 200) is kept as (100, 100), and once the window is at (450, 200) it is drawn
    // at (550, 300).
    tracked.box = shifted(box, -rect->x, -rect->y);
    for (auto const& candidate : candidates)
        tracked.candidates.push_back(shifted(candidate, -rect->x, -rect->y));
    tracked.text = std::move(text);
    tracked.kind = kind;
    tracked.shown = shown;
    {
        std::lock_guard lock(m_state_mutex);
        m_state = std::move(tracked);
    }
    // Forgets the last logged state, so the first recompute of the new target is logged even if
    // its flags equal the old target's.
    reset_recompute_log();
}

void WindowTracker::track_window_overlay(std::optional<std::string> text, std::optional<WindowId> window,
                                         bool shown)
{
    std::optional<TrackedWindowRect> rect;
    if (window)
        rect = window_rect_of(*window);
    // No window, or one that cannot be measured, means there is nothing to follow, so an older
    // target must not linger.
    if (!rect) {
        clear_tracked_pointer();
        return;
    }
    TrackedTarget tracked;
    tracked.window = *window;
    tracked.window_rect = *rect;
    tracked.text = std::move(text);
    // With no box and no kind, only the text is carried; a recompute then skips the occlusion test
    // and redraws only when forced or when the text was hidden.
    tracked.kind = OverlayKind::none;
    tracked.shown = shown;
    {
        std::lock_guard lock(m_state_mutex);
        m_state = std::move(tracked);
    }
    reset_recompute_log();
}

void WindowTracker::clear_tracked_pointer()
{
    std::lock_guard lock(m_state_mutex);
    m_state.reset();
}

bool WindowTracker::is_pointer_tracked() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state.has_value();
}

std::optional<TrackedTarget> WindowTracker::tracked() const
{
    std::lock_guard lock(m_state_mutex);
    // Returns a copy made under the lock, so the caller sees one consistent target that later
    // changes do not touch.
    return m_state;
}

std::optional<WindowId> WindowTracker::tracked_window() const
{
    std::lock_guard lock(m_state_mutex);
    if (!m_state)
        return std::nullopt;
    return m_state->window;
}

void WindowTracker::hold_app_boundary(WindowId window, std::chrono::steady_clock::duration duration)
{
    std::lock_guard lock(m_hold_mutex);
    // A new hold replaces the earlier one. Nothing wakes up at the deadline; an expired hold is
    // dropped when the next matching window event looks at it.
    m_hold = Hold { window, m_ports.clock.steady_now() + duration };
}

void WindowTracker::reset_recompute_log()
{
    std::lock_guard lock(m_log_mutex);
    m_log_signature.reset();
}

void WindowTracker::emit_none()
{
    // An update with neither kind, box nor text clears the drawing. Failures are dropped, and
    // callers mark the target hidden regardless.
    if (auto update =
            m_ports.overlay.make_update(OverlayKind::none, std::nullopt, std::nullopt, std::nullopt, {}))
        (void)m_ports.overlay.emit_update(std::move(*update));
}

// Brings the drawing in line with the window's present state. Without force it redraws only after
// a move, a resize or a return from hiding; force redraws whenever the target should show, and
// also logs every decision.
void WindowTracker::recompute_pointer(bool force)
{
    bool verbose = force;
    {
        std::lock_guard lock(m_display_mutex);
        if (m_last_display_change &&
            std::chrono::duration_cast<std::chrono::seconds>(
                m_ports.clock.steady_now() - *m_last_display_change) < DISPLAY_CHANGE_VERBOSE_WINDOW)
            verbose = true;
    }

    // Held to the end, across the calls into the overlay and the host. Code reached from those
    // calls must not come back into a tracker method that takes this mutex, or it would deadlock.
    std::lock_guard lock(m_state_mutex);
    if (!m_state) {
        if (verbose)
            LOG.info("recompute(force={}): no pointer currently tracked, nothing to do", force);
        return;
    }
    auto& target = *m_state;
    auto const rect = window_rect_of(target.window);
    if (!rect) {
        // Every desktop event finds a closed window gone again; saying so once is enough.
        if (!target.gone_logged) {
            LOG.info("recompute(force={}): GetWindowRect failed for target hwnd {:#x} — treating as gone",
                     force, target.window);
            target.gone_logged = true;
        }
        // The shown flag makes the dismissal go out once. The target itself is kept, so if its
        // window can be measured again the code below redraws it and reports it restored.
        if (target.shown) {
            emit_none();
            target.shown = false;
            m_ports.host.emit_all("target_dismissed", "null");
        }
        return;
    }
    target.gone_logged = false;

    bool const moved = rect->x != target.window_rect.x || rect->y != target.window_rect.y;
    bool const resized = rect->width != target.window_rect.width || rect->height != target.window_rect.height;
    // Updated even when the pointer ends up hidden, so moved and resized compare with the previous
    // recompute and not with the last drawing.
    target.window_rect = *rect;

    // Back to screen coordinates, using the position measured just now.
    std::optional<Rect> const abs_bbox =
        target.box ? std::optional<Rect>(shifted(*target.box, rect->x, rect->y)) : std::nullopt;
    auto const facts = m_ports.windows.facts(target.window);
    bool const iconic = facts && facts->minimized;
    // Without a box there is no point that could be covered, so only minimising hides such a
    // target.
    bool const visible =
        abs_bbox ? is_rect_visible_in_window(m_ports.windows, *abs_bbox, target.window) : true;
    bool const should_show = visible && !iconic;

    if (!verbose) {
        std::lock_guard log_lock(m_log_mutex);
        // Logs only when one of these flags changes, which keeps a dragged window from filling the
        // log. The shown flag is the value before this pass: the pass that hides the pointer
        // records true, the next one sees false and logs once more, and then it is quiet.
        LogSignature const signature { iconic, visible, should_show, target.shown };
        if (m_log_signature != signature) {
            m_log_signature = signature;
            verbose = true;
        }
    }
    if (verbose)
        LOG.info(
            "recompute(force={}): target_rect=({},{},{}x{}) abs_bbox={} iconic={} visible={} should_show={} "
            "shown={} moved={} resized={}",
            force, rect->x, rect->y, rect->width, rect->height, debug_rect(abs_bbox), iconic, visible,
            should_show, target.shown, moved, resized);

    if (!should_show) {
        // Hides and reports only on the change from shown to hidden; further events over a covered
        // pointer do nothing.
        if (target.shown) {
            if (verbose)
                LOG.info("recompute(force={}): should_show=false, hiding previously-shown pointer", force);
            emit_none();
            target.shown = false;
            m_ports.host.emit_all("pointer_occluded", "null");
        } else if (verbose) {
            LOG.info("recompute(force={}): should_show=false, already hidden — no-op", force);
        }
        return;
    }

    // Done before the early return below, because a stacking change can leave the pointer's
    // position right while another window has come above the overlay.
    reassert_overlay_topmost(m_ports.overlay_control);
    // A hidden target passes this test even if its window never moved, since its drawing was
    // cleared. A shown target without a box is not redrawn for moves, as it has no position to
    // correct.
    if (target.shown && !force && (!target.box || (!moved && !resized))) {
        if (verbose)
            LOG.info("recompute(force={}): should_show=true but not re-emitting (shown={}, moved={}, "
                     "resized={}) — "
                     "pointer stays as-is",
                     force, target.shown, moved, resized);
        return;
    }
    // Candidates are shifted by the same offset as the box, so they keep their places relative to
    // it.
    std::vector<Rect> candidates;
    for (auto const& candidate : target.candidates)
        candidates.push_back(shifted(candidate, rect->x, rect->y));
    auto update =
        m_ports.overlay.make_update(target.kind, abs_bbox, target.text, std::nullopt, std::move(candidates));
    if (!update) {
        LOG.warn("recompute(force={}): make_update failed: {}", force, update.error().render());
    } else {
        if (verbose)
            LOG.info("recompute(force={}): emitting kind={} bbox={} virtual_origin={} virtual_size={}", force,
                     log_name(update->kind), debug_rect(update->bbox),
                     fmt::format("({}, {})", update->virtual_origin[0], update->virtual_origin[1]),
                     fmt::format("({}, {})", update->virtual_size[0], update->virtual_size[1]));
        if (auto emitted = m_ports.overlay.emit_update(std::move(*update)); !emitted)
            LOG.warn("recompute(force={}): emit_update failed: {}", force, emitted.error().render());
        else if (verbose)
            LOG.info("recompute(force={}): emit_update succeeded", force);
    }
    // Reports the return from hiding once; a redraw that merely follows a move sends no such
    // message.
    if (!target.shown) {
        target.shown = true;
        m_ports.host.emit_all("pointer_restored", "null");
    }
}

void WindowTracker::handle(DesktopEvent const& event)
{
    switch (event.kind) {
    case DesktopEvent::Kind::left_press:
        handle_left_press(event);
        return;
    case DesktopEvent::Kind::work_area:
        LOG.debug("display-watch: SPI_SETWORKAREA received, scheduling reconfigure");
        schedule_reconfigure();
        return;
    case DesktopEvent::Kind::display:
        LOG.info("display-watch: WM_DISPLAYCHANGE received, scheduling reconfigure");
        {
            std::lock_guard lock(m_display_mutex);
            // Starts the period in which each recompute is logged in full. A work area change
            // schedules the same realignment without starting it.
            m_last_display_change = m_ports.clock.steady_now();
        }
        // Display changes tend to arrive in bursts. Each one restarts the delay, so the overlay is
        // realigned once things settle.
        schedule_reconfigure();
        return;
    default:
        handle_window_event(event);
    }
}

void WindowTracker::handle_window_event(DesktopEvent const& event)
{
    {
        std::lock_guard lock(m_hold_mutex);
        // X says which window changed for a move, not always for a stacking change: a windowless
        // change may be the held window closing.
        if (m_hold && (!event.window || *event.window == m_hold->window)) {
            // Past the deadline the hold is dropped without touching the overlay. Before it, a
            // window that is gone or minimised gets a boundary update without a box, and the hold
            // ends so that this is sent once.
            if (m_ports.clock.steady_now() > m_hold->deadline) {
                m_hold.reset();
            } else {
                auto const facts = m_ports.windows.facts(m_hold->window);
                if (!facts || facts->minimized) {
                    if (auto update = m_ports.overlay.make_update(OverlayKind::app_boundary, std::nullopt,
                                                                  std::nullopt, std::nullopt, {}))
                        (void)m_ports.overlay.emit_update(std::move(*update));
                    m_hold.reset();
                }
            }
        }
    }
    recompute_pointer(false);
    // Moves come in rapid streams, so they stop at the recompute and neither call the
    // application's hook nor start timers.
    if (event.kind == DesktopEvent::Kind::location)
        return;
    refresh_target();
    // The repeat passes catch state that is not yet settled when the event arrives.
    start_timer(refresh_timer, TRACKER_REFRESH_DELAY);
    start_timer(raise_timer, TRACKER_RAISE_DELAY);
}

void WindowTracker::handle_left_press(DesktopEvent const& event)
{
    // With no watched process, or a press on no known window, there is nothing to count.
    if (m_ports.clicks.watched_process() == 0 || !event.window)
        return;
    auto const facts = m_ports.windows.facts(*event.window);
    if (!facts)
        return;
    auto const counted = m_ports.clicks.count_click(facts->process_id, event.point);
    // Only presses that the click state accepts are posted; the description itself is left to the
    // describer.
    if (counted && m_describer)
        m_describer->post(*counted);
}

void WindowTracker::start_timer(TimerSlot slot, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_timer_mutex);
    // Restarting a slot replaces its deadline. With a 120 ms delay, events at 0, 50 and 100 ms
    // give one run at 220 ms.
    m_timers[slot] = m_ports.clock.steady_now() + delay;
}

void WindowTracker::schedule_reconfigure()
{
    start_timer(reconfigure_timer, RECONFIGURE_DELAY);
}

std::optional<std::chrono::steady_clock::time_point> WindowTracker::next_timer() const
{
    // A boundary flash's end is a timer too: the overlay's view then comes back to what is drawn.
    std::optional<std::chrono::steady_clock::time_point> next = m_ports.overlay.flash_deadline();
    std::lock_guard lock(m_timer_mutex);
    for (auto const& timer : m_timers)
        if (timer && (!next || *timer < *next))
            next = timer;
    return next;
}

void WindowTracker::run_due_timers()
{
    if (auto const flash = m_ports.overlay.flash_deadline(); flash && m_ports.clock.steady_now() >= *flash)
        m_ports.overlay.settle_flash();
    for (int slot = 0; slot < timer_count; ++slot) {
        bool due = false;
        {
            std::lock_guard lock(m_timer_mutex);
            auto& timer = m_timers[slot];
            if (timer && m_ports.clock.steady_now() >= *timer) {
                // Cleared before the handler runs, so a deadline set for this slot during the
                // handler survives. The lock is released first because setting a timer takes the
                // same mutex.
                timer.reset();
                due = true;
            }
        }
        if (due)
            on_timer(static_cast<TimerSlot>(slot));
    }
}

void WindowTracker::on_timer(TimerSlot slot)
{
    switch (slot) {
    case refresh_timer:
        recompute_pointer(false);
        refresh_target();
        return;
    case raise_timer: {
        bool shown = false;
        {
            std::lock_guard lock(m_state_mutex);
            // The flag is copied out so that the overlay call below runs without the state lock.
            shown = m_state && m_state->shown;
        }
        if (shown)
            reassert_overlay_topmost(m_ports.overlay_control);
        return;
    }
    case reconfigure_timer:
        if (m_app_attached.load())
            m_ports.overlay.reconfigure_after_display_change();
        // Forced, because a display change can invalidate the drawing although the window kept its
        // rectangle. It follows the reconfigure so that the new update is made after the overlay
        // has adapted.
        recompute_pointer(true);
        refresh_target();
        return;
    case timer_count:
        return;
    }
}

WindowTrackerThread::WindowTrackerThread(WindowTracker& tracker, EventsFactory make_events,
                                         StartThread start_thread)
    : m_tracker(tracker)
{
    auto body = [this, make = std::move(make_events)]() mutable { run(std::move(make)); };
    try {
        m_thread = start_thread ? start_thread(std::move(body)) : std::thread(std::move(body));
    } catch (std::system_error const& e) {
        // The guide still works without the tracker: the pointer just does not follow its window.
        LOG.error("window tracker thread: {}", e.what());
    }
}

WindowTrackerThread::~WindowTrackerThread()
{
    // Set before the wake, so that the loop, once out of its wait, sees the flag and ends. The
    // join then guarantees that the thread no longer uses this object.
    m_stopping.store(true);
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void WindowTrackerThread::wake()
{
    // The lock keeps the source alive during the call. Before the thread has published its source,
    // or after it has withdrawn it, this does nothing.
    std::lock_guard lock(m_events_mutex);
    if (m_events)
        m_events->wake();
}

void WindowTrackerThread::run(EventsFactory make_events)
{
    pthread_setname_np(pthread_self(), "win-tracker");
    auto events = make_events ? make_events() : nullptr;
    if (!events) {
        LOG.warn("display-watch: no desktop event source; the pointer is not followed");
        CLICK_LOG.warn("[click] hook install failed: {}", "no desktop event source");
        return;
    }
    if (events->sees_left_presses())
        CLICK_LOG.info("[click] low-level mouse hook installed");
    else
        CLICK_LOG.warn("[click] hook install failed: {}", "the display server reports no raw button events");
    {
        std::lock_guard lock(m_events_mutex);
        m_events = events.get();
    }
    std::optional<WindowId> watched;
    while (!m_stopping.load()) {
        auto const tracked = m_tracker.tracked_window();
        // The source is told only about changes, including a change to no window at all.
        if (tracked != watched) {
            watched = tracked;
            events->watch_window(watched);
        }
        std::optional<std::chrono::milliseconds> timeout;
        if (auto const next = m_tracker.next_timer()) {
            auto const left = *next - std::chrono::steady_clock::now();
            // Rounded up so that the loop does not wake just short of a deadline and spin: 0.4 ms
            // left waits 1 ms, not 0. An overdue timer gives a wait of zero.
            timeout =
                std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        // The tracked window is picked up at least this often even when nothing wakes the loop.
        if (!timeout || *timeout > std::chrono::milliseconds(250))
            timeout = std::chrono::milliseconds(250);
        for (auto const& event : events->wait(timeout)) {
            // Caught for each event, so one failure does not lose the rest of the batch or end the
            // thread.
            try {
                m_tracker.handle(event);
            } catch (std::exception const& e) {
                LOG.warn("display-watch: handling an event failed: {}", e.what());
            }
        }
        m_tracker.run_due_timers();
    }
    // Withdrawn under the lock before the source is destroyed: the lock is declared later, so it
    // is released first, and a concurrent wake finds either a live source or none.
    std::lock_guard lock(m_events_mutex);
    m_events = nullptr;
}

} // namespace korivane
