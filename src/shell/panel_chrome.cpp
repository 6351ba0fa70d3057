/*
 * Keeps the panel undecorated and answers its minimise with a collapse event. init_panel_chrome
 * connects the window-state handler, then makes the frame object, shares it through the
 * application state and applies the border setting to it. The handler receives the Shell's address
 * as its user data, so the shell must outlive the connection.
 */
#include "shell/panel_chrome.h"

#include <gtk/gtk.h>

#include "app/window_startup.h"
#include "shell/shell.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::panel_chrome" };

constexpr char const* COLLAPSE_EVENT = "panel:collapse_requested";

// The window manager draws no frame around the panel at all (it is undecorated); what the border
// setting still changes is whether the panel's own edges resize it (see panel_frame_suppressed).
class GtkPanelFrame final : public PanelFrame {
public:
    explicit GtkPanelFrame(GtkWindow* window) : m_window(GTK_WIDGET(window))
    {
        // The frame is shared and does not own the window, so it may outlast it: the weak
        // reference has forget() clear the pointer when the window is disposed of.
        g_object_weak_ref(G_OBJECT(m_window), forget, this);
    }
    ~GtkPanelFrame() override
    {
        // A window still alive must drop the reference, or it would later call forget() on a frame
        // already freed.
        if (m_window)
            g_object_weak_unref(G_OBJECT(m_window), forget, this);
    }
    // A copy would hold the window's pointer with no weak reference of its own, so nothing would
    // clear it.
    GtkPanelFrame(GtkPanelFrame const&) = delete;
    GtkPanelFrame& operator=(GtkPanelFrame const&) = delete;

    void refresh_frame() override
    {
        if (!m_window)
            return;
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
        gtk_widget_queue_resize(m_window);
    }

    Result<void> set_border_colour(std::uint32_t) override { return no_colours(); }
    Result<void> set_caption_colour(std::uint32_t) override { return no_colours(); }

private:
    static Result<void> no_colours()
    {
        return fail("X11 window managers take no border or caption colour from a client");
    }

    static void forget(gpointer self, GObject*) { static_cast<GtkPanelFrame*>(self)->m_window = nullptr; }

    GtkWidget* m_window;
};

gboolean on_panel_state(GtkWidget* widget, GdkEventWindowState* event, gpointer shell)
{
    // Both tests are needed: the changed mask skips other state changes while the panel is
    // iconified, and the new state skips the event that the restore below causes.
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) ||
        !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    gtk_window_deiconify(GTK_WINDOW(widget));
    static_cast<Shell*>(shell)->emit_all(COLLAPSE_EVENT, "null");
    return FALSE;
}

} // namespace

std::shared_ptr<PanelFrame> make_panel_frame(ShellWindow& panel)
{
    return std::make_shared<GtkPanelFrame>(panel.gtk_window());
}

bool install_panel_minimize_hook(Shell& shell)
{
    ShellWindow* panel = shell.window(PANEL_LABEL);
    // A panel that exists but is hidden is refused too, so the panel must be shown first.
    if (!panel || panel->destroyed() || !gtk_widget_get_visible(GTK_WIDGET(panel->gtk_window()))) {
        LOG.warn("panel minimize hook: panel window not found");
        return false;
    }
    // The window lives as long as the shell, and its signals go with it.
    if (g_signal_connect(panel->gtk_window(), "window-state-event", G_CALLBACK(on_panel_state), &shell) ==
        0) {
        LOG.warn("panel minimize hook: SetWindowSubclass failed");
        return false;
    }
    LOG.info("panel minimize hook installed — taskbar minimize now collapses");
    return true;
}

void init_panel_chrome(Shell& shell)
{
    // The result is not needed: the frame is still registered when the hook could not be
    // installed, as for a hidden panel.
    install_panel_minimize_hook(shell);
    ShellWindow* panel = shell.window(PANEL_LABEL);
    if (!panel || panel->destroyed())
        return;
    auto frame = make_panel_frame(*panel);
    shell.state().manage<PanelFrame>(frame);
    set_panel_dwm_colors(*frame, true);
}

} // namespace korivane
