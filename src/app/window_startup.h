#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/command_dispatcher.h"
#include "platform/platform.h"

namespace korivane {

inline constexpr char const* PANEL_LABEL = "panel";
inline constexpr char const* OVERLAY_LABEL = "overlay";

inline constexpr std::chrono::milliseconds PANEL_SHOW_DELAY { 500 };
inline constexpr std::chrono::milliseconds OVERLAY_CONFIGURE_DELAY { 2000 };
inline constexpr std::chrono::milliseconds OVERLAY_WATCHDOG_DELAY { 45000 };

// The overlay is shown only once both hold: the window is configured (over the desktop,
// click-through) and its page has said it runs. Whichever comes second shows it, so a page that never
// loaded never puts a full-screen error page over the desktop. Each flag is only ever set.
class OverlayReadiness {
public:
    void mark_configured(AppHandle& app);
    // The overlay page's sign of life (the `overlay_script_alive` command).
    void mark_page_alive(AppHandle& app);

    bool configured() const { return m_configured.load(); }
    bool page_alive() const { return m_page_alive.load(); }

    // What to do each time the overlay page says it runs: after its first load, and after every new
    // load (its web process ended, or the page was loaded again), which forgot what it drew. Runs on
    // the thread of the page's call.
    void on_page_alive(std::function<void()> work);

    // What the page's sign of life is answered with: the look it draws in when the panel does not
    // send the working look in time. Null until one is set, or when it gives none.
    void answer_page_alive_with(std::function<JsonReply()> answer);
    JsonReply page_alive_answer();

private:
    void show_if_ready(AppHandle& app);

    std::atomic<bool> m_configured { false };
    std::atomic<bool> m_page_alive { false };
    std::mutex m_work_mutex;
    std::function<void()> m_on_page_alive;
    std::function<JsonReply()> m_page_alive_answer;
};

// Shows the panel window 500 ms from now.
void start_panel_task(AppHandle& app);
// Configures the overlay 2 s from now and, 45 s after that, reports an overlay that never became
// visible.
void start_overlay_task(AppHandle& app, std::shared_ptr<OverlayReadiness> readiness);

// The event that puts a backend text into the panel's conversation as an error line.
inline constexpr char const* OVERLAY_LOST_EVENT = "overlay_lost";

// A page the shell could not bring up even by loading it again. Without the overlay the user gets no
// pointer at all, so the panel says so instead of staying silent. Without the panel nothing can go on
// from the step on show, so its pointer and caption are taken off the screen.
void report_page_lost(AppHandle& app, Platform& platform, std::string_view label);

// The panel page's load timings, in milliseconds: its time origin since the Unix epoch, the
// navigation timing figures after it (-1 when the page has none) and the time of the report.
struct BootTiming {
    // "mount" or "load".
    std::string phase;
    double time_origin_ms = 0;
    double connect_ms = 0;
    double ttfb_ms = 0;
    double dom_interactive_ms = 0;
    double dom_content_loaded_ms = 0;
    double load_event_end_ms = 0;
    double now_ms = 0;
};

// The log line of a boot timing report, the time origin taken against the process start.
std::string boot_timing_line(BootTiming const& timing, std::uint64_t process_start_ms);

// The commands the window start-up needs from the pages: `backend_ready`, `report_boot_timing` and
// `overlay_script_alive`.
void add_window_startup_commands(CommandTable& table, std::shared_ptr<OverlayReadiness> readiness);

} // namespace korivane
