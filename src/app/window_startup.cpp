#include "app/window_startup.h"

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr log::Target OVERLAY_LOG { "korivane_backend_lib::overlay" };

} // namespace

void OverlayReadiness::mark_configured(AppHandle& app)
{
    m_configured.exchange(true);
    show_if_ready(app);
}

void OverlayReadiness::mark_page_alive(AppHandle& app)
{
    if (!app.has_window(OVERLAY_LABEL)) {
        OVERLAY_LOG.error("overlay_script_alive: no overlay window");
        return;
    }
    m_page_alive.exchange(true);
    show_if_ready(app);
}

void OverlayReadiness::show_if_ready(AppHandle& app)
{
    if (!m_configured.load() || !m_page_alive.load())
        return;
    if (auto shown = app.show_window(OVERLAY_LABEL); !shown) {
        OVERLAY_LOG.error("overlay show failed: {}", shown.error());
        return;
    }
    OVERLAY_LOG.info("overlay shown (configured + script alive)");
}

void start_panel_task(AppHandle& app)
{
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

void report_page_lost(AppHandle& app, std::string_view label)
{
    if (label != OVERLAY_LABEL)
        return;
    app.emit_to(
        PANEL_LABEL, OVERLAY_LOST_EVENT,
        JsonReply::of(json::Value("Korivane could not start its pointer overlay; restart it")).text());
}

void add_window_startup_commands(CommandTable& table, std::shared_ptr<OverlayReadiness> readiness)
{
    table.add_sync("overlay_script_alive",
                   [readiness](Invocation const&, AppHandle& app) -> Result<JsonReply> {
                       readiness->mark_page_alive(app);
                       return JsonReply::null();
                   });
}

} // namespace korivane
