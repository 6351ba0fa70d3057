#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.h"
#include "shell/app_config.h"
#include "shell/gobject_ptr.h"
#include "shell/placed_view.h"

namespace korivane {

// What a window reports to the shell that owns it (main thread).
class WindowOwner {
public:
    virtual ~WindowOwner() = default;
    // A page posted a message through the bridge; the reply handle is borrowed for the call. A message
    // from the window's own page carries `bridge_key`; one from a frame inside it cannot.
    virtual void page_message(std::string const& label, WebKitWebView* view, std::string_view bridge_key,
                              JSCValue* message, WebKitScriptMessageReply* reply) = 0;
    // A new document started loading (or the web process died): the old page's registrations are gone.
    virtual void page_reset(std::string const& label) = 0;
    virtual void page_loaded(std::string const& label) = 0;
    // The web process behind the window's page ended without the window asking for it; `why` says how.
    virtual void page_process_ended(std::string const& label, std::string_view why) = 0;
    // The page's load failed; `why` says how. True when the owner has started another load, so the
    // web view's own error page is not wanted.
    virtual bool page_load_failed(std::string const& label, std::string_view why) = 0;
    virtual void window_event(std::string const& label, WindowEvent event) = 0;
};

// One top-level window of the shell with its web view, built from its configuration. Created hidden.
class ShellWindow {
public:
    // `related` shares its web process with the new view (one web process for all windows).
    ShellWindow(WindowConfig config, WebKitWebContext* context, WebKitWebView* related, WindowOwner& owner,
                bool developer_tools);
    ~ShellWindow();
    ShellWindow(ShellWindow const&) = delete;
    ShellWindow& operator=(ShellWindow const&) = delete;

    std::string const& label() const { return m_config.label; }
    WindowConfig const& config() const { return m_config; }
    // Whether the user may resize the window. A window the page fixes stays resizable to GTK and is
    // held at its size by equal minimum and maximum hints: GTK sizes a window it may not resize by its
    // content's natural size, which for a web view is the page's document, so the panel's 56-px icon
    // came out as tall as whatever the page had laid out in it. The configured minimum size binds
    // the user's resizing only: a fixed window may be set smaller, as the panel's icon is.
    bool resizable() const { return m_resizable; }
    void set_resizable(bool resizable);
    // Resizes the window (logical pixels); a fixed window keeps the new size as its only one.
    void resize(int width, int height);
    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }
    WebKitWebView* web_view() const { return m_view; }
    // The view's placement inside the window, for a window configured with a placed view.
    PlacedView* placed_view() const { return m_placed.get(); }
    bool destroyed() const { return m_window == nullptr; }

    void load_page();
    // Loads the page afresh in a new web process: for a page whose process hangs.
    void restart_page();
    void show();
    void close();

    // Hands an event to the page's listeners.
    void dispatch_event(std::string const& event, std::string const& payload_json);
    // Calls a function the page registered with transformCallback.
    void run_callback(std::uint32_t callback_id, std::string const& payload_json);

    // Physical pixels per logical pixel.
    int scale_factor() const;

    // Kept above every window by the shell itself (the window manager does not stack it).
    bool keeps_above() const { return m_keep_above; }
    void set_keeps_above(bool keep) { m_keep_above = keep; }

    // The window should be visible but waits for a compositor (it is transparent and unmanaged).
    bool waiting_for_compositor() const { return m_waiting_for_compositor; }
    void set_waiting_for_compositor(bool waiting) { m_waiting_for_compositor = waiting; }

private:
    void build_window();
    void build_view(WebKitWebContext* context, WebKitWebView* related, bool developer_tools);
    void call_page(char const* function_body, GVariant* arguments);
    void apply_size_limits();

    static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, char const* uri, GError* error,
                                   gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);

    WindowConfig m_config;
    WindowOwner& m_owner;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GObjectRef<WebKitUserContentManager> m_content;
    std::vector<std::unique_ptr<ScopedSignal>> m_signals;
    std::unique_ptr<PlacedView> m_placed;
    GdkRectangle m_last_geometry { 0, 0, 0, 0 };
    bool m_keep_above = false;
    bool m_resizable = true;
    // The size a window the page made fixed is held at, once it has one.
    std::optional<LogicalSize> m_fixed_size;
    bool m_waiting_for_compositor = false;
    // Set while this window itself ends its web process, whose end is then no news.
    bool m_restarting = false;
    // When the current load began, for the start-up log.
    std::chrono::steady_clock::time_point m_load_began;
    // Known to the bridge script of the top frame only; random, so a frame cannot guess it.
    std::string m_bridge_key;
};

} // namespace korivane
