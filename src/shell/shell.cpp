/*
 * Builds the program's web windows in one WebKit context, serves their pages from a custom URI
 * scheme, answers what the pages ask and loads a page again when it hangs or crashes.
 * Shell::create builds everything, then run turns the main loop until exit is called. A message
 * enters at page_message, passes the address and key checks, and goes to a built-in operation, a
 * plugin or the dispatcher; PendingReply carries the answer back. Work posted to the main loop
 * goes through guarded, which drops it once the shell is gone. Timers and failure reports consult
 * the per-label entries of m_load_watches before a reload.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "app/process_start.h"
#include "app/window_startup.h"
#include "shell/clipboard.h"
#include "shell/desktop_tracking.h"
#include "shell/main_thread.h"
#include "shell/overlay_window.h"
#include "shell/page_message.h"
#include "shell/panel_chrome.h"
#include "shell/shell_plugins.h"
#include "shell/window_icon.h"
#include "shell/window_ops.h"
#include "util/log.h"
#include "util/process_end.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell" };

// The reply handle of one page message, answered once on the main thread. It may be released on any
// thread; WebKit's objects are always let go on the main thread.
//
// The answer goes to the page as the text of an error reply, which WebKit passes on as it is; the
// page's bridge reads it from there. An answer given as a value would have to be a JavaScript value
// of the context WebKit keeps for script messages at the moment of the answer, which the program
// cannot reach: WebKit lets go of that context after 10 s without a message and makes a new one at
// the next use, while a model request may take minutes. A value made in the context of the page's
// message then went into the new context as strings its atom table kept after the old context had
// freed them, and WebKit's release of the new context ended the program (StringImpl::hashSlowCase
// under VM::~VM).
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    // Takes a reference of its own, because the answer may come long after the signal handler that
    // received the reply has returned.
    explicit PendingReply(WebKitScriptMessageReply* reply) : m_reply(webkit_script_message_reply_ref(reply))
    {}
    // A copy would release the same reference a second time.
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply()
    {
        // The pointer is copied out of the object: when the release is posted, the object no
        // longer exists by the time it runs. For the same reason shared_from_this cannot be used
        // here.
        auto* reply = m_reply;
        auto release = [reply] { webkit_script_message_reply_unref(reply); };
        if (main_thread::is_current())
            release();
        else
            main_thread::post(release);
    }

    void send(CommandAnswer answer)
    {
        if (!main_thread::is_current()) {
            // The shared pointer in the posted work keeps this object alive until the main thread
            // has sent the answer, even if the caller drops its own handle at once.
            main_thread::post([self = shared_from_this(), answer = std::move(answer)]() mutable {
                self->send(std::move(answer));
            });
            return;
        }
        // The page has to be able to parse what it gets, so text that is not JSON is replaced by a
        // failed answer. dump turns the message into a quoted JSON string, which makes the
        // replacement valid JSON itself.
        if (!nlohmann::json::accept(answer.json))
            answer = { false, nlohmann::json("the command's answer is not valid JSON").dump() };
        webkit_script_message_reply_return_error_message(m_reply, reply_envelope(answer).c_str());
    }

private:
    WebKitScriptMessageReply* m_reply;
};

} // namespace

// m_lifetime is the shell's sign of life: posted work and the URI scheme handler hold weak
// pointers to it and reach the shell only while it can still be locked.
Shell::Shell(AppConfig config, ShellParts parts)
    : m_config(std::move(config)), m_parts(std::move(parts)), m_lifetime(std::make_shared<Shell*>(this))
{}

Shell::~Shell()
{
    // The survivor is a global pointer; it is cleared only when it still names this shell, so that
    // another shell's registration stays in place.
    if (launch_failure_survivor() == this)
        set_launch_failure_survivor(nullptr);
    stop_desktop_tracking(*this);
    // From here on, work that is still queued finds its weak pointer expired and does nothing. It
    // goes before the windows and plugins, which that work would use.
    m_lifetime.reset();
    m_composited_signal.reset();
    m_stacking.reset();
    // Requests left unanswered on purpose were never finished; each is ended with an error before
    // its reference and the windows are let go.
    for (auto const& request : m_stalled_requests) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the shell is gone"));
        webkit_uri_scheme_request_finish_error(request.get(), error.get());
    }
    m_stalled_requests.clear();
    m_windows.clear();
    m_parts.plugins.clear();
    // The exchange leaves null behind, so an exit that looks at m_loop afterwards finds no loop to
    // quit.
    if (auto* loop = m_loop.exchange(nullptr))
        g_main_loop_unref(loop);
}

Result<std::unique_ptr<Shell>> Shell::create(AppConfig config, ShellParts parts)
{
    // GTK must have been initialised with a display before this, since everything built below
    // needs one.
    if (!gdk_display_get_default())
        return fail("there is no display to open windows on");
    // Comes before build, because later code asks main_thread whether it is on this thread and
    // posts to it.
    main_thread::mark_current();
    std::unique_ptr<Shell> shell(new Shell(std::move(config), std::move(parts)));
    // When build fails, the unique pointer destroys the partly built shell, so the destructor has
    // to cope with members that were never set.
    TRY(shell->build());
    return shell;
}

namespace {

void set_default_window_icon()
{
    auto icon = default_window_icon_png();
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    if (!gdk_pixbuf_loader_write(loader.get(), icon.data(), icon.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        // A missing icon is only logged: the windows work without it, and build goes on.
        LOG.warn("[shell] the built-in window icon could not be read");
        return;
    }
    // The pixbuf belongs to the loader. GTK takes its own reference to it, so the loader may be
    // released when this returns.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        gtk_window_set_default_icon(pixbuf);
}

// The web process hosts two small pages, and keeps caches and heap memory it has freed but not handed
// back. With the gentle release threshold at 60 MB, which it always passes, it is asked every 10 s to
// release what it can spare, which also trims its freed heap: with a pointer shown that took its PSS
// from about 253 to 218 MiB, at no measurable cost in CPU (with that threshold at 150 or 200 MB the
// PSS stayed as it was). Past 270 MB it releases harder. It is never killed for its size.
GObjectRef<WebKitWebContext> new_web_context(WebKitWebsiteDataManager* data_manager)
{
    // The thresholds below are fractions of this limit: 0.2 of 300 MB gives the gentle release at
    // 60 MB, and 0.9 gives the strict one at 270 MB. Changing the limit moves both.
    constexpr unsigned MEMORY_LIMIT_MB = 300;
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> const
        pressure(webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), MEMORY_LIMIT_MB);
    // The strict threshold goes first: the conservative one must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.9);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.2);
    // A kill threshold of 0 turns killing off.
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), 10);
    // The memory pressure settings can only be given while the context is being constructed, hence
    // g_object_new with properties. The context keeps its own copy, so the settings may be freed
    // on return.
    return GObjectRef<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                        "memory-pressure-settings", pressure.get(), nullptr)));
}

} // namespace

// The order matters: the scheme is registered before any page of it is loaded, and all windows are
// known to m_events before the first load starts.
Result<void> Shell::build()
{
    set_default_window_icon();
    // Set before the first web view exists, since any web process started from then on may fail to
    // launch.
    set_launch_failure_survivor(this);
    GObjectRef<WebKitWebsiteDataManager> data_manager;
    if (m_parts.webview_data_dir) {
        auto const& dir = *m_parts.webview_data_dir;
        // An error here is not reported; WebKit is given the directory either way.
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        data_manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", dir.c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr));
    } else {
        // Without a directory of its own, the shell uses WebKit's default places for website data.
        data_manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
    }
    m_context = new_web_context(data_manager.get());
    // Two small pages: no need for the memory a browser spends on caches.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::string const scheme(PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(
        m_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            // The context may ask for a file after the shell has gone, so the handler goes through
            // the weak pointer. A request has to be finished in either case, or the page would
            // wait for it.
            if (auto shell = static_cast<std::weak_ptr<Shell*>*>(data)->lock()) {
                (*shell)->serve_page_file(request);
                return;
            }
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the shell is gone"));
            webkit_uri_scheme_request_finish_error(request, error.get());
        },
        new std::weak_ptr<Shell*>(m_lifetime),
        [](gpointer data) { delete static_cast<std::weak_ptr<Shell*>*>(data); });
    // Secure and CORS-enabled, so that module scripts and fetch work on the shell's own pages.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // The first window is made with null here, and each later window is given the first one's web
    // view.
    WebKitWebView* first = nullptr;
    for (auto const& config : m_config.windows) {
        auto window =
            std::make_unique<ShellWindow>(config, m_context.get(), first, *this, m_parts.developer_tools);
        if (!first)
            first = window->web_view();
        m_events.add_window(config.label);
        m_windows.push_back(std::move(window));
    }
    // A second pass, so that a page which starts early already finds every other window in
    // m_windows and m_events.
    for (auto& window : m_windows)
        watch_load(*window, false);

    // show_window uses this without a check, so no window that keeps above may be shown before it
    // exists.
    m_stacking = std::make_unique<OverlayStacking>();
    GdkScreen* screen = gdk_screen_get_default();
    m_composited_signal = std::make_unique<ScopedSignal>(
        screen,
        g_signal_connect_swapped(screen, "composited-changed",
                                 G_CALLBACK(+[](Shell* shell) { shell->on_composited_changed(); }), this));

    // Plugins come last: when attach is called, the windows, the event lists and the stacking are
    // all there.
    for (auto& plugin : m_parts.plugins)
        plugin->attach(*this);
    return {};
}

// Runs the setup hook, then the main loop, and returns the code given to exit. When the hook
// itself asks for an exit, no loop is made at all.
int Shell::run()
{
    if (m_parts.setup)
        m_parts.setup(*this);
    if (m_exit_requested.load())
        return m_exit_code.load();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    m_loop.store(loop);
    // An exit asked for while the loop was being made must not be missed.
    if (!m_exit_requested.load())
        g_main_loop_run(loop);
    return m_exit_code.load();
}

// Finds a window by its label. A destroyed window stays in m_windows but is reported as null, just
// like an unknown label, so callers must test the result each time and not keep it across turns of
// the main loop.
ShellWindow* Shell::window(std::string_view label) const
{
    auto found =
        std::ranges::find_if(m_windows, [&](auto const& window) { return window->label() == label; });
    return found == m_windows.end() || (*found)->destroyed() ? nullptr : found->get();
}

WebKitWebView* Shell::web_view(std::string_view label) const
{
    auto* found = window(label);
    return found ? found->web_view() : nullptr;
}

// True from the page's load until the next page_reset for the label or the window's destruction.
bool Shell::is_page_loaded(std::string_view label) const
{
    return std::ranges::find(m_loaded_pages, label) != m_loaded_pages.end();
}

bool Shell::has_window(std::string_view label) const
{
    return window(label) != nullptr;
}

// Shows the window, or fails and keeps it hidden when it is unmanaged and transparent and no
// compositor runs. In that case the window is marked as waiting, and on_composited_changed calls
// this again once a compositor starts.
Result<void> Shell::show_window(std::string_view label)
{
    auto* target = window(label);
    if (!target)
        return fail("there is no window labelled {}", label);
    if (target->config().unmanaged && target->config().transparent &&
        !gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(target->gtk_window())))) {
        target->set_waiting_for_compositor(true);
        return fail(
            "no compositing manager is running, so the transparent {} window would cover the screen in "
            "black; it stays hidden until one starts",
            label);
    }
    // Cleared on success, so that a later compositor start does not show a window again that was
    // hidden in the meantime.
    target->set_waiting_for_compositor(false);
    target->show();
    if (target->keeps_above())
        m_stacking->keep_above(*target);
    // The panel's chrome is set up once, at its first successful show. The flag is raised before
    // the call, so a show made from inside it does not start the setup again.
    if (label == PANEL_LABEL && !m_panel_chrome_ready) {
        m_panel_chrome_ready = true;
        init_panel_chrome(*this);
    }
    return {};
}

// Configures the window first and calls the overlay hook only when that succeeded and the window
// has an X window id; without an id the hook is skipped and the result is still success.
Result<void> Shell::configure_overlay(std::string_view label)
{
    auto* target = window(label);
    if (!target)
        return fail("there is no window labelled {}", label);
    TRY(configure_overlay_window(*target));
    if (m_parts.overlay_window) {
        if (auto xid = x_window_of(*target))
            m_parts.overlay_window(*xid);
    }
    return {};
}

Result<void> Shell::open_url(std::string_view url)
{
    return open_url_in_scope(*this, url, m_config.url_scope);
}

Result<void> Shell::set_clipboard_text(std::string_view text)
{
    // The namespace is spelled out because this method hides the free function of the same name.
    return korivane::set_clipboard_text(text);
}

// The signal comes both when a compositor starts and when it stops; only the start matters here.
void Shell::on_composited_changed()
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        return;
    for (auto& window : m_windows) {
        if (window->destroyed() || !window->waiting_for_compositor())
            continue;
        // The result may be ignored: if the compositor has gone again already, show_window marks
        // the window as waiting once more, and the next start tries again.
        LOG.info("[shell] a compositing manager started; showing the {} window", window->label());
        (void)show_window(window->label());
    }
}

// Wraps work so that it runs only while the shell lives. The weak pointer is tested when the work
// runs, not when it is posted, and is not held during the work; this relies on the shell being
// destroyed on the main thread, where the work runs too.
std::function<void()> Shell::guarded(std::function<void()> work)
{
    std::weak_ptr<Shell*> life = m_lifetime;
    return [life, work = std::move(work)] {
        if (life.lock())
            work();
    };
}

void Shell::run_on_main(std::function<void()> work)
{
    main_thread::post(guarded(std::move(work)));
}

void Shell::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work)
{
    // A negative delay would become a huge unsigned number, so it is raised to 0 first: -5 ms runs
    // as soon as the loop gets to it.
    main_thread::post_after(static_cast<unsigned>(std::max<std::int64_t>(0, delay.count())),
                            guarded(std::move(work)));
}

// May be called before run has made its loop; then only the flag and the code are kept, and run
// finds them. The code is stored before the flag, so whoever sees the flag set reads the right
// code.
void Shell::exit(int code)
{
    m_exit_code.store(code);
    m_exit_requested.store(true);
    if (auto* loop = m_loop.load())
        g_main_loop_quit(loop);
}

// Events always travel through the main loop's queue, so that they arrive in the order they were
// sent, whichever threads sent them.
void Shell::emit_all(std::string_view event, std::string payload_json)
{
    // The name is copied into the work, since the caller's view may no longer be valid when the
    // main loop runs it.
    run_on_main([this, event = std::string(event), payload = std::move(payload_json)]() mutable {
        emit_on_main(std::nullopt, std::move(event), std::move(payload));
    });
}

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json)
{
    run_on_main([this, label = std::string(label), event = std::string(event),
                 payload = std::move(payload_json)]() mutable {
        emit_on_main(std::move(label), std::move(event), std::move(payload));
    });
}

// Shared end of emit_all, emit_to and the pages' own emits. No label means all windows. A bad name
// or payload is logged and dropped, since most senders have returned long before and cannot be
// told.
void Shell::emit_on_main(std::optional<std::string> label, std::string event, std::string payload_json)
{
    if (!is_valid_event_name(event)) {
        LOG.error("[shell] event \"{}\" not sent: event names are letters, digits, '-', '/', ':' and '_'",
                  event);
        return;
    }
    if (!nlohmann::json::accept(payload_json)) {
        LOG.error("[shell] event {} not sent: its payload is not valid JSON", event);
        return;
    }
    deliver(label ? m_events.emit_to(*label, event, payload_json) : m_events.emit_all(event, payload_json));
}

void Shell::deliver(std::vector<EventDelivery> const& deliveries)
{
    for (auto const& delivery : deliveries) {
        // Looked up for each delivery, since handling one event may destroy the window that the
        // next is meant for.
        if (auto* target = window(delivery.window_label))
            target->dispatch_event(delivery.event, delivery.payload_json);
    }
}

void Shell::run_callback(std::string_view label, std::uint32_t callback_id, std::string payload_json)
{
    if (auto* target = window(label))
        target->run_callback(callback_id, payload_json);
}

// Decides whether this request is one of the loads that are to fail or stall for a test, and
// counts it off if so. Only a window's own document counts, not the scripts and styles it fetches.
Shell::SpoiltLoad Shell::spoils_on_purpose(WebKitURISchemeRequest* request)
{
    if (m_parts.failing_page_loads.empty() && m_parts.stalled_page_loads.empty())
        return SpoiltLoad::no;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    auto requester =
        std::ranges::find_if(m_windows, [&](auto const& window) { return window->web_view() == view; });
    if (!uri || requester == m_windows.end() || page_uri((*requester)->config().page) != uri)
        return SpoiltLoad::no;
    // Uses up one load for the label. With one failing and one stalled load set for a window, its
    // first document request is refused, the second is left unanswered and the third is served.
    auto const take = [&](FailingPageLoads& loads) {
        auto left = loads.find((*requester)->label());
        if (left == loads.end() || left->second <= 0)
            return false;
        --left->second;
        return true;
    };
    auto const& label = (*requester)->label();
    if (take(m_parts.failing_page_loads)) {
        LOG.warn("[shell] refusing the {} page's document as {} asks", label, FAILING_PAGE_LOADS_VARIABLE);
        return SpoiltLoad::refused;
    }
    if (take(m_parts.stalled_page_loads)) {
        LOG.warn("[shell] leaving the {} page's document unanswered as {} asks", label,
                 STALLED_PAGE_LOADS_VARIABLE);
        return SpoiltLoad::stalled;
    }
    return SpoiltLoad::no;
}

// Every request ends in one of three ways: finished with a file, finished with an error, or kept
// in m_stalled_requests until the shell is destroyed.
void Shell::serve_page_file(WebKitURISchemeRequest* request)
{
    switch (spoils_on_purpose(request)) {
    case SpoiltLoad::refused: {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "refused on purpose"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    case SpoiltLoad::stalled:
        // The extra reference keeps the request open after this handler returns, so the page sees
        // a load that neither fails nor moves on.
        m_stalled_requests.push_back(GObjectRef<WebKitURISchemeRequest>::retain(request));
        return;
    case SpoiltLoad::no:
        break;
    }
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    char const* path = webkit_uri_scheme_request_get_path(request);
    // The address is checked before the assets are asked. An address without a path is served as
    // the root.
    Result<ServedWebFile> served = (uri && is_own_page_uri(uri))
                                       ? m_config.assets.serve(path ? path : "/")
                                       : fail("{} is not one of the shell's addresses", uri ? uri : "");
    if (!served) {
        LOG.warn("[shell] {}", served.error());
        GErrorPtr error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().render().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new copies the file's bytes and the stream holds its own reference to them, so both
    // the served file and this reference can go while WebKit is still reading.
    GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
    auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Entry point for all calls from pages. The checks run from the outside in: the page's address,
// that the message is text, that it parses, and that it carries the bridge's key. Only then is a
// command looked at.
void Shell::page_message(std::string const& label, WebKitWebView* view, std::string_view bridge_key,
                         JSCValue* message, WebKitScriptMessageReply* reply)
{
    // The responder's callback shares ownership of the reply, so the answer can be given later and
    // from another thread after this method has returned.
    auto pending = std::make_shared<PendingReply>(reply);
    Responder responder([pending](CommandAnswer answer) { pending->send(std::move(answer)); });

    char const* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_own_page_uri(uri)) {
        LOG.warn("[shell] invoke from {} in the {} window refused: not one of the shell's own pages",
                 uri ? uri : "?", label);
        responder.reject(
            fmt::format("invoke refused: {} is not one of Korivane's own pages", uri ? uri : "this page"));
        return;
    }
    if (!jsc_value_is_string(message)) {
        responder.reject("the page's message is not text");
        return;
    }
    GCharPtr text(jsc_value_to_string(message));
    auto request = parse_page_request(text.get());
    if (!request) {
        responder.reject(request.error().render());
        return;
    }
    // The window's address is ours, but every frame inside the page can post to the handler too;
    // only the top frame's bridge script knows the key.
    if (request->key != bridge_key) {
        LOG.warn("[shell] invoke from a frame inside the {} window refused: not one of the shell's own pages",
                 label);
        responder.reject("invoke refused: the message did not come from one of Korivane's own pages");
        return;
    }
    // The first genuine message shows that the page's script runs, which a finished load alone
    // does not. It comes after the key check, so a frame inside the page cannot count as the page
    // being alive. Once alive, page_reset and page_loaded set no more deadlines.
    if (auto watch = m_load_watches.find(label); watch != m_load_watches.end() && !watch->second.is_alive()) {
        watch->second.alive();
        LOG.info("[startup] {} page alive", label);
    }
    // This runs inside a WebKit signal handler, which no exception may cross. One that escapes an
    // operation drops its responder, so the page's call is rejected all the same.
    try {
        // The shell's own operations are told by their name and checked against the window's
        // grants in handle_operation; all other commands go to the dispatcher, which may be
        // absent.
        if (names_shell_operation(request->cmd)) {
            handle_operation(label, request->cmd, request->args, std::move(responder));
            return;
        }
        if (!m_parts.dispatcher || !m_parts.dispatcher->handles(request->cmd)) {
            responder.reject(CommandTable::not_found_text(request->cmd));
            return;
        }
        // The arguments are moved but the command name is copied, because the handlers below still
        // log it.
        m_parts.dispatcher->dispatch(Invocation { request->cmd, std::move(request->args), label },
                                     std::move(responder), *this);
    } catch (std::exception const& error) {
        LOG.error("[shell] {} from the {} window failed: {}", request->cmd, label, error.what());
    } catch (...) {
        LOG.error("[shell] {} from the {} window failed", request->cmd, label);
    }
}

void Shell::handle_operation(std::string const& label, std::string const& cmd, nlohmann::json const& args,
                             Responder responder)
{
    auto name = parse_operation_name(cmd);
    // The grant is checked on the full command name before the groups are told apart, so no group,
    // plugins included, is reached without it.
    if (!name || !m_config.is_granted(label, cmd)) {
        LOG.warn("[shell] {} refused for the {} window: not granted", cmd, label);
        responder.reject(
            fmt::format("{} not allowed: the {} window is not granted this operation", cmd, label));
        return;
    }
    if (name->group == "event") {
        handle_event_operation(label, name->operation, args, responder);
        return;
    }
    if (name->group == "app") {
        handle_app_operation(name->operation, responder);
        return;
    }
    if (name->group == "window" || name->group == "webview") {
        // The window may have been destroyed while its message was on the way.
        if (auto* target = window(label))
            call_window_operation(*this, *target, name->group, name->operation, args, responder);
        else
            responder.reject(fmt::format("the {} window is gone", label));
        return;
    }
    // The built-in groups were handled above, so a plugin named like one of them would not be
    // called. The responder is moved into the plugin, which may answer after this returns.
    for (auto& plugin : m_parts.plugins) {
        if (plugin->group() == name->group) {
            plugin->call(name->operation, args, label, std::move(responder));
            return;
        }
    }
    responder.reject(fmt::format("{} is not available in this shell", cmd));
}

namespace {

// A missing key, a value of another type and arguments that are not an object all give nothing, so
// callers need a single test.
std::optional<std::string> string_arg(nlohmann::json const& args, char const* key)
{
    if (!args.is_object())
        return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Gives the payload as JSON text, with a missing one as null. A payload of the string hi comes out
// with its quotes, as emit_on_main requires valid JSON.
std::string payload_arg(nlohmann::json const& args)
{
    if (!args.is_object())
        return "null";
    auto found = args.find("payload");
    return found == args.end() ? std::string("null") : found->dump();
}

} // namespace

void Shell::handle_event_operation(std::string const& label, std::string_view operation,
                                   nlohmann::json const& args, Responder& responder)
{
    if (operation == "unlisten") {
        auto id = args.is_object() ? args.find("eventId") : args.end();
        // Only whole numbers from 0 up pass: -1, 1.5 and a number written as text are all refused.
        if (!args.is_object() || id == args.end() || !id->is_number_unsigned()) {
            responder.reject("unlisten needs the listener's eventId");
            return;
        }
        m_events.unlisten(label, id->get<std::uint32_t>());
        responder.resolve(JsonReply::null());
        return;
    }
    auto event = string_arg(args, "event");
    if (!event || !is_valid_event_name(*event)) {
        responder.reject("event names are letters, digits, '-', '/', ':' and '_'");
        return;
    }
    if (operation == "listen") {
        std::vector<EventDelivery> held;
        auto id = m_events.listen(label, *event, held);
        // The page is sent the listener's id before the events held for it, so the answer leaves
        // ahead of the first event.
        responder.resolve(JsonReply::of(id));
        deliver(held);
    } else if (operation == "emit") {
        // Already on the main thread, so the event is delivered directly and not posted.
        emit_on_main(std::nullopt, *event, payload_arg(args));
        responder.resolve(JsonReply::null());
    } else if (operation == "emit_to") {
        std::optional<std::string> target = string_arg(args, "target");
        // The target may be a plain label or an object with a label. Reading args as an object is
        // allowed here, because an event name was found in it above.
        if (!target && args.contains("target") && args["target"].is_object())
            target = string_arg(args["target"], "label");
        if (!target) {
            responder.reject("emit_to needs the target window's label");
            return;
        }
        emit_on_main(*target, *event, payload_arg(args));
        responder.resolve(JsonReply::null());
    } else {
        responder.reject(fmt::format("plugin:event|{} is not available in this shell", operation));
    }
}

// Answers from the configuration and from WebKit itself. The three operations answered with null
// have no effect here; the answer only lets the page's call succeed.
void Shell::handle_app_operation(std::string_view operation, Responder& responder)
{
    if (operation == "version")
        responder.resolve(JsonReply::of(m_config.version));
    else if (operation == "identifier")
        responder.resolve(JsonReply::of(m_config.identifier));
    else if (operation == "shell_version")
        responder.resolve(JsonReply::of(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                                    webkit_get_minor_version(), webkit_get_micro_version())));
    else if (operation == "bundle_type" || operation == "register_listener" || operation == "remove_listener")
        responder.resolve(JsonReply::null());
    else
        responder.reject(fmt::format("plugin:app|{} is not available in this shell", operation));
}

// Called when a window's page is replaced: the listeners, the loaded mark and the plugins' state
// of the old page are dropped. For a page not yet alive it counts as progress, so the silence
// limit starts anew.
void Shell::page_reset(std::string const& label)
{
    if (auto watch = m_load_watches.find(label); watch != m_load_watches.end() && !watch->second.is_alive())
        arm_load_deadline(label, watch->second.progressed());
    m_events.page_reset(label);
    std::erase(m_loaded_pages, label);
    for (auto& plugin : m_parts.plugins)
        plugin->page_reset(label);
}

void Shell::page_loaded(std::string const& label)
{
    // Comes before the early return, so that even a repeated report gives the page more time. A
    // loaded page still has to send a message before it counts as alive.
    if (auto watch = m_load_watches.find(label); watch != m_load_watches.end() && !watch->second.is_alive())
        arm_load_deadline(label, watch->second.progressed());
    if (is_page_loaded(label))
        return;
    m_loaded_pages.push_back(label);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    LOG.info("[startup] {} page loaded {} ms after process start", label,
             now.count() - static_cast<std::int64_t>(process_start::start_time_ms()));
}

// Starts a load and its deadline together, for first loads and reloads alike. The load is
// registered before it begins, so that reports arriving during the call already find a watch.
void Shell::watch_load(ShellWindow& window, bool fresh_process)
{
    std::uint64_t const load = m_load_watches[window.label()].load_started();
    if (fresh_process)
        window.restart_page();
    else
        window.load_page();
    arm_load_deadline(window.label(), load);
}

// Nothing cancels earlier timers. Each carries the number it was set for, and the watch is given
// that number to judge whether the silence still matters.
void Shell::arm_load_deadline(std::string const& label, std::uint64_t load)
{
    run_on_main_after(PageLoadWatch::SILENCE_LIMIT, [this, label, load] {
        // Window and watch are looked up when the timer fires, as either may have gone while it
        // ran.
        auto* target = window(label);
        auto watch = m_load_watches.find(label);
        if (!target || watch == m_load_watches.end())
            return;
        // The last argument marks the page as hung, which makes the reload use a new process.
        page_trouble(
            *target, watch->second.deadline_passed(load),
            fmt::format("its load made no progress for {} s", PageLoadWatch::SILENCE_LIMIT.count() / 1000),
            true);
    });
}

void Shell::page_process_ended(std::string const& label, std::string_view why)
{
    if (auto* target = window(label))
        page_crashed(*target, fmt::format("web process {}", why), false);
}

// A crash is counted by the watch, which also sets the delay before the next load. Unlike
// page_trouble, this does not call the page_lost hook; any step other than a reload is simply
// ignored.
void Shell::page_crashed(ShellWindow& window, std::string_view why, bool fresh_process)
{
    auto& watch = m_load_watches[window.label()];
    if (watch.process_ended() != PageLoadWatch::Step::reload)
        return;
    auto const delay = watch.reload_delay();
    if (delay.count() == 0)
        LOG.error("[shell] the {} page: {}; loading it again", window.label(), why);
    else
        LOG.error("[shell] the {} page: {}, crash {} before the page ran again; loading it again in {} ms",
                  window.label(), why, watch.crashes(), delay.count());
    reload_after(window, delay, fresh_process);
}

// Loads the page again, at once or after the delay, with at most one delayed reload waiting for
// each label.
void Shell::reload_after(ShellWindow& window, std::chrono::milliseconds delay, bool fresh_process)
{
    std::string const label = window.label();
    if (auto waiting = m_waiting_reloads.find(label); waiting != m_waiting_reloads.end()) {
        // A second request joins the one that waits, even if it asked for no delay, and only its
        // need for a new process is kept. If the first wanted the old process and the second a new
        // one, a single reload follows, in a new one.
        waiting->second = waiting->second || fresh_process;
        return;
    }
    if (delay.count() == 0) {
        watch_load(window, fresh_process);
        return;
    }
    m_waiting_reloads[label] = fresh_process;
    run_on_main_after(delay, [this, label] {
        auto waiting = m_waiting_reloads.find(label);
        if (waiting == m_waiting_reloads.end())
            return;
        bool const fresh = waiting->second;
        // Erased before the load starts, so that trouble during the load can schedule the next
        // reload and does not join one that has already fired.
        m_waiting_reloads.erase(waiting);
        // The parameter hides the method of the same name, hence this->. The label is captured and
        // not the window, which may be destroyed during the delay.
        if (auto* target = this->window(label))
            watch_load(*target, fresh);
    });
}

// Keeps the program going from inside the failed launch by driving the main context here; the loop
// in run is not returned to.
void Shell::survive_failed_launch(std::string_view message)
{
    LOG.error("[shell] a web process ended before it had started (WebKit: {}); the pages that were starting "
              "are loaded again in a new one",
              message);
    // WebKit's launch stays unfinished: every page still starting waits for that process for good.
    // They are started again once the main loop runs on, outside WebKit's launcher.
    run_on_main([this] {
        for (auto& window : m_windows) {
            auto watch = m_load_watches.find(window->label());
            // Pages already alive have their process and are left alone. The last argument asks
            // for a new process, since the one that failed cannot be used.
            if (!window->destroyed() && (watch == m_load_watches.end() || !watch->second.is_alive()))
                page_crashed(*window, "web process ended while it started", true);
        }
    });
    // The launcher's caller cannot be returned to; the program runs on from here until it ends.
    while (!m_exit_requested.load())
        g_main_context_iteration(nullptr, TRUE);
    end_process_now(m_exit_code.load());
}

// Returns true when the shell loads the page again, and false when the window is gone or the watch
// asks for no new load.
bool Shell::page_load_failed(std::string const& label, std::string_view why)
{
    auto* target = window(label);
    if (!target)
        return false;
    return page_trouble(*target, m_load_watches[label].load_failed(), fmt::format("its load failed: {}", why),
                        false);
}

// Carries out the step the watch chose for a hang or a failed load. Only a reload returns true.
bool Shell::page_trouble(ShellWindow& window, PageLoadWatch::Step step, std::string_view why, bool hung)
{
    switch (step) {
    case PageLoadWatch::Step::nothing:
        return false;
    case PageLoadWatch::Step::reload: {
        int const reloads = m_load_watches[window.label()].reloads();
        LOG.error("[shell] the {} page: {}; loading it again ({} of {})", window.label(), why, reloads,
                  PageLoadWatch::MAX_RELOADS);
        // A page that hangs is loaded in a new process: its old one would only hang again.
        reload_after(window, std::chrono::milliseconds(0), hung);
        return true;
    }
    case PageLoadWatch::Step::give_up:
        LOG.error("[shell] the {} page: {}, and it did not come alive after {} new loads; giving up on it",
                  window.label(), why, PageLoadWatch::MAX_RELOADS);
        // The hook is told last, after the reloads are used up, and can decide what the program
        // does without this page.
        if (m_parts.page_lost)
            m_parts.page_lost(*this, window.label());
        return false;
    }
    return false;
}

void Shell::window_event(std::string const& label, WindowEvent event)
{
    // The hook sees every event first, including close requests, for which nothing more is done
    // below. The window is looked up after it, in case the hook changed something.
    if (m_parts.window_event)
        m_parts.window_event(*this, label, event);
    auto* target = window(label);
    switch (event) {
    case WindowEvent::moved:
        // Position and size are read from the window itself, so these two events are dropped once
        // it is gone; the focus events need only the label.
        if (target)
            deliver(m_events.emit_if_listened(label, "window://moved", window_position_json(*target)));
        break;
    case WindowEvent::resized:
        if (target)
            deliver(m_events.emit_if_listened(label, "window://resized", window_size_json(*target)));
        break;
    case WindowEvent::focused:
    case WindowEvent::unfocused:
        deliver(m_events.emit_if_listened(label, "window://focus",
                                          event == WindowEvent::focused ? "true" : "false"));
        break;
    case WindowEvent::destroyed:
        // Here the window's whole entry is removed, where page_reset clears only what its page had
        // set up. The plugins are still told through page_reset, so that they let go of what they
        // hold for the page.
        m_events.remove_window(label);
        std::erase(m_loaded_pages, label);
        for (auto& plugin : m_parts.plugins)
            plugin->page_reset(label);
        break;
    case WindowEvent::close_requested:
        break;
    }
}

} // namespace korivane
