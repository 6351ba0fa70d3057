#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/geometry.h"

namespace korivane {

// A top-level window, as the display server numbers it.
using WindowId = std::uint64_t;

// What a window says it is; the window manager treats each kind differently.
enum class WindowType {
    normal,
    dialog,
    utility,
    toolbar,
    menu,
    splash,
    desktop,
    dock,
    dropdown_menu,
    popup_menu,
    tooltip,
    notification,
    combo,
    dnd,
};

// Everything the desktop logic reads about one window, read in one go.
struct WindowFacts {
    WindowId id = 0;
    // The owning process; 0 when it cannot be told.
    std::uint32_t process_id = 0;
    // The title as the window names itself (UTF-8).
    std::string title;
    // The class and instance parts of the window's class hint ("XTerm", "xterm").
    std::string class_name;
    std::string instance_name;
    WindowType type = WindowType::normal;
    // Managed by the window manager and not withdrawn: shown, minimised or on another workspace.
    bool visible = false;
    bool minimized = false;
    // Shown but kept off the screen by the window manager, as a window on another workspace is.
    bool cloaked = false;
    // Takes no pointer input: clicks fall through it.
    bool click_through = false;
    // The compositor's opacity (_NET_WM_WINDOW_OPACITY), 0 for clear to 0xFFFFFFFF for opaque; none
    // when the window asks for none, which leaves it opaque.
    std::optional<std::uint32_t> opacity;
    // The window it belongs to (a dialog's main window), when it names one.
    std::optional<WindowId> owner;
    // The whole window with its decorations, invisible margins included; none when unknown.
    std::optional<Rect> window_rect;
    // The part of the window that is drawn: the frame without invisible margins such as shadows.
    std::optional<Rect> frame_rect;
    // The narrowest that frame may be: the least width the window asks of the window manager, with
    // the frame's own decorations; none when the window asks for none.
    std::optional<std::uint32_t> least_frame_width;
    // Maximised in either direction.
    bool maximized = false;
};

// The desktop's top-level windows and their processes. Blocking (display-server round trips and
// /proc reads); safe from any thread, each thread talking to the server over its own connection.
class Windows {
public:
    virtual ~Windows() = default;

    // The managed top-level windows, topmost first.
    virtual std::vector<WindowId> top_level_windows() = 0;

    // None when the id no longer names a window.
    virtual std::optional<WindowFacts> facts(WindowId window) = 0;

    // The window that has the focus, if any.
    virtual std::optional<WindowId> foreground_window() = 0;

    // Asks the window manager to bring a minimised window back and waits a bounded time for it;
    // true when the window is no longer minimised afterwards.
    virtual bool restore(WindowId window) = 0;

    // Asks the window manager to bring a window to the front and give it the focus; does not wait for
    // it to happen.
    virtual void activate(WindowId window) = 0;

    // Docking. Takes a window out of its maximised state; true when it is no longer maximised.
    virtual bool unmaximize(WindowId window) = 0;
    // Moves and sizes a window so that its whole window rectangle (frame and invisible margins
    // included) becomes `window_rect`, without raising or activating it; waits a bounded time for the
    // window manager to carry it out. False when the window is gone or the move was refused.
    virtual bool move_window(WindowId window, Rect window_rect) = 0;

    // The full path of a process's executable; empty when it cannot be read.
    virtual std::string process_exe_path(std::uint32_t process_id) = 0;

    virtual std::uint32_t own_process_id() = 0;

    // The process of the first child window that belongs to another process than the window's own,
    // for hosts that show other processes' windows inside theirs; none when there is no such child.
    virtual std::optional<std::uint32_t> foreign_child_process_id(WindowId window) = 0;

    // The name the desktop's application menu gives the window's application; none when it has none.
    virtual std::optional<std::string> application_name(WindowFacts const& window,
                                                        std::string const& exe_path) = 0;
};

} // namespace korivane
