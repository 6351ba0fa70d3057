/*
 * Answers the window and web view operations a page asks for, by name, against one GTK window.
 * call_window_operation reads the arguments with the small parsers, acts through GTK, the Shell or
 * the ShellWindow, and answers the responder before it returns. GTK works in logical pixels while
 * the replies give physical ones, so geometry is multiplied by the integer scale factor on the way
 * out and divided on the way in. The two public JSON functions give the same position and size as
 * ready-made text.
 */
#include "shell/window_ops.h"

#include <cmath>
#include <optional>

#include <gtk/gtk.h>

#include "shell/gobject_ptr.h"
#include "shell/shell.h"
#include "shell/shell_window.h"

namespace korivane {
namespace {

nlohmann::json point_json(int x, int y)
{
    return { { "x", x }, { "y", y } };
}
nlohmann::json size_json(int width, int height)
{
    return { { "width", width }, { "height", height } };
}

// Gives JSON null for no monitor, so callers can pass a failed lookup straight in. Positions and
// sizes are physical: a monitor of 1920 by 1080 logical pixels at scale 2 is reported as 3840 by
// 2160.
nlohmann::json monitor_json(GdkMonitor* monitor)
{
    if (!monitor)
        return nullptr;
    GdkRectangle geometry {};
    GdkRectangle work {};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int const s = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    return {
        { "name", model ? nlohmann::json(model) : nlohmann::json(nullptr) },
        { "position", point_json(geometry.x * s, geometry.y * s) },
        { "size", size_json(geometry.width * s, geometry.height * s) },
        { "workArea",
          { { "position", point_json(work.x * s, work.y * s) },
            { "size", size_json(work.width * s, work.height * s) } } },
        { "scaleFactor", s },
    };
}

// Empty when args isn't an object, the key is missing or the value isn't a JSON number, so the
// string "5" doesn't count. Integers are accepted and widened to double.
std::optional<double> number_arg(nlohmann::json const& args, char const* key)
{
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// Accepts only JSON true and false; a 1 or "true" gives an empty result, which callers turn into a
// rejection.
std::optional<bool> flag_arg(nlohmann::json const& args, char const* key)
{
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

// A size or position given by the page, in GTK's logical pixels.
int to_logical(double value, nlohmann::json const& args, int scale)
{
    // Only the unit "physical" divides by the scale; a missing or different unit leaves the value
    // logical. Halves round away from zero: 301 physical at scale 2 is 150.5 and becomes 151.
    auto unit = args.is_object() ? args.find("unit") : args.end();
    bool const physical = args.is_object() && unit != args.end() && *unit == "physical";
    return static_cast<int>(std::lround(physical ? value / scale : value));
}

// A window that isn't realised has no GdkWindow yet and reports no state flags, so the state
// queries answer false for it.
GdkWindowState window_state(ShellWindow& window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// Includes the window manager's frame, in logical pixels. All zeros until the window is realised.
GdkRectangle outer_rectangle(ShellWindow& window)
{
    GdkRectangle frame {};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window())))
        gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

// A display need not name a primary monitor, so the first one stands in. Null only when there is
// no monitor to give.
GdkMonitor* primary_monitor(GdkDisplay* display)
{
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Where the pointer is on the screen, while its left button is held down: one query of the X
// server for both, not the last event seen.
std::optional<GdkPoint> left_button_held_at(GdkDisplay* display)
{
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    GdkPoint at {};
    GdkModifierType state {};
    // Asking relative to the root window yields screen coordinates, which is what
    // gtk_window_begin_move_drag expects.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &at.x, &at.y, &state);
    if ((state & GDK_BUTTON1_MASK) == 0)
        return std::nullopt;
    return at;
}

std::string current_theme()
{
    gboolean prefer_dark = FALSE;
    GCharPtr theme_name;
    char* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &name, nullptr);
    // g_object_get hands back a copy that the caller must free. The pointer in name stays readable
    // below because theme_name lives until the return.
    theme_name.reset(name);
    // Either sign is enough: "Adwaita-dark" is dark without the preference, and the preference
    // makes "Adwaita" dark. The suffix test is case-sensitive.
    bool const dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
    return dark ? "dark" : "light";
}

} // namespace

// The frame's top left corner in physical pixels, as serialised JSON. A frame at 100, 50 with
// scale 2 gives 200, 100.
std::string window_position_json(ShellWindow& window)
{
    auto frame = outer_rectangle(window);
    int const s = window.scale_factor();
    return point_json(frame.x * s, frame.y * s).dump();
}

std::string window_size_json(ShellWindow& window)
{
    int width = 0, height = 0;
    // This size leaves out the window manager's frame, unlike the extents that outer_size reports.
    gtk_window_get_size(window.gtk_window(), &width, &height);
    int const s = window.scale_factor();
    return size_json(width * s, height * s).dump();
}

// Every path through here resolves or rejects exactly once, so a new branch must do the same, and
// one that rejects early must return before it reaches done(). The responder is only borrowed.
void call_window_operation(Shell& shell, ShellWindow& window, std::string_view group,
                           std::string_view operation, nlohmann::json const& args, Responder& responder)
{
    GtkWindow* gtk = window.gtk_window();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
    int const s = window.scale_factor();
    auto ok = [&](nlohmann::json const& value) { responder.resolve(JsonReply::of(value)); };
    auto done = [&] { responder.resolve(JsonReply::null()); };

    // Only this group is told apart; a request with any other group is matched against the window
    // operations below.
    if (group == "webview") {
        if (operation == "get_all_webviews") {
            nlohmann::json labels = nlohmann::json::array();
            // Walks the configured windows and keeps those that exist now, so the labels come in
            // configuration order.
            for (auto const& config : shell.config().windows)
                if (shell.has_window(config.label))
                    labels.push_back(config.label);
            ok(labels);
        } else if (operation == "webview_position") {
            ok(point_json(0, 0));
        } else if (operation == "webview_size") {
            responder.resolve(JsonReply::raw(window_size_json(window)));
        } else if (operation == "internal_toggle_devtools") {
            WebKitSettings* settings = webkit_web_view_get_settings(window.web_view());
            // The inspector depends on this setting, so the page gets a reason instead of a
            // success with nothing shown.
            if (!webkit_settings_get_enable_developer_extras(settings)) {
                responder.reject("developer tools are off in this build");
                return;
            }
            webkit_web_inspector_show(webkit_web_view_get_inspector(window.web_view()));
            done();
        } else {
            responder.reject(fmt::format("plugin:webview|{} is not available in this shell", operation));
        }
        return;
    }

    if (operation == "show") {
        if (auto shown = shell.show_window(window.label()); shown)
            done();
        else
            responder.reject(shown.error().render());
    } else if (operation == "close") {
        // Nothing after this call touches the window; the answer needs the responder alone.
        window.close();
        done();
    } else if (operation == "set_size") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        // The optionals are tested before they are dereferenced. Zero is refused along with
        // negative sizes.
        if (!width || !height || *width <= 0 || *height <= 0) {
            responder.reject("set_size needs a positive width and height");
            return;
        }
        auto const w = to_logical(*width, args, s);
        auto const h = to_logical(*height, args, s);
        window.resize(w, h);
        done();
    } else if (operation == "set_position") {
        // Negative coordinates are let through, since only a missing or non-numeric value is
        // refused.
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y) {
            responder.reject("set_position needs x and y");
            return;
        }
        gtk_window_move(gtk, to_logical(*x, args, s), to_logical(*y, args, s));
        done();
    } else if (operation == "outer_size") {
        auto frame = outer_rectangle(window);
        ok(size_json(frame.width * s, frame.height * s));
    } else if (operation == "inner_size") {
        responder.resolve(JsonReply::raw(window_size_json(window)));
    } else if (operation == "outer_position") {
        responder.resolve(JsonReply::raw(window_position_json(window)));
    } else if (operation == "inner_position") {
        // The origin of the GdkWindow itself, without the window manager's frame that
        // outer_position counts in. It stays 0, 0 until the window is realised.
        int x = 0, y = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk)))
            gdk_window_get_origin(gdk, &x, &y);
        ok(point_json(x * s, y * s));
    } else if (operation == "scale_factor") {
        ok(s);
    } else if (operation == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
        // A window that isn't realised is on no monitor yet, so the primary one is reported.
        ok(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : primary_monitor(display)));
    } else if (operation == "primary_monitor") {
        ok(monitor_json(primary_monitor(display)));
    } else if (operation == "available_monitors") {
        nlohmann::json monitors = nlohmann::json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        ok(monitors);
    } else if (operation == "monitor_from_point") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y) {
            responder.reject("monitor_from_point needs x and y");
            return;
        }
        // The point is taken as physical whatever "unit" says, and the cast drops the fraction: x
        // 3839 at scale 2 is 1919.5 and looks up 1919, still inside a monitor 1920 wide.
        ok(monitor_json(
            gdk_display_get_monitor_at_point(display, static_cast<int>(*x / s), static_cast<int>(*y / s))));
    } else if (operation == "cursor_position") {
        int x = 0, y = 0;
        if (GdkSeat* seat = gdk_display_get_default_seat(display))
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        ok(point_json(x * s, y * s));
    } else if (operation == "set_always_on_top") {
        auto value = flag_arg(args, "value");
        if (!value) {
            responder.reject("set_always_on_top needs a true or false value");
            return;
        }
        // A request to the window manager; the success answered next doesn't show that it was
        // granted.
        gtk_window_set_keep_above(gtk, *value);
        done();
    } else if (operation == "is_always_on_top") {
        // True if either the window's own record or the state reported through GDK says so, as the
        // two can differ.
        ok(window.keeps_above() || (window_state(window) & GDK_WINDOW_STATE_ABOVE) != 0);
    } else if (operation == "set_resizable") {
        auto value = flag_arg(args, "value");
        if (!value) {
            responder.reject("set_resizable needs a true or false value");
            return;
        }
        window.set_resizable(*value);
        done();
    } else if (operation == "is_resizable") {
        ok(window.resizable());
    } else if (operation == "start_dragging") {
        // A move begun once the button is up has no release to end it: the window would follow the
        // pointer with no button held and the window manager's grab would take the keys typed.
        // The page asks while the button is held, but the release may have come since.
        if (auto pointer = left_button_held_at(display))
            gtk_window_begin_move_drag(gtk, 1, pointer->x, pointer->y, gtk_get_current_event_time());
        // Answers success even when the button was already up and no move began.
        done();
    } else if (operation == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(gtk))
            gtk_window_unmaximize(gtk);
        else
            gtk_window_maximize(gtk);
        done();
    } else if (operation == "is_visible") {
        // GTK returns gboolean, which is an int; without the cast the page would get 1 or 0
        // instead of true or false. The same goes for the casts below.
        ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk))));
    } else if (operation == "is_focused") {
        ok(static_cast<bool>(gtk_window_is_active(gtk)));
    } else if (operation == "is_maximized") {
        ok(static_cast<bool>(gtk_window_is_maximized(gtk)));
    } else if (operation == "is_minimized") {
        ok((window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (operation == "is_fullscreen") {
        ok((window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (operation == "is_decorated") {
        ok(static_cast<bool>(gtk_window_get_decorated(gtk)));
    } else if (operation == "is_closable") {
        ok(static_cast<bool>(gtk_window_get_deletable(gtk)));
    } else if (operation == "is_maximizable") {
        // Read from the window's configuration, like is_minimizable, not from its live state.
        ok(window.config().maximizable);
    } else if (operation == "is_minimizable") {
        ok(window.config().minimizable);
    } else if (operation == "is_enabled") {
        ok(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(gtk))));
    } else if (operation == "title") {
        // GTK gives null for a window without a title, and a std::string must not be built from
        // null.
        char const* title = gtk_window_get_title(gtk);
        ok(std::string(title ? title : ""));
    } else if (operation == "theme") {
        ok(current_theme());
    } else if (operation == "get_all_windows") {
        nlohmann::json labels = nlohmann::json::array();
        for (auto const& config : shell.config().windows)
            if (shell.has_window(config.label))
                labels.push_back(config.label);
        ok(labels);
    } else {
        // An unknown operation is rejected by name, so the page gets an answer instead of waiting
        // for one.
        responder.reject(fmt::format("plugin:window|{} is not available in this shell", operation));
    }
}

} // namespace korivane
