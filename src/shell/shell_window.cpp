#include "shell/shell_window.h"

#include <cstring>
#include <memory>

#include "app/window_startup.h"
#include "desktop/panel_chrome.h"
#include "shell/page_bridge_script.h"
#include "shell/page_message.h"
#include "util/descriptors.h"
#include "util/log.h"
#include "util/uuid.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::window" };

// How close to a frameless window's edge a press starts a resize.
constexpr double RESIZE_BORDER = 6.0;

// How a view paints, chosen by measurement on software GL (llvmpipe). Both pages are transparent,
// and a transparent page must be composited (painted without compositing, its transparent parts
// keep stale pixels: a moving pointer or a spinning ring leaves trails). Canvases draw on the CPU
// into the small areas they cover instead of through GL.
// Every composited frame is painted whole. WebKit can repaint only the damaged parts of a frame
// ("UseDamagingInformationForCompositing"), which would be far cheaper, but with frames handed over
// in shared memory it paints them into buffers that do not hold the previous frame: after an update
// most of the panel, or the overlay's caption, was missing from the screen.
void choose_rendering(WebKitSettings* settings)
{
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

} // namespace

ShellWindow::ShellWindow(WindowConfig config, WebKitWebContext* context, WebKitWebView* related,
                         WindowOwner& owner, bool developer_tools)
    : m_config(std::move(config)), m_owner(owner), m_bridge_key(Uuid::new_v4().to_simple_string())
{
    build_window();
    build_view(context, related, developer_tools);
}

ShellWindow::~ShellWindow()
{
    m_placed.reset();
    m_signals.clear();
    if (!m_window)
        return;
    if (gtk_widget_in_destruction(m_window) == FALSE)
        gtk_widget_destroy(m_window);
    g_object_unref(m_window);
}

void ShellWindow::build_window()
{
    auto const& c = m_config;
    m_window = gtk_window_new(c.unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    // Our own reference: the window stays a valid object until this wrapper is gone.
    g_object_ref_sink(m_window);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, c.title.c_str());
    gtk_window_set_decorated(window, c.decorations);
    gtk_window_set_resizable(window, c.resizable);
    m_resizable = c.resizable;
    gtk_window_set_deletable(window, c.closable);
    gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, c.skip_taskbar);
    gtk_window_set_focus_on_map(window, c.focus);
    gtk_window_set_accept_focus(window, c.focusable);
    gtk_window_set_keep_above(window, c.always_on_top);
    m_keep_above = c.always_on_top && c.unmanaged;
    if (c.unmanaged)
        gtk_window_resize(window, c.size.width, c.size.height);
    else
        gtk_window_set_default_size(window, c.size.width, c.size.height);
    apply_size_limits();
    if (c.position)
        gtk_window_move(window, c.position->x, c.position->y);
    else if (c.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (c.maximized)
        gtk_window_maximize(window);
    if (c.fullscreen)
        gtk_window_fullscreen(window);
    if (c.transparent) {
        // Without an RGBA visual (no compositor at start) the window is opaque; the pages still work.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
            gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        m_signals.push_back(connect_signal(m_window, "draw", on_draw_clear, this));
    }

    m_signals.push_back(connect_signal(m_window, "delete-event", on_delete, this));
    m_signals.push_back(connect_signal(m_window, "destroy", on_destroy, this));
    m_signals.push_back(connect_signal(m_window, "configure-event", on_configure, this));
    m_signals.push_back(connect_signal(m_window, "focus-in-event", on_focus_in, this));
    m_signals.push_back(connect_signal(m_window, "focus-out-event", on_focus_out, this));
}

void ShellWindow::build_view(WebKitWebContext* context, WebKitWebView* related, bool developer_tools)
{
    m_content = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string const script = page_bridge_script(m_bridge_key);
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), bridge);
    webkit_user_script_unref(bridge);
    // The handler must be connected before it is registered, or early messages find no receiver.
    std::string const signal = fmt::format("script-message-with-reply-received::{}", BRIDGE_HANDLER);
    m_signals.push_back(connect_signal(m_content.get(), signal.c_str(), on_script_message, this));
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), BRIDGE_HANDLER,
                                                                           nullptr);

    auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    choose_rendering(settings.get());
    webkit_settings_set_enable_developer_extras(settings.get(), developer_tools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), developer_tools);

    // Creating the views starts WebKit's first web process and its network process, which inherit
    // every descriptor that lacks close-on-exec: what libraries opened without the mark since the
    // start is marked first. WebKit's random devices, which it opens inside these calls and on threads
    // of its own, may still reach them. This sweep and the one before each load cover the web
    // processes. A network process that WebKit starts again on its own (after the last one ended,
    // when a page next needs it) comes with no call of the program's before it and no signal to
    // sweep on: the program's own descriptors are kept from it all the same, each having the mark
    // from its creation and libcurl's being marked as they appear, but what libraries opened without
    // the mark since the last sweep (WebKit's memory monitor's /proc and /sys files) reaches it.
    mark_every_descriptor_close_on_exec();
    GtkWidget* view = nullptr;
    if (related) {
        // A related view shares the first view's web process: one process serves every page.
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                       m_content.get(), "settings", settings.get(), nullptr));
    } else {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       m_content.get(), "settings", settings.get(), nullptr));
    }
    m_view = WEBKIT_WEB_VIEW(view);
    if (m_config.transparent) {
        GdkRGBA const clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(m_view, &clear);
    }
    if (m_config.placed_view) {
        GtkWidget* fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), fixed);
        gtk_fixed_put(GTK_FIXED(fixed), view, 0, 0);
        gtk_widget_set_size_request(view, m_config.size.width, m_config.size.height);
        gtk_widget_show(fixed);
        m_placed = std::make_unique<PlacedView>(m_window, GTK_FIXED(fixed), view);
    } else {
        gtk_container_add(GTK_CONTAINER(m_window), view);
    }
    gtk_widget_show(view);

    m_signals.push_back(connect_signal(m_view, "load-changed", on_load_changed, this));
    m_signals.push_back(connect_signal(m_view, "decide-policy", on_decide_policy, this));
    m_signals.push_back(connect_signal(m_view, "load-failed", on_load_failed, this));
    m_signals.push_back(connect_signal(m_view, "web-process-terminated", on_web_process_terminated, this));
    if (m_config.resizable && !m_config.decorations && !m_config.unmanaged)
        m_signals.push_back(connect_signal(m_view, "button-press-event", on_view_button_press, this));
}

void ShellWindow::load_page()
{
    if (destroyed())
        return;
    m_load_began = std::chrono::steady_clock::now();
    // A load into a view whose web process has gone (after a crash, or a restart) starts a new one
    // inside this call, with every descriptor that lacks close-on-exec: what libraries opened without
    // the mark since the last start (WebKit's memory monitor keeps its /proc and /sys files so). They
    // are marked just before; WebKit's "initialize-web-extensions" comes only once the new process
    // runs, too late for it. A load into a running process costs one call more.
    mark_every_descriptor_close_on_exec();
    webkit_web_view_load_uri(m_view, page_uri(m_config.page).c_str());
}

void ShellWindow::restart_page()
{
    if (destroyed())
        return;
    // Ending the process tells this view at once (and the views that share the process, which
    // recover on their own); only then is a new process started for the new load.
    m_restarting = true;
    webkit_web_view_terminate_web_process(m_view);
    m_restarting = false;
    load_page();
}

void ShellWindow::show()
{
    if (destroyed())
        return;
    gtk_widget_show(m_window);
    if (m_config.unmanaged) {
        if (GdkWindow* gdk = gtk_widget_get_window(m_window))
            gdk_window_raise(gdk);
        return;
    }
    if (m_config.focus)
        gtk_window_present(GTK_WINDOW(m_window));
}

void ShellWindow::close()
{
    if (!destroyed())
        gtk_window_close(GTK_WINDOW(m_window));
}

int ShellWindow::scale_factor() const
{
    return m_window ? gtk_widget_get_scale_factor(m_window) : 1;
}

void ShellWindow::call_page(char const* function_body, GVariant* arguments)
{
    if (destroyed() || !m_view) {
        g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    webkit_web_view_call_async_javascript_function(m_view, function_body, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

void ShellWindow::dispatch_event(std::string const& event, std::string const& payload_json)
{
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
    call_page("window.__KORIVANE_IPC__ && window.__KORIVANE_IPC__.dispatchEvent(event, payload);",
              g_variant_dict_end(&dict));
}

void ShellWindow::run_callback(std::uint32_t callback_id, std::string const& payload_json)
{
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "u", callback_id);
    g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
    call_page("window.__KORIVANE_IPC__ && window.__KORIVANE_IPC__.runCallback(id, payload);",
              g_variant_dict_end(&dict));
}

// A transparent window starts every repaint from fully transparent pixels; otherwise what a page
// cleared (a pointer that moved on) would stay on screen.
gboolean ShellWindow::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_owner.window_event(window.m_config.label, WindowEvent::close_requested);
    return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_placed.reset();
    window.m_signals.clear();
    g_object_unref(window.m_window);
    window.m_window = nullptr;
    window.m_view = nullptr;
    window.m_owner.window_event(window.m_config.label, WindowEvent::destroyed);
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    GdkRectangle const now { event->x, event->y, event->width, event->height };
    bool const moved = now.x != window.m_last_geometry.x || now.y != window.m_last_geometry.y;
    bool const resized =
        now.width != window.m_last_geometry.width || now.height != window.m_last_geometry.height;
    window.m_last_geometry = now;
    if (moved)
        window.m_owner.window_event(window.m_config.label, WindowEvent::moved);
    if (resized)
        window.m_owner.window_event(window.m_config.label, WindowEvent::resized);
    return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_owner.window_event(window.m_config.label, WindowEvent::focused);
    return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_owner.window_event(window.m_config.label, WindowEvent::unfocused);
    return FALSE;
}

// A frameless window has no border for the window manager to grab, so presses at its edges start a
// resize here; the window's minimum size still holds.
gboolean ShellWindow::on_view_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !window.resizable())
        return FALSE;
    // With its border switched off the panel has no edges that resize it.
    if (window.label() == PANEL_LABEL && panel_frame_suppressed())
        return FALSE;
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    bool const left = event->x < RESIZE_BORDER;
    bool const right = event->x >= width - RESIZE_BORDER;
    bool const top = event->y < RESIZE_BORDER;
    bool const bottom = event->y >= height - RESIZE_BORDER;
    if (!left && !right && !top && !bottom)
        return FALSE;
    GdkWindowEdge edge;
    if (top)
        edge = left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    else if (bottom)
        edge = left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    else
        edge = left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
    gtk_window_begin_resize_drag(window.gtk_window(), edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
}

gboolean ShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_owner.page_message(window.m_config.label, window.m_view, window.m_bridge_key, message, reply);
    return TRUE;
}

namespace {

char const* load_event_name(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return "started";
    case WEBKIT_LOAD_REDIRECTED:
        return "redirected";
    case WEBKIT_LOAD_COMMITTED:
        return "committed";
    case WEBKIT_LOAD_FINISHED:
        return "finished";
    }
    return "changed";
}

} // namespace

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - window.m_load_began);
    LOG.info("[startup] {} page load {} {} ms after it was asked for", window.m_config.label,
             load_event_name(event), since.count());
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_COMMITTED:
        window.m_owner.page_reset(window.m_config.label);
        break;
    case WEBKIT_LOAD_FINISHED:
        window.m_owner.page_loaded(window.m_config.label);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
}

// The windows show only the shell's own pages: a page never navigates away to another site (links
// for a new window go to the system's handler through the bridge instead).
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view const target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        LOG.info("[shell] {}: a page asked for a new window ({}); refused", window.m_config.label, target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!is_own_page_uri(target)) {
        LOG.warn("[shell] {}: navigation away to {} refused", window.m_config.label, target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, char const* uri, GError* error,
                                     gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    // A load replaced by a newer one (or by a process this window ended itself) is no failure.
    if (window.m_restarting || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    char const* why = error && error->message ? error->message : "no reason given";
    LOG.error("[startup] {} page failed to load {} ({}): {}", window.m_config.label, uri ? uri : "?",
              load_event_name(event), why);
    return window.m_owner.page_load_failed(window.m_config.label, why) ? TRUE : FALSE;
}

void ShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self)
{
    auto& window = *static_cast<ShellWindow*>(self);
    window.m_owner.page_reset(window.m_config.label);
    if (window.m_restarting)
        return;
    char const* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended for another page";
    window.m_owner.page_process_ended(window.m_config.label, why);
}

void ShellWindow::set_resizable(bool resizable)
{
    if (destroyed())
        return;
    m_resizable = resizable;
    m_fixed_size.reset();
    if (!resizable && gtk_window_get_resizable(gtk_window())) {
        LogicalSize size;
        gtk_window_get_size(gtk_window(), &size.width, &size.height);
        m_fixed_size = size;
    }
    apply_size_limits();
    if (resizable) {
        gtk_widget_set_size_request(m_window, -1, -1);
        gtk_window_set_resizable(gtk_window(), TRUE);
    }
}

void ShellWindow::resize(int width, int height)
{
    if (destroyed())
        return;
    if (!gtk_window_get_resizable(gtk_window())) {
        // Configured fixed (the overlay): GTK sizes it by its size request alone.
        gtk_widget_set_size_request(m_window, width, height);
    } else if (!m_resizable) {
        m_fixed_size = LogicalSize { width, height };
        apply_size_limits();
    }
    gtk_window_resize(gtk_window(), width, height);
}

void ShellWindow::apply_size_limits()
{
    auto const& c = m_config;
    GdkGeometry geometry {};
    int hints = 0;
    if (!m_resizable) {
        if (m_fixed_size) {
            geometry.min_width = geometry.max_width = m_fixed_size->width;
            geometry.min_height = geometry.max_height = m_fixed_size->height;
            hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        }
    } else {
        if (c.min_size) {
            geometry.min_width = c.min_size->width;
            geometry.min_height = c.min_size->height;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (c.max_size) {
            geometry.max_width = c.max_size->width;
            geometry.max_height = c.max_size->height;
            hints |= GDK_HINT_MAX_SIZE;
        }
    }
    gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

} // namespace korivane
