#include "platform/linux/linux_windows.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include "gfx/geometry.h"
#include "platform/linux/x_connection.h"

namespace korivane {

namespace {

using x11::Connection;
using x11::ErrorTrap;

// _NET_WM_DESKTOP of a window shown on every workspace.
constexpr unsigned long ALL_DESKTOPS = 0xFFFFFFFF;
constexpr long NORMAL_STATE = 1;
constexpr long ICONIC_STATE = 3;
constexpr long SOURCE_PAGER = 2;

// The EWMH request to activate a window: the window manager raises it, brings it back when
// minimised and gives it the focus, as a taskbar does.
void request_activation(Connection& x, Window window)
{
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
    message.xclient.format = 32;
    message.xclient.data.l[0] = SOURCE_PAGER;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(x.display());
}

struct TypeName {
    char const* atom;
    WindowType type;
};
constexpr TypeName WINDOW_TYPES[] = {
    { "_NET_WM_WINDOW_TYPE_NORMAL", WindowType::normal },
    { "_NET_WM_WINDOW_TYPE_DIALOG", WindowType::dialog },
    { "_NET_WM_WINDOW_TYPE_UTILITY", WindowType::utility },
    { "_NET_WM_WINDOW_TYPE_TOOLBAR", WindowType::toolbar },
    { "_NET_WM_WINDOW_TYPE_MENU", WindowType::menu },
    { "_NET_WM_WINDOW_TYPE_SPLASH", WindowType::splash },
    { "_NET_WM_WINDOW_TYPE_DESKTOP", WindowType::desktop },
    { "_NET_WM_WINDOW_TYPE_DOCK", WindowType::dock },
    { "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowType::dropdown_menu },
    { "_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowType::popup_menu },
    { "_NET_WM_WINDOW_TYPE_TOOLTIP", WindowType::tooltip },
    { "_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowType::notification },
    { "_NET_WM_WINDOW_TYPE_COMBO", WindowType::combo },
    { "_NET_WM_WINDOW_TYPE_DND", WindowType::dnd },
};

// The first type in the window's list that we know: the list runs from the most to the least
// preferred. Without one, EWMH says a transient window is a dialog and any other is normal.
WindowType read_window_type(Connection& x, Window window, bool transient)
{
    if (auto const types = x.atoms(window, "_NET_WM_WINDOW_TYPE")) {
        for (auto const atom : *types)
            for (auto const& known : WINDOW_TYPES)
                if (atom == x.atom(known.atom))
                    return known.type;
    }
    return transient ? WindowType::dialog : WindowType::normal;
}

std::string read_title(Connection& x, Window window)
{
    if (auto title = x.utf8_property(window, "_NET_WM_NAME"))
        return *title;
    // Older clients name themselves in WM_NAME, in Latin-1 or compound text.
    XTextProperty text {};
    ErrorTrap trap(x.display());
    if (!XGetWMName(x.display(), window, &text) || trap.caught() || !text.value)
        return {};
    x11::XMemory<unsigned char> value(text.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    if (Xutf8TextPropertyToTextList(x.display(), &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            title = list[0];
        XFreeStringList(list);
    }
    return title;
}

std::uint32_t read_process_id(Connection& x, Window window)
{
    // The server knows which local client made the window; a client's own claim may name a process
    // in another PID namespace (a sandboxed application).
    if (x.has_xres_client_ids()) {
        XResClientIdSpec client { window, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue* values = nullptr;
        ErrorTrap trap(x.display());
        if (XResQueryClientIds(x.display(), 1, &client, &count, &values) == Success && !trap.caught()) {
            std::uint32_t found = 0;
            for (long i = 0; i < count && found == 0; ++i) {
                auto const pid = XResGetClientPid(&values[i]);
                if (pid > 0)
                    found = static_cast<std::uint32_t>(pid);
            }
            XResClientIdsDestroy(count, values);
            if (found != 0)
                return found;
        }
    }
    if (auto const pid = x.cardinals(window, "_NET_WM_PID"); pid && !pid->empty())
        return static_cast<std::uint32_t>(pid->front());
    return 0;
}

struct FrameExtents {
    long left = 0;
    long right = 0;
    long top = 0;
    long bottom = 0;
};

std::optional<FrameExtents> read_extents(Connection& x, Window window, char const* name)
{
    auto const values = x.cardinals(window, name);
    if (!values || values->size() < 4)
        return std::nullopt;
    auto const v = [&](std::size_t i) { return static_cast<long>(static_cast<std::uint32_t>((*values)[i])); };
    return FrameExtents { v(0), v(1), v(2), v(3) };
}

bool has_empty_input_shape(Connection& x, Window window)
{
    if (!x.has_shape_input())
        return false;
    int count = 0;
    int ordering = 0;
    ErrorTrap trap(x.display());
    auto* rects = XShapeGetRectangles(x.display(), window, ShapeInput, &count, &ordering);
    x11::XMemory<XRectangle> owned(rects);
    return !trap.caught() && count == 0;
}

// The least width of the window's inside from its size hints, when it names one.
std::optional<int> read_least_width(Connection& x, Window window)
{
    XSizeHints hints {};
    long supplied = 0;
    ErrorTrap trap(x.display());
    if (!XGetWMNormalHints(x.display(), window, &hints, &supplied) || trap.caught())
        return std::nullopt;
    if (!(hints.flags & PMinSize) || hints.min_width <= 0)
        return std::nullopt;
    return hints.min_width;
}

std::optional<WindowFacts> read_facts(Connection& x, Window window)
{
    XWindowAttributes attributes {};
    {
        ErrorTrap trap(x.display());
        if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.caught())
            return std::nullopt;
    }

    WindowFacts facts;
    facts.id = window;

    // The window's inside corner on the root, whatever frame the window manager put around it.
    int root_x = 0;
    int root_y = 0;
    {
        Window child = 0;
        ErrorTrap trap(x.display());
        if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &root_x, &root_y, &child) ||
            trap.caught())
            return std::nullopt;
    }
    Edges client { root_x, root_y, std::int64_t { root_x } + attributes.width,
                   std::int64_t { root_y } + attributes.height };
    Edges whole = client;
    if (auto const frame = read_extents(x, window, "_NET_FRAME_EXTENTS")) {
        whole.left -= frame->left;
        whole.right += frame->right;
        whole.top -= frame->top;
        whole.bottom += frame->bottom;
    }
    facts.window_rect = rect_from_edges(whole);
    facts.frame_rect = facts.window_rect;
    // Client-side decorations draw their shadows inside the window; the visible frame lies within.
    if (auto const shadow = read_extents(x, window, "_GTK_FRAME_EXTENTS")) {
        Edges const inner { whole.left + shadow->left, whole.top + shadow->top, whole.right - shadow->right,
                            whole.bottom - shadow->bottom };
        if (inner.right > inner.left && inner.bottom > inner.top)
            facts.frame_rect = rect_from_edges(inner);
    }

    if (auto const least = read_least_width(x, window))
        facts.least_frame_width = static_cast<std::uint32_t>(
            std::max<std::int64_t>(*least + std::int64_t { facts.frame_rect->width } - attributes.width, 1));

    facts.process_id = read_process_id(x, window);
    facts.title = read_title(x, window);

    XClassHint hint {};
    {
        ErrorTrap trap(x.display());
        if (XGetClassHint(x.display(), window, &hint) && !trap.caught()) {
            x11::XMemory<char> name(hint.res_name);
            x11::XMemory<char> class_name(hint.res_class);
            facts.instance_name = name ? name.get() : "";
            facts.class_name = class_name ? class_name.get() : "";
        }
    }

    Window owner = 0;
    {
        ErrorTrap trap(x.display());
        if (XGetTransientForHint(x.display(), window, &owner) && !trap.caught() && owner != 0 &&
            owner != x.root() && owner != window)
            facts.owner = owner;
    }
    facts.type = read_window_type(x, window, facts.owner.has_value());

    // Window managers unmap iconified windows and those of other workspaces, but keep their WM_STATE
    // (normal or iconic) until the client withdraws the window.
    std::optional<long> wm_state;
    if (auto const state = x.property(window, x.atom("WM_STATE"), x.atom("WM_STATE"));
        state && state->format == 32 && state->count >= 1)
        wm_state = static_cast<long>(state->longs().front());
    facts.visible =
        attributes.map_state != IsUnmapped || wm_state == NORMAL_STATE || wm_state == ICONIC_STATE;
    if (auto const states = x.atoms(window, "_NET_WM_STATE"))
        facts.minimized = std::ranges::find(*states, x.atom("_NET_WM_STATE_HIDDEN")) != states->end();
    facts.minimized = facts.minimized || wm_state == ICONIC_STATE;
    if (auto const states = x.atoms(window, "_NET_WM_STATE"))
        facts.maximized = std::ranges::any_of(*states, [&](Atom state) {
            return state == x.atom("_NET_WM_STATE_MAXIMIZED_VERT") ||
                   state == x.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        });

    auto const desktop = x.cardinals(window, "_NET_WM_DESKTOP");
    auto const current = x.cardinals(x.root(), "_NET_CURRENT_DESKTOP");
    if (desktop && !desktop->empty() && current && !current->empty()) {
        auto const on = static_cast<std::uint32_t>(desktop->front());
        facts.cloaked = on != ALL_DESKTOPS && on != static_cast<std::uint32_t>(current->front());
    }
    facts.click_through = has_empty_input_shape(x, window);
    // Clients set the opacity on their own window; window managers copy it to the frame for the
    // compositor, so the client's value is the one that counts.
    if (auto const opacity = x.cardinals(window, "_NET_WM_WINDOW_OPACITY"); opacity && !opacity->empty())
        facts.opacity = static_cast<std::uint32_t>(opacity->front());
    return facts;
}

// The window manager's frame around a client: its ancestor right below the root (the client
// itself when nothing reparented it).
std::optional<Window> top_level_ancestor(Connection& x, Window window)
{
    Window current = window;
    // Reparenting window managers nest a client a few levels deep at most.
    for (int depth = 0; depth < 8; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        ErrorTrap trap(x.display());
        if (!XQueryTree(x.display(), current, &root, &parent, &children, &count) || trap.caught())
            return std::nullopt;
        x11::XMemory<Window> owned(children);
        if (parent == 0 || parent == root)
            return current;
        current = parent;
    }
    return std::nullopt;
}

// Whether the window manager's frame is drawn around the whole client and its decorations. While a
// window manager animates a window back from its icon (openbox does), the frame is smaller and the
// client, inside it, is somewhere along the way: its place is not the one it will keep.
bool frame_holds_client(Connection& x, Window window)
{
    auto const facts = read_facts(x, window);
    auto const frame = top_level_ancestor(x, window);
    if (!facts || !facts->window_rect || !frame)
        return true;
    XWindowAttributes attributes {};
    {
        ErrorTrap trap(x.display());
        if (!XGetWindowAttributes(x.display(), *frame, &attributes) || trap.caught())
            return true;
    }
    Edges const outer { attributes.x, attributes.y, std::int64_t { attributes.x } + attributes.width,
                        std::int64_t { attributes.y } + attributes.height };
    Edges const whole = edges_of(*facts->window_rect);
    return outer.left <= whole.left && outer.top <= whole.top && outer.right >= whole.right &&
           outer.bottom >= whole.bottom;
}

} // namespace

LinuxWindows::LinuxWindows(std::vector<std::filesystem::path> application_dirs,
                           std::chrono::milliseconds restore_wait)
    : m_application_dirs(std::move(application_dirs)), m_restore_wait(restore_wait)
{}

std::vector<std::filesystem::path> LinuxWindows::application_dirs_from_environment(Env const& env)
{
    auto const xdg_data_home = env.get("XDG_DATA_HOME");
    auto const home = env.get("HOME");
    auto const xdg_data_dirs = env.get("XDG_DATA_DIRS");
    auto const text = [](std::optional<std::string> const& value) {
        return value ? value->c_str() : nullptr;
    };
    return application_entry_dirs(text(xdg_data_home), text(home), text(xdg_data_dirs));
}

std::vector<WindowId> LinuxWindows::top_level_windows()
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return {};
    auto& x = **connection;
    std::vector<WindowId> windows;
    // Bottom to top in the window manager's list.
    if (auto const stacking = x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
        for (auto const id : stacking->longs())
            windows.push_back(id);
        std::ranges::reverse(windows);
        return windows;
    }

    // Without a window manager the root's mapped children are the top-level windows, bottom first.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    ErrorTrap trap(x.display());
    if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count) || trap.caught())
        return {};
    x11::XMemory<Window> owned(children);
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(x.display(), children[i], &attributes) && !attributes.override_redirect &&
            attributes.map_state == IsViewable)
            windows.push_back(children[i]);
    }
    return windows;
}

std::optional<WindowFacts> LinuxWindows::facts(WindowId window)
{
    auto connection = Connection::for_this_thread();
    if (!connection || window == 0)
        return std::nullopt;
    return read_facts(**connection, static_cast<Window>(window));
}

std::optional<WindowId> LinuxWindows::foreground_window()
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return std::nullopt;
    auto& x = **connection;
    return x.window_property(x.root(), "_NET_ACTIVE_WINDOW");
}

void LinuxWindows::activate(WindowId id)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return;
    request_activation(**connection, static_cast<Window>(id));
}

bool LinuxWindows::restore(WindowId id)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return false;
    auto& x = **connection;
    auto const window = static_cast<Window>(id);
    auto const minimized = [&] {
        auto const f = read_facts(x, window);
        return !f || f->minimized;
    };

    // What this connection already listens to on the window, put back afterwards.
    long listened = NoEventMask;
    {
        ErrorTrap trap(x.display());
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.caught())
            return false;
        listened = attributes.your_event_mask;
        XSelectInput(x.display(), window, listened | PropertyChangeMask);
        if (trap.sync())
            return false;
    }
    // Asking the window manager to activate a window de-iconifies it, as a taskbar does.
    request_activation(x, window);

    // The window manager answers by changing the window's state properties; wait for that, bounded.
    auto const deadline = std::chrono::steady_clock::now() + m_restore_wait;
    bool still_minimized = minimized();
    while (still_minimized && std::chrono::steady_clock::now() < deadline) {
        // A change that came in while the state was being read is already queued and will not wake
        // a wait on the socket: read the state again at once instead.
        if (XPending(x.display()) == 0) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd { ConnectionNumber(x.display()), POLLIN, 0 };
            poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        }
        while (XPending(x.display()) > 0) {
            XEvent event;
            XNextEvent(x.display(), &event);
        }
        still_minimized = minimized();
    }
    // Back from its icon, the window may still be on its way to its place; the caller reads that
    // place next, so wait for the frame to hold it (within the same bound).
    while (!still_minimized && !frame_holds_client(x, window) && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 10);
    {
        ErrorTrap trap(x.display());
        XSelectInput(x.display(), window, listened);
        trap.sync();
    }
    // Drop what the selection delivered; nothing else on this connection waits for events.
    while (XPending(x.display()) > 0) {
        XEvent event;
        XNextEvent(x.display(), &event);
    }
    return !still_minimized;
}

namespace {

// Polls the window's facts until `done` holds or the wait ends; the window manager carries out
// requests asynchronously.
template<typename Done>
bool wait_for_facts(Connection& x, Window window, std::chrono::milliseconds wait, Done done)
{
    auto const deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        XSync(x.display(), False);
        auto const facts = read_facts(x, window);
        if (!facts)
            return false;
        if (done(*facts))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        poll(nullptr, 0, 10);
    }
}

bool has_window_manager(Connection& x)
{
    return x.window_property(x.root(), "_NET_SUPPORTING_WM_CHECK").has_value();
}

} // namespace

bool LinuxWindows::unmaximize(WindowId id)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return false;
    auto& x = **connection;
    auto const window = static_cast<Window>(id);
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = x.atom("_NET_WM_STATE");
    message.xclient.format = 32;
    message.xclient.data.l[0] = 0; // remove
    message.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
    message.xclient.data.l[2] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    message.xclient.data.l[3] = SOURCE_PAGER;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    return wait_for_facts(x, window, m_restore_wait, [](WindowFacts const& f) { return !f.maximized; });
}

bool LinuxWindows::move_window(WindowId id, Rect window_rect)
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return false;
    auto& x = **connection;
    auto const window = static_cast<Window>(id);
    // The window manager's frame lies outside the client; the client is what gets sized.
    auto const frame = read_extents(x, window, "_NET_FRAME_EXTENTS").value_or(FrameExtents {});
    auto const width =
        std::max<std::int64_t>(std::int64_t { window_rect.width } - frame.left - frame.right, 1);
    auto const height =
        std::max<std::int64_t>(std::int64_t { window_rect.height } - frame.top - frame.bottom, 1);
    {
        ErrorTrap trap(x.display());
        if (has_window_manager(x)) {
            // North-west gravity: the position is that of the frame's outer corner.
            constexpr long NORTH_WEST_GRAVITY = 1;
            constexpr long POSITION_AND_SIZE = 0xF << 8;
            XEvent message {};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = x.atom("_NET_MOVERESIZE_WINDOW");
            message.xclient.format = 32;
            message.xclient.data.l[0] = NORTH_WEST_GRAVITY | POSITION_AND_SIZE | (SOURCE_PAGER << 12);
            message.xclient.data.l[1] = window_rect.x;
            message.xclient.data.l[2] = window_rect.y;
            message.xclient.data.l[3] = static_cast<long>(width);
            message.xclient.data.l[4] = static_cast<long>(height);
            XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &message);
        } else {
            XMoveResizeWindow(x.display(), window, window_rect.x, window_rect.y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
        }
        if (trap.sync())
            return false;
    }
    wait_for_facts(x, window, m_restore_wait,
                   [&](WindowFacts const& f) { return f.window_rect && *f.window_rect == window_rect; });
    return read_facts(x, window).has_value();
}

std::string LinuxWindows::process_exe_path(std::uint32_t process_id)
{
    if (process_id == 0)
        return {};
    std::error_code error;
    auto const link = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(process_id) / "exe", error);
    if (error)
        return {};
    // The kernel marks an executable replaced on disk since the process started.
    auto path = link.string();
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED))
        path.resize(path.size() - DELETED.size());
    return path;
}

std::uint32_t LinuxWindows::own_process_id()
{
    return static_cast<std::uint32_t>(getpid());
}

std::optional<std::uint32_t> LinuxWindows::foreign_child_process_id(WindowId)
{
    // X11 desktops have no host process that shows other processes' application windows.
    return std::nullopt;
}

std::optional<std::string> LinuxWindows::application_name(WindowFacts const& window,
                                                          std::string const& exe_path)
{
    {
        std::lock_guard const guard(m_catalog_lock);
        if (m_catalog)
            return m_catalog->find_name(window.class_name, window.instance_name, exe_path);
    }
    // Read outside the lock: two threads may read the folders at once, and the later store wins with
    // the same entries.
    auto catalog = DesktopEntryCatalog::load(m_application_dirs);
    std::lock_guard const guard(m_catalog_lock);
    if (!m_catalog)
        m_catalog = std::move(catalog);
    return m_catalog->find_name(window.class_name, window.instance_name, exe_path);
}

} // namespace korivane
