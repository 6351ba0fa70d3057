#pragma once

// Helpers for tests that run against a real X desktop (Xvfb + window manager + compositor): finding
// windows, reading their attributes and pixels, clicking, and waiting on the GLib main loop.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <glib.h>

#include "support/run_command.h"

namespace desktop_probe {

using namespace std::chrono_literals;

// Spins the default GLib main context until the condition holds or the limit passes; answers
// whether it held. The limit only bounds a broken run; nothing is asserted about how long it took.
inline bool spin_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = 30s)
{
    auto const give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Lets the main loop run for a while (frames to be drawn, windows to settle).
inline void spin_for(std::chrono::milliseconds duration)
{
    auto const until = std::chrono::steady_clock::now() + duration;
    spin_until([&] { return std::chrono::steady_clock::now() > until; }, duration + 1s);
}

// A connection of the test's own to the display.
class Connection {
public:
    Connection() : m_display(XOpenDisplay(nullptr))
    {
        // Windows of other clients come and go while the tests look at them; a request about one that
        // just vanished must not end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Connection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Display* get() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    std::string name_of(Window window) const
    {
        Atom const utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom const net_name = XInternAtom(m_display, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(m_display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            name.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
            return name;
        }
        char* legacy = nullptr;
        if (XFetchName(m_display, window, &legacy) && legacy) {
            name = legacy;
            XFree(legacy);
        }
        return name;
    }

    // Every window in the tree below the root whose name is exactly this.
    std::vector<Window> windows_named(std::string const& name) const
    {
        std::vector<Window> found;
        collect(root(), name, found);
        return found;
    }

    std::optional<Window> viewable_window_named(std::string const& name) const
    {
        for (Window window : windows_named(name)) {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable)
                return window;
        }
        return std::nullopt;
    }

    // The window the window manager reports as active; none when it names none.
    std::optional<Window> active_window() const
    {
        Atom const net_active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Window> active;
        if (XGetWindowProperty(m_display, root(), net_active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (count == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) != 0)
                active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return active;
    }

    XWindowAttributes attributes(Window window) const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        return attributes;
    }

    // The number of rectangles in the window's input shape (0: every click passes through).
    int input_rectangles(Window window) const
    {
        int count = 0, ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(m_display, window, ShapeInput, &count, &ordering);
        if (rectangles)
            XFree(rectangles);
        return count;
    }

    // The stacking order of the root's children, bottom first.
    std::vector<Window> stacking() const
    {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, root(), &root_return, &parent, &children, &count)) {
            out.assign(children, children + count);
            if (children)
                XFree(children);
        }
        return out;
    }

    // The screen's colour at a point, as 0xRRGGBB.
    unsigned long pixel(int x, int y) const
    {
        XImage* image = XGetImage(m_display, root(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    void close_politely(Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    void collect(Window window, std::string const& name, std::vector<Window>& found) const
    {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, window, &root_return, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            if (name_of(children[i]) == name)
                found.push_back(children[i]);
            collect(children[i], name, found);
        }
        if (children)
            XFree(children);
    }

    Display* m_display;
};

// Asks the window manager to activate the window and runs the main loop until it is the active one:
// the window may belong to this process, whose pages go on answering meanwhile (xdotool's own
// "--sync" would hold the main loop for as long as the window manager takes).
inline bool activate_window(Window window, std::chrono::milliseconds limit = 30s)
{
    Connection x;
    korivane::testing::run_command({ "xdotool", "windowactivate", std::to_string(window) });
    return spin_until([&] { return x.active_window() == window; }, limit);
}

inline bool is_close(unsigned long rgb, unsigned long expected, int tolerance = 40)
{
    auto channel = [](unsigned long value, int shift) { return static_cast<int>((value >> shift) & 0xFF); };
    for (int shift : { 16, 8, 0 })
        if (std::abs(channel(rgb, shift) - channel(expected, shift)) > tolerance)
            return false;
    return true;
}

} // namespace desktop_probe
