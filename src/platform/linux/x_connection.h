#pragma once

// Private to the Linux platform layer: the only header that pulls in Xlib.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "util/result.h"

namespace korivane::x11 {

struct DisplayCloser {
    void operator()(Display* display) const
    {
        if (display)
            XCloseDisplay(display);
    }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Memory that Xlib hands out and XFree releases.
struct XFreeDeleter {
    void operator()(void* memory) const
    {
        if (memory)
            XFree(memory);
    }
};
template<typename T>
using XMemory = std::unique_ptr<T, XFreeDeleter>;

struct ImageDestroyer {
    void operator()(XImage* image) const
    {
        if (image)
            XDestroyImage(image);
    }
};
using ImageHandle = std::unique_ptr<XImage, ImageDestroyer>;

// A property value as the server stores it. Values of format 32 arrive as C longs, whatever the
// size of a long.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    XMemory<unsigned char> data;

    std::vector<unsigned long> longs() const;
    std::string text() const;
};

class ShmSegment;

// One connection to the X server for the calling thread. Xlib connections must not be shared
// between threads without locking every call, so each thread that talks to X opens its own on
// first use and keeps it until the thread ends.
class Connection {
public:
    // This thread's connection; fails with "XOpenDisplay failed" when the server cannot be reached
    // (the next call tries again).
    static Result<Connection*> for_this_thread();

    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Display* display() const { return m_display.get(); }
    Window root() const { return m_root; }
    int screen() const { return m_screen; }

    // Interned once per connection.
    Atom atom(char const* name);

    std::optional<Property> property(Window window, Atom name, Atom type = AnyPropertyType);
    std::optional<std::vector<unsigned long>> cardinals(Window window, char const* name);
    std::optional<std::vector<Atom>> atoms(Window window, char const* name);
    std::optional<Window> window_property(Window window, char const* name);
    std::optional<std::string> utf8_property(Window window, char const* name);

    // Extension availability, asked once per connection.
    bool has_shape_input();
    bool has_xres_client_ids();
    bool has_shm();

    // The shared-memory segment of this connection's screen reads, grown on demand; none when the
    // server refuses shared memory (a remote server, another IPC namespace).
    ShmSegment* shm_segment(std::size_t bytes);

private:
    explicit Connection(DisplayHandle display);

    DisplayHandle m_display;
    Window m_root = 0;
    int m_screen = 0;
    std::unordered_map<std::string, Atom> m_atoms;
    std::optional<bool> m_shape_input;
    std::optional<bool> m_xres_client_ids;
    std::optional<bool> m_shm;
    bool m_shm_refused = false;
    // Declared last: detached before the display closes.
    std::unique_ptr<ShmSegment> m_shm_segment;
};

// Catches the X errors of the requests made on one connection while it lives, instead of letting
// Xlib's default handler end the process. Errors on other connections (the window shell's) go to
// the handler that was installed before ours.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(ErrorTrap const&) = delete;
    ErrorTrap& operator=(ErrorTrap const&) = delete;

    // Waits until the server has handled every request so far; the code of the first error caught
    // since the trap was set, if any.
    std::optional<int> sync();
    // The first error caught so far, without waiting for the server.
    std::optional<int> caught() const { return m_error; }

private:
    friend int handle_x_error(Display*, XErrorEvent*);
    Display* m_display;
    std::optional<int> m_error;
    ErrorTrap* m_outer;
};

} // namespace korivane::x11
