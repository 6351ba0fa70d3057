/*
 * Keeps a mutex-guarded record of the overlay window's geometry, so that other threads can ask
 * about the window without calling GTK. The main thread refills the record on the window's
 * configure and state events, and again after each change that goes through with_overlay. Queries
 * copy one value out under the lock, while changes are queued as closures and return at once, so
 * their success means queued, not done. A query straight after a change can still give the old
 * value. Callers pass physical pixels and GTK takes logical ones, so values are scaled in both
 * directions.
 */
#include "shell/shell_overlay_host.h"

#include <algorithm>
#include <mutex>

#include <gtk/gtk.h>

#include "app/window_startup.h"
#include "shell/shell.h"
#include "shell/shell_window.h"

namespace korivane {

// What the main thread last saw of the overlay window, in physical pixels.
struct ShellOverlayHost::Seen {
    std::mutex mutex;
    bool exists = false;
    // Turns true at the first read that finds a GDK window and stays true; until then the geometry
    // queries fail rather than hand out zeros.
    bool known = false;
    bool minimized = false;
    int scale = 1;
    Point position;
    Point size;
    // The widget and the handler ids are used by the constructor and destructor alone, both on the
    // main thread, so they need no lock.
    GtkWidget* widget = nullptr;
    gulong configure_handler = 0;
    gulong state_handler = 0;

    // Main thread.
    void read(GtkWidget* from)
    {
        // An unrealised widget has no GDK window; the record then keeps what it had.
        GdkWindow* gdk = gtk_widget_get_window(from);
        if (!gdk)
            return;
        int x = 0, y = 0;
        gdk_window_get_root_origin(gdk, &x, &y);
        int const scale = gdk_window_get_scale_factor(gdk);
        // Taken only after the GDK calls, so a thread waiting for the record is held up by a few
        // assignments at most.
        std::lock_guard lock(mutex);
        // Widened before multiplying, so the product cannot overflow an int: an origin of (100,
        // 50) at scale 2 is stored as (200, 100).
        position = { std::int64_t { x } * scale, std::int64_t { y } * scale };
        size = { std::int64_t { gdk_window_get_width(gdk) } * scale,
                 std::int64_t { gdk_window_get_height(gdk) } * scale };
        minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        this->scale = std::max(1, scale);
        known = true;
    }

    static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer self)
    {
        static_cast<Seen*>(self)->read(widget);
        // FALSE lets the event go on to later handlers and to GTK's own; TRUE would stop it here.
        return FALSE;
    }
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer self)
    {
        static_cast<Seen*>(self)->read(widget);
        return FALSE;
    }
};

namespace {

// Runs `work` on the main thread with the overlay window, when there still is one.
template<typename Work>
void with_overlay(Shell& shell, std::weak_ptr<ShellOverlayHost::Seen> seen, Work work)
{
    shell.run_on_main([&shell, seen = std::move(seen), work = std::move(work)]() mutable {
        // Looked up when the work runs, not when it is posted, as the window may have been
        // destroyed in between.
        auto* window = shell.window(OVERLAY_LABEL);
        if (!window || window->destroyed())
            return;
        work(*window);
        // The weak pointer lets queued work outlive the host: the change is still made, but there
        // is no record left to refresh.
        if (auto alive = seen.lock())
            alive->read(GTK_WIDGET(window->gtk_window()));
    });
}

int logical(std::int64_t physical, ShellWindow& window)
{
    // Division drops the fraction towards zero: at scale 2, 301 becomes 150 and -301 becomes -150.
    return static_cast<int>(physical / std::max(1, window.scale_factor()));
}

} // namespace

ShellOverlayHost::ShellOverlayHost(Shell& shell) : m_shell(shell), m_seen(std::make_shared<Seen>())
{
    auto* window = shell.window(OVERLAY_LABEL);
    if (!window || window->destroyed())
        return;
    m_seen->exists = true;
    m_seen->widget = GTK_WIDGET(window->gtk_window());
    // The handlers get a bare pointer that does not keep the record alive, so the destructor has
    // to disconnect them before the record goes.
    m_seen->configure_handler =
        g_signal_connect(m_seen->widget, "configure-event", G_CALLBACK(Seen::on_configure), m_seen.get());
    m_seen->state_handler =
        g_signal_connect(m_seen->widget, "window-state-event", G_CALLBACK(Seen::on_state), m_seen.get());
    // Covers a window that is already realised, which might send no event for some time.
    m_seen->read(m_seen->widget);
}

ShellOverlayHost::~ShellOverlayHost()
{
    auto* window = m_shell.window(OVERLAY_LABEL);
    // A destroyed window took its handlers with it. If the constructor found no window, the stored
    // widget is null and differs from whatever is there now.
    if (!window || window->destroyed() || GTK_WIDGET(window->gtk_window()) != m_seen->widget)
        return;
    g_signal_handler_disconnect(m_seen->widget, m_seen->configure_handler);
    g_signal_handler_disconnect(m_seen->widget, m_seen->state_handler);
}

bool ShellOverlayHost::has_overlay()
{
    std::lock_guard lock(m_seen->mutex);
    // Tells whether the window existed when the host was made; work queued after its destruction
    // simply does nothing.
    return m_seen->exists;
}

Result<bool> ShellOverlayHost::is_minimized()
{
    std::lock_guard lock(m_seen->mutex);
    if (!m_seen->known)
        return fail("the overlay window has not been realised yet");
    return m_seen->minimized;
}

Result<Point> ShellOverlayHost::outer_position()
{
    std::lock_guard lock(m_seen->mutex);
    if (!m_seen->known)
        return fail("the overlay window has not been realised yet");
    // Position and size are locked separately, so two calls in a row may straddle an update and
    // describe different moments.
    return m_seen->position;
}

Result<Point> ShellOverlayHost::outer_size()
{
    std::lock_guard lock(m_seen->mutex);
    if (!m_seen->known)
        return fail("the overlay window has not been realised yet");
    return m_seen->size;
}

int ShellOverlayHost::scale_factor()
{
    std::lock_guard lock(m_seen->mutex);
    return m_seen->scale;
}

Result<void> ShellOverlayHost::unminimize()
{
    with_overlay(m_shell, m_seen, [](ShellWindow& window) { gtk_window_deiconify(window.gtk_window()); });
    return {};
}

Result<void> ShellOverlayHost::set_ignore_cursor_events()
{
    if (!has_overlay())
        return fail("overlay window not found");
    with_overlay(m_shell, m_seen, [](ShellWindow& window) {
        GtkWidget* widget = GTK_WIDGET(window.gtk_window());
        // An empty input shape hands every click to the window below.
        cairo_region_t* nothing = cairo_region_create();
        // The region must be empty, not null: a null region would remove the shape and let the
        // window take clicks again.
        gtk_widget_input_shape_combine_region(widget, nothing);
        cairo_region_destroy(nothing);
    });
    return {};
}

Result<void> ShellOverlayHost::set_skip_taskbar()
{
    with_overlay(m_shell, m_seen, [](ShellWindow& window) {
        gtk_window_set_skip_taskbar_hint(window.gtk_window(), TRUE);
        gtk_window_set_skip_pager_hint(window.gtk_window(), TRUE);
    });
    return {};
}

Result<void> ShellOverlayHost::set_position(std::int32_t x, std::int32_t y)
{
    with_overlay(m_shell, m_seen, [x, y](ShellWindow& window) {
        int const lx = logical(x, window);
        int const ly = logical(y, window);
        gtk_window_move(window.gtk_window(), lx, ly);
        // The GDK window exists only once the widget is realised; before that, GTK's own request
        // stands alone.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window())))
            gdk_window_move(gdk, lx, ly);
    });
    return {};
}

Result<void> ShellOverlayHost::set_size(std::uint32_t width, std::uint32_t height)
{
    with_overlay(m_shell, m_seen, [width, height](ShellWindow& window) {
        int const lw = logical(width, window);
        int const lh = logical(height, window);
        GtkWidget* widget = GTK_WIDGET(window.gtk_window());
        // A popup window takes the size it is asked for, not a default size.
        gtk_widget_set_size_request(widget, lw, lh);
        gtk_window_resize(window.gtk_window(), lw, lh);
        if (GdkWindow* gdk = gtk_widget_get_window(widget))
            gdk_window_resize(gdk, lw, lh);
    });
    return {};
}

Result<void> ShellOverlayHost::place_drawing(Rect const& area, std::uint32_t serial)
{
    if (!has_overlay())
        return fail("overlay window not found");
    // The area is captured by copy because the caller's reference may be gone by the time this
    // runs.
    with_overlay(m_shell, m_seen, [area, serial](ShellWindow& window) {
        if (auto* placed = window.placed_view())
            placed->place(area, serial);
    });
    return {};
}

Result<void> ShellOverlayHost::show()
{
    if (!has_overlay())
        return fail("overlay window not found");
    // Captures the shell, not the host, so the host may go first; a failure to show is dropped,
    // since the caller has already had its answer.
    m_shell.run_on_main([&shell = m_shell] { (void)shell.show_window(OVERLAY_LABEL); });
    return {};
}

Result<void> ShellOverlayHost::emit_to_overlay(std::string_view event, std::string payload_json)
{
    if (!has_overlay())
        return fail("overlay window not found");
    m_shell.emit_to(OVERLAY_LABEL, event, std::move(payload_json));
    return {};
}

void ShellOverlayHost::emit_all(std::string_view event, std::string payload_json)
{
    m_shell.emit_all(event, std::move(payload_json));
}

} // namespace korivane
