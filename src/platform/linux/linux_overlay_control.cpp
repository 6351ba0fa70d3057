/*
 * Takes the overlay off the screen for a capture and puts it back afterwards. A caller hides a
 * window, captures, then shows it with the same id; m_hidden carries what was changed from one
 * call to the other. The methods that talk to X use the calling thread's connection and give up
 * without one. Their window requests run under an error trap, since a window can vanish at any
 * moment.
 */
#include "platform/linux/linux_overlay_control.h"

#include <string>
#include <thread>

#include <X11/Xutil.h>

#include "platform/linux/x_connection.h"

namespace korivane {

namespace {

using x11::Connection;
using x11::ErrorTrap;

// By X convention a compositor owns a selection named after its screen, "_NET_WM_CM_S0" for screen
// 0, so an owner means one is running.
bool compositor_running(Connection& x)
{
    auto const selection = "_NET_WM_CM_S" + std::to_string(x.screen());
    return XGetSelectionOwner(x.display(), x.atom(selection.c_str())) != None;
}

} // namespace

LinuxOverlayControl::LinuxOverlayControl(std::chrono::milliseconds settle) : m_settle(settle) {}

std::optional<OverlayWindow> LinuxOverlayControl::shown_overlay()
{
    // Loaded once, so the whole answer is about one window even if set_window stores another
    // meanwhile.
    auto const window = m_window.load();
    if (window == 0)
        return std::nullopt;
    auto connection = Connection::for_this_thread();
    if (!connection)
        return std::nullopt;
    auto& x = **connection;
    ErrorTrap trap(x.display());
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.caught() ||
        attributes.map_state != IsViewable)
        return std::nullopt;
    OverlayWindow overlay { window, {} };
    XClassHint hint {};
    if (XGetClassHint(x.display(), window, &hint) && !trap.caught()) {
        // Xlib allocates both strings for the caller, so the name needs an owner too although only
        // the class is used.
        x11::XMemory<char> name(hint.res_name);
        x11::XMemory<char> class_name(hint.res_class);
        if (class_name)
            overlay.class_name = class_name.get();
    }
    return overlay;
}

bool LinuxOverlayControl::hide_from_capture(WindowId overlay)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return false;
    auto& x = **connection;
    auto const window = static_cast<Window>(overlay);
    Hidden hidden { overlay, false, std::nullopt };
    {
        ErrorTrap trap(x.display());
        if (compositor_running(x)) {
            if (auto const before = x.cardinals(window, "_NET_WM_WINDOW_OPACITY"); before && !before->empty())
                hidden.opacity = before->front();
            // Xlib reads format 32 property data as an array of longs, even where a long has 64
            // bits, so this must not be a 32-bit integer.
            unsigned long const transparent = 0;
            XChangeProperty(x.display(), window, x.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char const*>(&transparent), 1);
        } else {
            hidden.unmapped = true;
            XUnmapWindow(x.display(), window);
        }
        // These requests have no reply, so an error such as a vanished window shows up only after
        // a round trip. On failure nothing is recorded and a later show_after_capture does
        // nothing.
        if (trap.sync())
            return false;
    }
    {
        std::lock_guard const guard(m_lock);
        m_hidden = hidden;
    }
    // The wait comes after the lock is released, so it does not hold up another thread in
    // show_after_capture.
    std::this_thread::sleep_for(m_settle);
    return true;
}

void LinuxOverlayControl::show_after_capture(WindowId overlay)
{
    std::optional<Hidden> hidden;
    {
        std::lock_guard const guard(m_lock);
        // Taking the record out makes a second call for the same overlay a no-op; a different id
        // leaves the record in place.
        if (m_hidden && m_hidden->window == overlay)
            hidden = std::exchange(m_hidden, std::nullopt);
    }
    if (!hidden)
        return;
    auto connection = Connection::for_this_thread();
    if (!connection)
        return;
    auto& x = **connection;
    auto const window = static_cast<Window>(overlay);
    ErrorTrap trap(x.display());
    if (hidden->unmapped) {
        XMapRaised(x.display(), window);
    } else if (hidden->opacity) {
        unsigned long const opacity = *hidden->opacity;
        XChangeProperty(x.display(), window, x.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char const*>(&opacity), 1);
    } else {
        // The window had no opacity property before, so it is removed rather than set to opaque.
        XDeleteProperty(x.display(), window, x.atom("_NET_WM_WINDOW_OPACITY"));
    }
    trap.sync();
}

void LinuxOverlayControl::raise_to_top(WindowId overlay)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return;
    auto& x = **connection;
    // The overlay is an override-redirect window: no window manager stacks it, so a plain raise puts
    // it above every managed window, always-on-top ones included.
    ErrorTrap trap(x.display());
    XRaiseWindow(x.display(), static_cast<Window>(overlay));
    trap.sync();
}

} // namespace korivane
