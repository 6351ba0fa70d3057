#include "platform/linux/x_connection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/linux/x_shm.h"
#include "util/log.h"

namespace korivane::x11 {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::platform::x11" };

// Properties longer than this (in 32-bit units) are cut; no property read here comes near it.
constexpr long MAX_PROPERTY_LONGS = 1 << 20;

// The innermost trap of this thread; X errors are reported on the thread that reads them, which is
// the thread that owns the connection.
thread_local ErrorTrap* innermost_trap = nullptr;
thread_local Display* this_threads_display = nullptr;

// Set once the process has begun to exit. Worker threads that end after that point must not talk to
// Xlib any more: its global lock may already be gone, and closing a display then crashes in
// XCloseDisplay. Their displays go with the process instead; their shared-memory segments (already
// marked for removal) are unmapped without the server.
std::atomic<bool> process_exiting { false };

std::mutex handler_lock;
std::atomic<XErrorHandler> previous_handler { nullptr };

} // namespace

int handle_x_error(Display* display, XErrorEvent* event)
{
    for (auto* trap = innermost_trap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            if (!trap->m_error)
                trap->m_error = event->error_code;
            return 0;
        }
    }
    if (display == this_threads_display) {
        LOG.debug("x11: unexpected error {} for request {}", int(event->error_code),
                  int(event->request_code));
        return 0;
    }
    if (auto const previous = previous_handler.load())
        return previous(display, event);
    return 0;
}

namespace {

// Makes our handler the installed one. The window shell installs its own handler when it starts;
// ours then passes the shell's errors on to it.
void install_error_handler()
{
    std::lock_guard const guard(handler_lock);
    auto const current = XSetErrorHandler(handle_x_error);
    if (current != handle_x_error)
        previous_handler.store(current);
}

} // namespace

ErrorTrap::ErrorTrap(Display* display) : m_display(display), m_outer(innermost_trap)
{
    install_error_handler();
    innermost_trap = this;
}

ErrorTrap::~ErrorTrap()
{
    // Errors of requests still in flight arrive later and are dropped by the handler, since they
    // are on this thread's own connection.
    innermost_trap = m_outer;
}

std::optional<int> ErrorTrap::sync()
{
    XSync(m_display, False);
    return m_error;
}

std::vector<unsigned long> Property::longs() const
{
    std::vector<unsigned long> values;
    if (format != 32 || !data)
        return values;
    auto const* longs = reinterpret_cast<unsigned long const*>(data.get());
    values.assign(longs, longs + count);
    return values;
}

std::string Property::text() const
{
    if (format != 8 || !data)
        return {};
    return std::string(reinterpret_cast<char const*>(data.get()), count);
}

Result<Connection*> Connection::for_this_thread()
{
    thread_local std::unique_ptr<Connection> connection;
    if (!connection) {
        static std::once_flag threads_initialised;
        std::call_once(threads_initialised, [] {
            XInitThreads();
            std::atexit([] { process_exiting = true; });
        });
        DisplayHandle display(XOpenDisplay(nullptr));
        if (!display)
            return fail("XOpenDisplay failed");
        connection.reset(new Connection(std::move(display)));
        this_threads_display = connection->display();
    }
    return connection.get();
}

Connection::Connection(DisplayHandle display) : m_display(std::move(display))
{
    m_screen = DefaultScreen(m_display.get());
    m_root = RootWindow(m_display.get(), m_screen);
}

Connection::~Connection()
{
    if (process_exiting) {
        if (m_shm_segment)
            m_shm_segment->forget_server();
        m_shm_segment.reset();
        (void)m_display.release();
        this_threads_display = nullptr;
        return;
    }
    m_shm_segment.reset();
    if (this_threads_display == m_display.get())
        this_threads_display = nullptr;
}

Atom Connection::atom(char const* name)
{
    auto it = m_atoms.find(name);
    if (it != m_atoms.end())
        return it->second;
    auto const value = XInternAtom(display(), name, False);
    m_atoms.emplace(name, value);
    return value;
}

std::optional<Property> Connection::property(Window window, Atom name, Atom type)
{
    Property result;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display());
    auto const status = XGetWindowProperty(display(), window, name, 0, MAX_PROPERTY_LONGS, False, type,
                                           &result.type, &result.format, &result.count, &bytes_after, &data);
    result.data.reset(data);
    if (status != Success || trap.caught() || result.type == None)
        return std::nullopt;
    return result;
}

std::optional<std::vector<unsigned long>> Connection::cardinals(Window window, char const* name)
{
    auto const value = property(window, atom(name), XA_CARDINAL);
    if (!value || value->format != 32)
        return std::nullopt;
    return value->longs();
}

std::optional<std::vector<Atom>> Connection::atoms(Window window, char const* name)
{
    auto const value = property(window, atom(name), XA_ATOM);
    if (!value || value->format != 32)
        return std::nullopt;
    auto const longs = value->longs();
    return std::vector<Atom>(longs.begin(), longs.end());
}

std::optional<Window> Connection::window_property(Window window, char const* name)
{
    auto const value = property(window, atom(name), XA_WINDOW);
    if (!value || value->format != 32 || value->count < 1)
        return std::nullopt;
    auto const id = value->longs().front();
    if (id == None)
        return std::nullopt;
    return static_cast<Window>(id);
}

std::optional<std::string> Connection::utf8_property(Window window, char const* name)
{
    auto const value = property(window, atom(name), atom("UTF8_STRING"));
    if (!value || value->format != 8)
        return std::nullopt;
    return value->text();
}

bool Connection::has_shape_input()
{
    if (!m_shape_input) {
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // Input shapes came with version 1.1 of the extension.
        m_shape_input = XShapeQueryExtension(display(), &event_base, &error_base) &&
                        XShapeQueryVersion(display(), &major, &minor) &&
                        (major > 1 || (major == 1 && minor >= 1));
    }
    return *m_shape_input;
}

bool Connection::has_xres_client_ids()
{
    if (!m_xres_client_ids) {
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // Client ids with process ids came with version 1.2.
        m_xres_client_ids = XResQueryExtension(display(), &event_base, &error_base) &&
                            XResQueryVersion(display(), &major, &minor) &&
                            (major > 1 || (major == 1 && minor >= 2));
    }
    return *m_xres_client_ids;
}

bool Connection::has_shm()
{
    if (!m_shm)
        m_shm = XShmQueryExtension(display()) == True;
    return *m_shm && !m_shm_refused;
}

ShmSegment* Connection::shm_segment(std::size_t bytes)
{
    if (!has_shm())
        return nullptr;
    if (m_shm_segment && m_shm_segment->size() >= bytes)
        return m_shm_segment.get();
    m_shm_segment.reset();
    m_shm_segment = ShmSegment::attach(display(), bytes);
    if (!m_shm_segment) {
        LOG.info("x11: the server refuses shared memory; screen reads go over the socket");
        m_shm_refused = true;
    }
    return m_shm_segment.get();
}

std::unique_ptr<ShmSegment> ShmSegment::attach(Display* display, std::size_t bytes)
{
    XShmSegmentInfo info {};
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0)
        return nullptr;
    auto* address = shmat(info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    info.shmaddr = static_cast<char*>(address);
    info.readOnly = False;

    bool attached = false;
    {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &info) && !trap.sync();
    }
    // Marked for removal at once: the segment then goes away with the last detach, even when this
    // process dies without detaching.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(info.shmaddr);
        return nullptr;
    }
    return std::unique_ptr<ShmSegment>(new ShmSegment(display, info, bytes));
}

ShmSegment::~ShmSegment()
{
    if (m_display) {
        ErrorTrap trap(m_display);
        XShmDetach(m_display, &m_info);
        trap.sync();
    }
    shmdt(m_info.shmaddr);
}

} // namespace korivane::x11
