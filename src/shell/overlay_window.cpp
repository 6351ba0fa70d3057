/*
 * Turns a shell window into a click-through overlay across the X desktop and keeps chosen windows
 * on top of the stack. `configure_overlay_window` sets up size, position and input shape once.
 * `OverlayStacking` works continuously: its filter on the root window sees other windows being
 * mapped or restacked, queues one idle callback, and that callback raises any kept window that has
 * become covered.
 */
#include "shell/overlay_window.h"

#include <algorithm>
#include <cstdlib>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/shell_window.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::overlay" };

} // namespace

Result<void> configure_overlay_window(ShellWindow& window)
{
    if (window.destroyed())
        return fail("the {} window is gone", window.label());
    GtkWidget* widget = GTK_WIDGET(window.gtk_window());
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    // The window spans the whole desktop and stays there; its page's view is moved over what it draws.
    GdkRectangle const area { 0, 0, gdk_window_get_width(root), gdk_window_get_height(root) };
    if (area.width <= 0 || area.height <= 0)
        return fail("the virtual desktop has no size ({}×{})", area.width, area.height);

    GtkWindow* gtk = window.gtk_window();
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    gtk_window_set_skip_pager_hint(gtk, TRUE);
    // A popup window takes the size it is asked for, not a default size.
    gtk_widget_set_size_request(widget, area.width, area.height);
    gtk_window_move(gtk, area.x, area.y);
    gtk_window_resize(gtk, area.width, area.height);
    // Realizing creates the GDK window before the widget is shown, so that it can be moved and
    // sized directly.
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_move_resize(gdk, area.x, area.y, area.width, area.height);

    // An empty region accepts input at no point. Passing null instead would remove the shape and
    // make the whole window take clicks again.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, nothing);
    cairo_region_destroy(nothing);

    window.set_keeps_above(true);
    int const s = gdk_window_get_scale_factor(root);
    LOG.info("[overlay] configured over {}×{} physical pixels at {},{}, click-through{}", area.width * s,
             area.height * s, area.x * s, area.y * s,
             gdk_screen_is_composited(screen) ? "" : " (no compositor yet: it stays hidden until one runs)");
    return {};
}

std::optional<unsigned long> x_window_of(ShellWindow& window)
{
    if (window.destroyed())
        return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return std::nullopt;
    return gdk_x11_window_get_xid(gdk);
}

// Without an X11 display `m_root` stays null, and `keep_above` then does nothing.
OverlayStacking::OverlayStacking()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    m_root = gdk_get_default_root_window();
    // Setting events replaces the whole mask, so the current one is read and extended;
    // substructure events report changes to the root's children.
    gdk_window_set_events(m_root,
                          static_cast<GdkEventMask>(gdk_window_get_events(m_root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(m_root, filter, this);
}

// The filter and the idle source both hold a raw pointer to this object, so both must go before it
// does.
OverlayStacking::~OverlayStacking()
{
    if (m_root)
        gdk_window_remove_filter(m_root, filter, this);
    if (m_pending)
        g_source_remove(m_pending);
}

void OverlayStacking::keep_above(ShellWindow& window)
{
    if (!m_root)
        return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return;
    unsigned long const xid = gdk_x11_window_get_xid(gdk);
    // An id is listed once however often its window is passed in.
    if (std::ranges::find(m_xids, xid) == m_xids.end())
        m_xids.push_back(xid);
    raise_all();
}

GdkFilterReturn OverlayStacking::filter(GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    auto& stacking = *static_cast<OverlayStacking*>(self);
    auto const* event = static_cast<XEvent const*>(xevent);
    Window changed = 0;
    if (event->type == ConfigureNotify)
        changed = event->xconfigure.window;
    else if (event->type == MapNotify)
        changed = event->xmap.window;
    else
        return GDK_FILTER_CONTINUE;
    // Our own raises produce events about our windows only: ignoring those keeps this from looping.
    if (changed != 0 && std::ranges::find(stacking.m_xids, changed) == stacking.m_xids.end())
        stacking.schedule_raise();
    return GDK_FILTER_CONTINUE;
}

// A burst of events leads to a single raise, because a pending callback absorbs the later
// requests.
void OverlayStacking::schedule_raise()
{
    if (m_pending || m_xids.empty())
        return;
    m_pending = g_idle_add(
        [](gpointer self) {
            auto& stacking = *static_cast<OverlayStacking*>(self);
            // Cleared first, so that new events can queue another callback and the destructor does
            // not remove a source that is already finished.
            stacking.m_pending = 0;
            stacking.raise_all();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void OverlayStacking::raise_all()
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, GDK_WINDOW_XID(m_root), &root, &parent, &children, &count))
        return;
    // Children come bottom to top; a kept window is raised only when something is above it.
    gdk_x11_display_error_trap_push(gdk_display);
    // For children A, K, B with K kept, B comes after K and K is raised; for A, B, K nothing
    // happens. Kept windows do not count as covering one another, so two of them never take turns
    // rising. An id missing from the list is skipped, and the error trap absorbs a window that
    // vanishes after the query.
    for (auto xid : m_xids) {
        bool covered = false;
        bool seen = false;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == xid)
                seen = true;
            else if (seen && std::ranges::find(m_xids, children[i]) == m_xids.end())
                covered = true;
        }
        if (seen && covered)
            XRaiseWindow(display, xid);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (children)
        XFree(children);
}

} // namespace korivane
