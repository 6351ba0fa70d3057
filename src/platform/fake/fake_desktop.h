#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/rgba_frame.h"
#include "platform/displays.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_overlay_control.h"
#include "platform/fake/fake_screen_grabber.h"
#include "platform/fake/fake_windows.h"
#include "platform/windows.h"

namespace korivane {

struct FakeWindow {
    WindowFacts facts;
    std::optional<std::uint32_t> foreign_child_process_id;
    // The window stays minimised when asked to come back.
    bool refuses_restore = false;
    // Docking: moves are refused; the first move lands this many pixels to the right of where it
    // was asked to (a window manager that adjusts a placement once).
    bool refuses_move = false;
    int first_move_shift = 0;
};

struct FakeOverlay {
    WindowId id = 0;
    std::string class_name;
    // Where the overlay draws and with what colour, so that captures see it while it is shown.
    Rect rect;
    Rgba colour;
    bool shown = true;
    bool refuses_hide = false;
    bool hidden_from_capture = false;
};

// A desktop in memory: monitors, windows in Z order, the screen's pixels and the overlay. Tests fill
// in the plain data and hand the port members to the code under test; the ports read and change it.
class FakeDesktop {
public:
    FakeDesktop() = default;
    FakeDesktop(FakeDesktop const&) = delete;
    FakeDesktop& operator=(FakeDesktop const&) = delete;

    std::vector<MonitorRecord> monitors;
    std::optional<Rect> work_area;
    // The screen that holds the monitors; none leaves it unsaid.
    std::optional<Rect> root_rect;

    // Topmost first.
    std::vector<FakeWindow> windows;
    std::optional<WindowId> foreground;
    std::uint32_t own_process_id = 4242;
    std::map<std::uint32_t, std::string> exe_paths;
    std::map<std::string, std::string> application_names;

    // The screen's pixels cover screen_rect; grabs outside it fail.
    Rect screen_rect;
    RgbaFrame screen;
    // Grabs that touch one of these areas fail with its message.
    std::vector<std::pair<Rect, std::string>> failing_areas;

    std::optional<FakeOverlay> overlay;

    // What the ports were asked to do.
    std::vector<Rect> grabs;
    int raises = 0;
    // Windows asked to come to the front, in order.
    std::vector<WindowId> activations;
    // Window rectangles asked for by move_window, in order.
    std::vector<std::pair<WindowId, Rect>> moves;

    // Appends a window below the others and returns it.
    FakeWindow& add_window(WindowFacts facts);
    FakeWindow* find_window(WindowId id);

    // Makes the screen cover `rect`, filled with one colour.
    void set_screen(Rect rect, Rgba fill);
    // Paints a rectangle of the screen (clipped to it).
    void paint(Rect rect, Rgba colour);

    FakeDisplays displays { *this };
    FakeWindows windows_port { *this };
    FakeScreenGrabber grabber { *this };
    FakeOverlayControl overlay_control { *this };
};

} // namespace korivane
