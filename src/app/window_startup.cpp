/*
 * Brings up the two windows on timers and handles the calls their pages make at start-up. The
 * panel is shown after a fixed delay. The overlay waits for two signals that may come in either
 * order, the delayed configure step and the page's overlay_script_alive call; they meet in one
 * shared OverlayReadiness, and the signal that completes the pair shows the window. Timer lambdas
 * and command handlers hold that object by shared_ptr, so it lives as long as they do. Work and
 * answers should be set before the page's first call, as each call uses what is stored at that
 * moment.
 */
#include "app/window_startup.h"

#include <array>
#include <cmath>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/process_start.h"
#include "guide/overlay_drawing.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/text.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr log::Target OVERLAY_LOG { "korivane_backend_lib::overlay" };

} // namespace

void OverlayReadiness::mark_configured(AppHandle& app)
{
    // Set the flag before show_if_ready reads both. The atomics are sequentially consistent, so
    // two threads that each set one flag cannot both miss the other's.
    m_configured.exchange(true);
    show_if_ready(app);
}

void OverlayReadiness::mark_page_alive(AppHandle& app)
{
    // Without the window the flag stays unset and the stored work does not run.
    if (!app.has_window(OVERLAY_LABEL)) {
        OVERLAY_LOG.error("overlay_script_alive: no overlay window");
        return;
    }
    m_page_alive.exchange(true);
    // After a reload both flags are still set, so this asks for the window to be shown again.
    show_if_ready(app);
    std::function<void()> work;
    {
        // Copied under the lock but run outside it: work that called on_page_alive would otherwise
        // deadlock on this non-recursive mutex.
        std::lock_guard lock(m_work_mutex);
        work = m_on_page_alive;
    }
    if (work)
        work();
}

void OverlayReadiness::on_page_alive(std::function<void()> work)
{
    // Replaces any earlier work. Work stored after the page has reported is not run at once; it
    // waits for the next report.
    std::lock_guard lock(m_work_mutex);
    m_on_page_alive = std::move(work);
}

void OverlayReadiness::answer_page_alive_with(std::function<JsonReply()> answer)
{
    std::lock_guard lock(m_work_mutex);
    m_page_alive_answer = std::move(answer);
}

JsonReply OverlayReadiness::page_alive_answer()
{
    std::function<JsonReply()> answer;
    {
        std::lock_guard lock(m_work_mutex);
        answer = m_page_alive_answer;
    }
    return answer ? answer() : JsonReply::null();
}

void OverlayReadiness::show_if_ready(AppHandle& app)
{
    if (!m_configured.load() || !m_page_alive.load())
        return;
    // A failure is only logged. The flags stay set, so the next page load tries again.
    if (auto shown = app.show_window(OVERLAY_LABEL); !shown) {
        OVERLAY_LOG.error("overlay show failed: {}", shown.error());
        return;
    }
    OVERLAY_LOG.info("overlay shown (configured + script alive)");
}

void start_panel_task(AppHandle& app)
{
    // The lambda runs after this function has returned, so `app` must outlive the timer.
    app.run_on_main_after(PANEL_SHOW_DELAY, [&app] {
        if (!app.has_window(PANEL_LABEL))
            return;
        (void)app.show_window(PANEL_LABEL);
        LOG.info("[startup] panel window shown by setup");
    });
}

void start_overlay_task(AppHandle& app, std::shared_ptr<OverlayReadiness> readiness)
{
    app.run_on_main_after(OVERLAY_CONFIGURE_DELAY, [&app, readiness] {
        if (!app.has_window(OVERLAY_LABEL)) {
            LOG.error("[startup] overlay window not found in the window configuration");
            return;
        }
        if (auto configured = app.configure_overlay(OVERLAY_LABEL); !configured) {
            LOG.error("overlay configure failed — NOT showing: {}", configured.error());
        } else {
            LOG.info("overlay window configured");
            readiness->mark_configured(app);
        }
        // Scheduled whether or not the configure step succeeded, but not when the window is
        // missing. It fires about 47 s after start_overlay_task: 2000 ms, then 45000 ms.
        app.run_on_main_after(OVERLAY_WATCHDOG_DELAY, [readiness] {
            if (readiness->configured() && readiness->page_alive())
                return;
            LOG.error(
                "overlay still hidden 45s after configure — its page did not load, so screen guidance will "
                "not draw this session (the window is deliberately NOT shown: an unloaded overlay is a "
                "full-screen always-on-top error page)");
        });
    });
}

void report_page_lost(AppHandle& app, Platform& platform, std::string_view label)
{
    if (label == PANEL_LABEL) {
        LOG.error("[startup] the panel page could not be brought back; clearing the pointer and caption");
        // The task holds `app` and `platform` by reference, so both must outlive it. If no
        // AppState is registered, nothing is cleared.
        spawn_task([&app, &platform] {
            if (auto state = app.state().get<AppState>(); state) {
                if (auto cleared = clear_overlay(flow_context(*state, app, platform)); !cleared)
                    LOG.warn("[startup] the pointer could not be cleared: {}", cleared.error());
            }
        });
        return;
    }
    if (label != OVERLAY_LABEL)
        return;
    app.emit_to(
        PANEL_LABEL, OVERLAY_LOST_EVENT,
        JsonReply::of(json::Value("Korivane could not start its pointer overlay; restart it")).text());
}

std::string boot_timing_line(BootTiming const& timing, std::uint64_t process_start_ms)
{
    // Each figure to a whole millisecond, halves to even.
    auto const ms = [](double value) { return fmt::format("{:.0f}", std::nearbyint(value)); };
    // The phase comes from the page: a line break in it would start a forged log line.
    std::string const phase = without_line_breaks(timing.phase);
    // With a process start of 10000 and a time origin of 10450.5 the first figure is 450.5,
    // printed as 450. The later figures are already relative to the origin and are only rounded,
    // so a -1 stays -1.
    return fmt::format(
        "[boot:{}] process->navigationStart {} ms | then, ms after navigationStart: connect {} "
        "ttfb {} domInteractive {} DCL {} loadEnd {} report {}",
        phase, ms(timing.time_origin_ms - static_cast<double>(process_start_ms)), ms(timing.connect_ms),
        ms(timing.ttfb_ms), ms(timing.dom_interactive_ms), ms(timing.dom_content_loaded_ms),
        ms(timing.load_event_end_ms), ms(timing.now_ms));
}

namespace {

// The first argument that cannot be read refuses the whole report, so a half-filled timing is
// never logged.
Result<BootTiming> read_boot_timing(Invocation const& invocation)
{
    auto const& args = invocation.args;
    auto const& command = invocation.command;
    BootTiming timing;
    timing.phase = TRY(text_command_arg(args, command, "phase"));
    // Each row ties a page key to the field it fills. A new figure needs a row here and a place in
    // boot_timing_line.
    std::array const numbers { std::pair { "timeOriginMs", &timing.time_origin_ms },
                               std::pair { "connectMs", &timing.connect_ms },
                               std::pair { "ttfbMs", &timing.ttfb_ms },
                               std::pair { "domInteractiveMs", &timing.dom_interactive_ms },
                               std::pair { "domContentLoadedMs", &timing.dom_content_loaded_ms },
                               std::pair { "loadEventEndMs", &timing.load_event_end_ms },
                               std::pair { "nowMs", &timing.now_ms } };
    for (auto const& [key, field] : numbers)
        *field = TRY(typed_command_arg<double>(args, command, key));
    return timing;
}

} // namespace

void add_window_startup_commands(CommandTable& table, std::shared_ptr<OverlayReadiness> readiness)
{
    // The panel's probe that start-up has registered the state: it asks again while the refusal
    // says "state not managed".
    table.add_sync("backend_ready", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        TRY(require_app_state(app, invocation.command));
        LOG.info("[startup] backend_ready probe answered — AppState is managed");
        return JsonReply::of(true);
    });
    table.add_sync("report_boot_timing", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        auto const timing = TRY(read_boot_timing(invocation));
        LOG.info("{}", boot_timing_line(timing, process_start::start_time_ms()));
        return JsonReply::null();
    });
    table.add_sync("overlay_script_alive",
                   [readiness](Invocation const&, AppHandle& app) -> Result<JsonReply> {
                       // Marking comes first: it runs the stored work on this same call, so an
                       // answer set by that work is already used in this reply.
                       readiness->mark_page_alive(app);
                       return readiness->page_alive_answer();
                   });
}

} // namespace korivane
