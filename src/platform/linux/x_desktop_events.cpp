/*
 * Turns X events into the program's own desktop events. The constructor selects input on the root
 * window; wait sleeps on the X socket and a wake pipe, then hands each queued event to translate,
 * which appends at most one DesktopEvent. The window set by watch_window decides how configure,
 * map and state changes are classed. Both wait and watch_window use the Xlib connection and the
 * watched-window fields without a lock, so they belong on one thread; wake touches only the pipe
 * and can come from another.
 */
#include "platform/linux/x_desktop_events.h"

#include <array>
#include <atomic>
#include <deque>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/x_connection.h"

namespace korivane {
namespace {

// Both ends of the pipe that ends a wait early.
class WakePipe {
public:
    // If pipe2 fails, both ends stay at -1: signal and drain then do nothing, and wait polls the X
    // connection alone.
    WakePipe()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            m_read = fds[0];
            m_write = fds[1];
        }
    }
    ~WakePipe()
    {
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    WakePipe(WakePipe const&) = delete;
    WakePipe& operator=(WakePipe const&) = delete;

    int read_end() const { return m_read; }
    void signal()
    {
        if (m_write >= 0) {
            char const byte = 1;
            // A full pipe makes this non-blocking write fail, which loses nothing: the unread
            // bytes already keep the read end ready.
            [[maybe_unused]] auto const written = ::write(m_write, &byte, 1);
        }
    }
    // Empties the pipe so that several signals end one wait. With 100 bytes pending the reads give
    // 64, then 36, then -1, which stops the loop because the read end is non-blocking.
    void drain()
    {
        std::array<char, 64> buffer;
        while (m_read >= 0 && ::read(m_read, buffer.data(), buffer.size()) > 0) {
        }
    }

private:
    int m_read = -1;
    int m_write = -1;
};

class XDesktopEvents final : public DesktopEvents {
public:
    explicit XDesktopEvents(x11::DisplayHandle display) : m_display(std::move(display))
    {
        Display* d = m_display.get();
        m_root = DefaultRootWindow(d);
        // False creates an atom that does not exist yet, so the ids also hold for a window manager
        // that starts later.
        m_active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        m_stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
        m_client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
        m_workarea = XInternAtom(d, "_NET_WORKAREA", False);
        m_wm_state = XInternAtom(d, "WM_STATE", False);
        m_net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
        XSelectInput(d, m_root, PropertyChangeMask | SubstructureNotifyMask);

        int error_base = 0;
        if (XRRQueryExtension(d, &m_randr_event_base, &error_base)) {
            m_has_randr = true;
            XRRSelectInput(d, m_root, RRScreenChangeNotifyMask);
        }

        int event = 0, error = 0;
        if (XQueryExtension(d, "XInputExtension", &m_xi_opcode, &event, &error)) {
            int major = 2, minor = 0;
            if (XIQueryVersion(d, &major, &minor) == Success) {
                std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask {};
                XISetMask(mask.data(), XI_RawButtonPress);
                XIEventMask event_mask { XIAllMasterDevices, static_cast<int>(mask.size()), mask.data() };
                m_sees_presses = XISelectEvents(d, m_root, &event_mask, 1) == Success;
            }
        }
        // The selections may still sit in Xlib's output buffer; without the flush the server would
        // not report events until a later call sent them.
        XFlush(d);
    }

    std::vector<DesktopEvent> wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        Display* d = m_display.get();
        // Events may already be in Xlib's queue, where poll cannot see them, so the socket is
        // polled only when that queue is empty. A wake signalled meanwhile stays in the pipe for
        // the next poll.
        if (XPending(d) == 0) {
            std::array<pollfd, 2> fds { pollfd { ConnectionNumber(d), POLLIN, 0 },
                                        pollfd { m_wake.read_end(), POLLIN, 0 } };
            // No timeout becomes -1, which waits without limit; a negative one becomes 0, which
            // returns at once.
            int const ms = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
            ::poll(fds.data(), m_wake.read_end() >= 0 ? 2 : 1, ms);
            m_wake.drain();
        }
        std::vector<DesktopEvent> events;
        // The result can be empty: after a timeout, a wake, or events that translate ignores.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            translate(event, events);
        }
        return events;
    }

    void watch_window(std::optional<WindowId> window) override
    {
        Display* d = m_display.get();
        // Either window may already be destroyed, and Xlib's default handler would end the process
        // on the resulting BadWindow error.
        x11::ErrorTrap trap(d);
        // The frame is a top-level window of the root: its moves already arrive through the root's
        // substructure events, so only the client needs its own selection.
        if (m_watched && *m_watched != window)
            XSelectInput(d, static_cast<Window>(*m_watched), NoEventMask);
        m_watched.reset();
        m_watched_frame = 0;
        if (window) {
            XSelectInput(d, static_cast<Window>(*window), StructureNotifyMask | PropertyChangeMask);
            m_watched = static_cast<Window>(*window);
            m_watched_frame = frame_of(*m_watched);
        }
        trap.sync();
    }

    void wake() override { m_wake.signal(); }

    bool sees_left_presses() const override { return m_sees_presses; }

private:
    // Climbs from the window to the ancestor directly below the root. For client, frame, root it
    // returns the frame; a window without a frame returns itself, as does one whose tree query
    // fails. The climb stops after eight steps.
    Window frame_of(Window window)
    {
        Display* d = m_display.get();
        Window current = window;
        for (int depth = 0; depth < 8; ++depth) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, current, &root, &parent, &children, &count))
                return window;
            if (children)
                XFree(children);
            if (parent == 0 || parent == root)
                return current;
            current = parent;
        }
        return current;
    }

    bool has_wm_state(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for zero bytes of the property: only its type matters, and that comes back as None
        // when the property is absent.
        bool const found =
            XGetWindowProperty(m_display.get(), window, m_wm_state, 0, 0, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            type != None;
        if (data)
            XFree(data);
        return found;
    }

    // The application's own window inside a window manager frame: the first window below it that
    // carries WM_STATE.
    std::optional<Window> client_of(Window top, int depth = 0)
    {
        if (has_wm_state(top))
            return top;
        // Windows at depths 0 to 4 are tested, five levels in all; the limit bounds the round
        // trips spent on one press.
        if (depth >= 4)
            return std::nullopt;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display.get(), top, &root, &parent, &children, &count))
            return std::nullopt;
        // Takes ownership of the child list, so that the early return inside the loop still frees
        // it.
        x11::XMemory<Window> owned(children);
        // Topmost child first.
        for (unsigned i = count; i-- > 0;)
            if (auto client = client_of(children[i], depth + 1))
                return client;
        return std::nullopt;
    }

    void left_press(std::vector<DesktopEvent>& out)
    {
        Display* d = m_display.get();
        x11::ErrorTrap trap(d);
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        // The raw event carries no root position, so the pointer is asked for now; child is the
        // top-level window under it. The query fails when the pointer is on another screen, and
        // the press is then dropped.
        if (!XQueryPointer(d, m_root, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
            return;
        DesktopEvent event { DesktopEvent::Kind::left_press, std::nullopt, { root_x, root_y } };
        if (child != 0)
            if (auto client = client_of(child))
                event.window = *client;
        trap.sync();
        out.push_back(event);
    }

    void translate(XEvent& event, std::vector<DesktopEvent>& out)
    {
        using Kind = DesktopEvent::Kind;
        if (event.type == GenericEvent && event.xcookie.extension == m_xi_opcode) {
            if (XGetEventData(m_display.get(), &event.xcookie)) {
                auto const* raw = static_cast<XIRawEvent const*>(event.xcookie.data);
                // Must be worked out before XFreeEventData, since raw points into the data that
                // call releases.
                bool const left = event.xcookie.evtype == XI_RawButtonPress && raw->detail == 1;
                XFreeEventData(m_display.get(), &event.xcookie);
                if (left)
                    left_press(out);
            }
            return;
        }
        if (m_has_randr && event.type == m_randr_event_base + RRScreenChangeNotify) {
            // Xlib caches the screen's size and would go on giving the old one without this call.
            XRRUpdateConfiguration(&event);
            out.push_back({ Kind::display, std::nullopt, {} });
            return;
        }
        switch (event.type) {
        case PropertyNotify: {
            auto const& p = event.xproperty;
            if (p.window == m_root) {
                if (p.atom == m_active)
                    out.push_back({ Kind::foreground, std::nullopt, {} });
                else if (p.atom == m_stacking || p.atom == m_client_list)
                    out.push_back({ Kind::stacking, std::nullopt, {} });
                else if (p.atom == m_workarea)
                    out.push_back({ Kind::work_area, std::nullopt, {} });
            } else if (m_watched && p.window == *m_watched &&
                       (p.atom == m_wm_state || p.atom == m_net_wm_state)) {
                out.push_back({ Kind::minimize_change, p.window, {} });
            }
            return;
        }
        case ConfigureNotify: {
            auto const& c = event.xconfigure;
            // A move of the frame is reported under the client's id, the one the caller knows. A
            // client directly below the root is selected both by itself and through the root, so
            // one move can give two location events.
            if (m_watched &&
                (c.window == *m_watched || (m_watched_frame != 0 && c.window == m_watched_frame)))
                out.push_back({ Kind::location, *m_watched, {} });
            return;
        }
        case MapNotify:
        case UnmapNotify: {
            Window const window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
            // Hiding or showing the watched window or its frame counts as a minimize change; for
            // other windows it only alters the stacking.
            if (m_watched && (window == *m_watched || window == m_watched_frame))
                out.push_back({ Kind::minimize_change, *m_watched, {} });
            else
                out.push_back({ Kind::stacking, window, {} });
            return;
        }
        case DestroyNotify: {
            Window const window = event.xdestroywindow.window;
            // Forgetting the id keeps watch_window from later deselecting a dead window. The frame
            // id may stay behind, because its tests check m_watched first.
            if (m_watched && window == *m_watched)
                m_watched.reset();
            out.push_back({ Kind::stacking, window, {} });
            return;
        }
        default:
            return;
        }
    }

    x11::DisplayHandle m_display;
    Window m_root = 0;
    Atom m_active = 0, m_stacking = 0, m_client_list = 0, m_workarea = 0, m_wm_state = 0, m_net_wm_state = 0;
    bool m_has_randr = false;
    int m_randr_event_base = 0;
    int m_xi_opcode = -1;
    bool m_sees_presses = false;
    std::optional<Window> m_watched;
    Window m_watched_frame = 0;
    WakePipe m_wake;
};

} // namespace

Result<std::unique_ptr<DesktopEvents>> make_x_desktop_events()
{
    // A null name makes Xlib use the DISPLAY variable. The null check has to come before
    // construction, as the constructor uses the connection at once.
    x11::DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return fail("XOpenDisplay failed");
    return std::unique_ptr<DesktopEvents>(std::make_unique<XDesktopEvents>(std::move(display)));
}

} // namespace korivane
