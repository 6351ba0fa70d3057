#pragma once

// Helpers for tests that run on the private test desktop of scripts/with-desktop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gfx/geometry.h"
#include "support/run_command.h"

extern char** environ;

namespace korivane::testing {

// A program started for a test and stopped when the test ends.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> const& arguments)
    {
        std::vector<char*> argv;
        for (auto const& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The test's own connection, for windows the test makes itself.
class TestDisplay {
public:
    TestDisplay() : m_display(XOpenDisplay(nullptr)) {}
    Display* get() const { return m_display.get(); }
    Window root() const { return DefaultRootWindow(m_display.get()); }

    // Waits until `condition` holds, re-checking it whenever something happens on the desktop (and
    // at least every 10 ms, for changes that send no event such as a compositor's repaint). Gives up
    // after ten seconds.
    bool wait_until(std::function<bool()> const& condition)
    {
        XSelectInput(get(), root(), SubstructureNotifyMask | PropertyChangeMask);
        XSync(get(), False);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd fd { ConnectionNumber(get()), POLLIN, 0 };
            poll(&fd, 1, 10);
            while (XPending(get()) > 0) {
                XEvent event;
                XNextEvent(get(), &event);
            }
        }
        return true;
    }

    // A plain window of one colour: override-redirect ones are placed exactly and never managed,
    // managed ones get a frame from the window manager. The window names this process as its owner.
    Window create_window(int x, int y, unsigned width, unsigned height, unsigned long colour,
                         bool override_redirect, char const* title, char const* class_name = "KorivaneTest")
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = override_redirect ? True : False;
        attributes.background_pixel = colour;
        auto const window = XCreateWindow(get(), root(), x, y, width, height, 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XStoreName(get(), window, title);
        XClassHint hint { const_cast<char*>("korivane-test"), const_cast<char*>(class_name) };
        XSetClassHint(get(), window, &hint);
        unsigned long const pid = static_cast<unsigned long>(getpid());
        XChangeProperty(get(), window, XInternAtom(get(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char const*>(&pid), 1);
        if (!override_redirect) {
            // Ask for the requested place, so the window manager does not choose one.
            XSizeHints hints {};
            hints.flags = USPosition | USSize;
            hints.x = x;
            hints.y = y;
            hints.width = static_cast<int>(width);
            hints.height = static_cast<int>(height);
            XSetWMNormalHints(get(), window, &hints);
        }
        XMapRaised(get(), window);
        XSync(get(), False);
        return window;
    }

    void destroy_window(Window window)
    {
        XDestroyWindow(get(), window);
        XSync(get(), False);
    }

private:
    std::unique_ptr<Display, DisplayCloser> m_display;
};

// The numbers in a line of a program's output that follows `label`, such as xprop's
// "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1" or xwininfo's "  Width: 484".
inline std::vector<long> numbers_after(std::string const& output, std::string const& label)
{
    std::vector<long> numbers;
    auto const at = output.find(label);
    if (at == std::string::npos)
        return numbers;
    auto const end = output.find('\n', at);
    std::string line = output.substr(at + label.size(),
                                     end == std::string::npos ? std::string::npos : end - at - label.size());
    for (auto& c : line)
        if (c == ',' || c == ':' || c == '=')
            c = ' ';
    std::istringstream in(line);
    long value = 0;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

// An xterm of one colour in another process (its text and cursor the same colour), found by its unique title
// once it is on the screen.
class ColouredXterm {
public:
    ColouredXterm(std::string const& title, std::string const& geometry, std::string const& colour)
        : m_process({ "xterm", "-T", title, "-geometry", geometry, "-bg", colour, "-fg", colour, "-cr",
                      colour, "-fn", "fixed", "-b", "0", "+sb", "-e", "sleep", "600" })
    {
        auto const found =
            run_command({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$" });
        m_window = std::strtoull(found.output.c_str(), nullptr, 10);
        auto const info = run_command({ "xwininfo", "-id", std::to_string(m_window) }).output;
        m_inside = { static_cast<std::int32_t>(numbers_after(info, "Absolute upper-left X:").at(0)),
                     static_cast<std::int32_t>(numbers_after(info, "Absolute upper-left Y:").at(0)),
                     static_cast<std::uint32_t>(numbers_after(info, "Width:").at(0)),
                     static_cast<std::uint32_t>(numbers_after(info, "Height:").at(0)) };
    }

    std::uint64_t window() const { return m_window; }
    Rect inside() const { return m_inside; }

    void set_opacity(std::uint32_t opacity) const
    {
        run_command({ "xprop", "-id", std::to_string(m_window), "-f", "_NET_WM_WINDOW_OPACITY", "32c", "-set",
                      "_NET_WM_WINDOW_OPACITY", std::to_string(opacity) });
    }

private:
    ChildProcess m_process;
    std::uint64_t m_window = 0;
    Rect m_inside;
};

} // namespace korivane::testing
