#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/geometry.h"
#include "platform/desktop_events.h"
#include "platform/overlay_control.h"
#include "platform/windows.h"
#include "tracking/last_click.h"
#include "tracking/overlay.h"
#include "util/clock.h"

// Keeps a step's pointer on its window: re-emits it when the window moves, hides it while the point
// is covered or the window minimised, reports a window that is gone, realigns the overlay after
// display changes and counts the user's clicks in the watched application.
namespace korivane {

inline constexpr std::chrono::milliseconds TRACKER_REFRESH_DELAY { 120 };
inline constexpr std::chrono::milliseconds TRACKER_RAISE_DELAY { 450 };
inline constexpr std::chrono::milliseconds RECONFIGURE_DELAY { 500 };
inline constexpr std::chrono::seconds DISPLAY_CHANGE_VERBOSE_WINDOW { 15 };
inline constexpr std::chrono::milliseconds APP_BOUNDARY_HOLD { 2200 };

// The window's rectangle with signed extents, as last measured.
struct TrackedWindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(TrackedWindowRect const&) const = default;
};

struct TrackedTarget {
    // Relative to the window's top-left.
    std::vector<Rect> candidates;
    std::optional<std::string> text;
    WindowId window = 0;
    std::optional<Rect> box;
    TrackedWindowRect window_rect;
    bool shown = false;
    OverlayKind kind = OverlayKind::none;
    // The window has been reported gone once; later events stay quiet about it.
    bool gone_logged = false;
};

class WindowTracker {
public:
    struct Ports {
        Windows& windows;
        OverlayControl& overlay_control;
        Overlay& overlay;
        OverlayHost& host;
        LastClickState& clicks;
        Clock const& clock;
    };
    explicit WindowTracker(Ports ports) : m_ports(ports) {}

    // The application's cue to re-evaluate its target window; until it is attached, the steps that
    // need the application are skipped. A later cue replaces an earlier one (the shell attaches a
    // placeholder before the command surface hands over the real one).
    void attach_app(std::function<void()> refresh_target_window);
    // Where counted clicks go to be described.
    void set_click_describer(ClickDescriber* describer) { m_describer = describer; }

    // --- from any thread ---
    void track_pointer_box(Rect box, OverlayKind kind, std::optional<std::string> text,
                           std::optional<WindowId> hint, bool shown, std::vector<Rect> candidates);
    void track_window_overlay(std::optional<std::string> text, std::optional<WindowId> window, bool shown);
    void clear_tracked_pointer();
    bool is_pointer_tracked() const;
    void hold_app_boundary(WindowId window, std::chrono::steady_clock::duration duration);
    std::optional<TrackedTarget> tracked() const;
    std::optional<WindowId> tracked_window() const;

    // --- tracker thread ---
    void recompute_pointer(bool force);
    void handle(DesktopEvent const& event);
    // The earliest pending timer, none when no timer is pending.
    std::optional<std::chrono::steady_clock::time_point> next_timer() const;
    void run_due_timers();

private:
    enum TimerSlot { refresh_timer, raise_timer, reconfigure_timer, timer_count };
    struct Hold {
        WindowId window = 0;
        std::chrono::steady_clock::time_point deadline;
    };
    struct LogSignature {
        bool iconic = false;
        bool visible = false;
        bool should_show = false;
        bool shown = false;
        bool operator==(LogSignature const&) const = default;
    };

    void handle_window_event(DesktopEvent const& event);
    void handle_left_press(DesktopEvent const& event);
    void schedule_reconfigure();
    void start_timer(TimerSlot slot, std::chrono::milliseconds delay);
    void on_timer(TimerSlot slot);
    void reset_recompute_log();
    void refresh_target();
    void emit_none();
    std::optional<WindowId> window_at(Point point);
    std::optional<TrackedWindowRect> window_rect_of(WindowId window);

    Ports m_ports;
    ClickDescriber* m_describer = nullptr;
    std::mutex m_app_mutex;
    std::shared_ptr<std::function<void()> const> m_refresh_target; // guarded by m_app_mutex
    std::atomic<bool> m_app_attached { false };

    // Lock order: m_state_mutex before m_log_mutex and before the overlay's own locks.
    mutable std::mutex m_state_mutex;
    std::optional<TrackedTarget> m_state;
    std::mutex m_log_mutex;
    std::optional<LogSignature> m_log_signature;
    std::mutex m_display_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last_display_change;
    // Before the overlay's locks: the hold's update is emitted under it.
    std::mutex m_hold_mutex;
    std::optional<Hold> m_hold;
    mutable std::mutex m_timer_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_timers[timer_count];
};

// The "win-tracker" thread: owns the desktop event source (made on the thread, so that its display
// connection belongs to it) and runs the tracker's events and timers until destroyed.
class WindowTrackerThread {
public:
    using EventsFactory = std::function<std::unique_ptr<DesktopEvents>()>;
    WindowTrackerThread(WindowTracker& tracker, EventsFactory make_events);
    ~WindowTrackerThread();
    WindowTrackerThread(WindowTrackerThread const&) = delete;
    WindowTrackerThread& operator=(WindowTrackerThread const&) = delete;

    // Lets the thread pick up a new tracked window at once.
    void wake();

private:
    void run(EventsFactory make_events);

    WindowTracker& m_tracker;
    std::atomic<bool> m_stopping { false };
    std::mutex m_events_mutex;
    DesktopEvents* m_events = nullptr;
    std::thread m_thread;
};

} // namespace korivane
