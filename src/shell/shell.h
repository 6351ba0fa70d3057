#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.h"
#include "app/command_dispatcher.h"
#include "app/state_registry.h"
#include "platform/windows.h"
#include "shell/app_config.h"
#include "shell/event_hub.h"
#include "shell/failing_page_loads.h"
#include "shell/gobject_ptr.h"
#include "shell/page_load_watch.h"
#include "shell/shell_plugin.h"
#include "shell/shell_window.h"
#include "shell/web_process_launch_guard.h"

namespace korivane {

class OverlayStacking;

// Everything the shell is assembled from besides its configuration.
struct ShellParts {
    // In registration order.
    std::vector<std::unique_ptr<ShellPlugin>> plugins;
    std::function<void(AppHandle&)> setup;
    std::function<void(AppHandle&, std::string_view label, WindowEvent)> window_event;
    std::shared_ptr<CommandDispatcher> dispatcher;
    // Where the web views keep their profile; the web view's own default when absent.
    std::optional<std::filesystem::path> webview_data_dir;
    AppFolders folders;
    bool developer_tools = false;
    // Told the X window of the overlay once it is configured.
    std::function<void(WindowId)> overlay_window;
    // Told of a page that still did not come alive after being loaded again (main thread).
    std::function<void(AppHandle&, std::string_view label)> page_lost;
    // Loads of a page to refuse, or to leave unanswered, on purpose, for tests of the recovery; empty
    // in normal use.
    FailingPageLoads failing_page_loads;
    FailingPageLoads stalled_page_loads;
};

// The window shell on GTK3 + WebKitGTK: the configured windows and their web views, the page files
// served from the compressed table under korivane://localhost/, the bridge that carries `invoke` to
// the command dispatcher (or to a granted shell operation) and back, events to pages, registered
// state, and the main loop. Made and used on the GTK main thread; the AppHandle calls documented as
// such are safe from any thread.
class Shell final : public AppHandle, public WindowOwner, public PluginHost, public LaunchFailureSurvivor {
public:
    // Needs GTK initialised. Creates every configured window hidden and starts loading its page.
    static Result<std::unique_ptr<Shell>> create(AppConfig config, ShellParts parts);
    ~Shell() override;

    // Calls the setup hook, then runs the event loop until exit(); answers the exit code.
    int run();

    WebKitWebView* web_view(std::string_view label) const;
    ShellWindow* window(std::string_view label) const;
    bool is_page_loaded(std::string_view label) const;
    EventHub const& events() const { return m_events; }

    // AppHandle
    void emit_all(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    void run_on_main(std::function<void()> work) override;
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void exit(int code) override;
    StateRegistry& state() override { return m_state; }
    AppFolders const& folders() const override { return m_parts.folders; }
    std::string_view version() const override { return m_config.version; }
    bool has_window(std::string_view label) const override;
    Result<void> show_window(std::string_view label) override;
    Result<void> configure_overlay(std::string_view label) override;
    Result<void> set_clipboard_text(std::string_view text) override;
    Result<void> open_url(std::string_view url) override;

    // PluginHost
    AppHandle& app() override { return *this; }
    AppConfig const& config() const override { return m_config; }
    void run_callback(std::string_view label, std::uint32_t callback_id, std::string payload_json) override;

    // LaunchFailureSurvivor: the pages that were starting are loaded again in a new web process,
    // and the main loop runs on from inside WebKit's failed launch until the program ends.
    [[noreturn]] void survive_failed_launch(std::string_view message) override;

private:
    Shell(AppConfig config, ShellParts parts);
    Result<void> build();

    // WindowOwner
    void page_message(std::string const& label, WebKitWebView* view, std::string_view bridge_key,
                      JSCValue* message, WebKitScriptMessageReply* reply) override;
    void page_reset(std::string const& label) override;
    void page_loaded(std::string const& label) override;
    void page_process_ended(std::string const& label, std::string_view why) override;
    bool page_load_failed(std::string const& label, std::string_view why) override;
    void window_event(std::string const& label, WindowEvent event) override;

    void handle_operation(std::string const& label, std::string const& cmd, nlohmann::json const& args,
                          Responder responder);
    void handle_event_operation(std::string const& label, std::string_view operation,
                                nlohmann::json const& args, Responder& responder);
    void handle_app_operation(std::string_view operation, Responder& responder);
    void deliver(std::vector<EventDelivery> const& deliveries);
    void emit_on_main(std::optional<std::string> label, std::string event, std::string payload_json);
    void serve_page_file(WebKitURISchemeRequest* request);
    void on_composited_changed();
    // Loads a window's page and gives each stage of the load until the watch's limit.
    void watch_load(ShellWindow& window, bool fresh_process);
    void arm_load_deadline(std::string const& label, std::uint64_t load);
    // `hung`: the page's process still runs but the page is silent.
    // True when the page is being loaded again.
    bool page_trouble(ShellWindow& window, PageLoadWatch::Step step, std::string_view why, bool hung);
    // The web process behind a page ended; `fresh_process` when the view's own process object must
    // be ended first (it died while starting, and the view still waits for it).
    void page_crashed(ShellWindow& window, std::string_view why, bool fresh_process);
    // Loads the page again after `delay`; a load already waiting takes the new one's place.
    void reload_after(ShellWindow& window, std::chrono::milliseconds delay, bool fresh_process);
    enum class SpoiltLoad { no, refused, stalled };
    // Whether this request for a page's document is one that the shell was asked to spoil.
    SpoiltLoad spoils_on_purpose(WebKitURISchemeRequest* request);
    // Posts work to the main thread that runs only while this shell still exists.
    std::function<void()> guarded(std::function<void()> work);

    AppConfig m_config;
    ShellParts m_parts;
    GObjectRef<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<ShellWindow>> m_windows;
    std::vector<std::string> m_loaded_pages;
    std::map<std::string, PageLoadWatch, std::less<>> m_load_watches;
    // Reloads waiting out a crash back-off, by window label: whether each needs a new process.
    std::map<std::string, bool, std::less<>> m_waiting_reloads;
    // Requests left unanswered on purpose; answered with an error when the shell goes.
    std::vector<GObjectRef<WebKitURISchemeRequest>> m_stalled_requests;
    EventHub m_events;
    StateRegistry m_state;
    std::unique_ptr<OverlayStacking> m_stacking;
    std::atomic<GMainLoop*> m_loop { nullptr };
    std::atomic<int> m_exit_code { 0 };
    std::atomic<bool> m_exit_requested { false };
    std::unique_ptr<ScopedSignal> m_composited_signal;
    // The panel's native chrome is set up once, when the panel is first shown.
    bool m_panel_chrome_ready = false;
    // Work posted to the main thread checks this before touching the shell.
    std::shared_ptr<Shell*> m_lifetime;
};

} // namespace korivane
