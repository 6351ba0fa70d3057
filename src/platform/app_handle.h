#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/state_registry.h"
#include "util/result.h"

namespace korivane {

// The folders of the run.
struct AppFolders {
    // The data folder: the isolated one (KORIVANE_DATA_DIR), else the application's per-user folder.
    std::filesystem::path data;
    // Where the log files go.
    std::filesystem::path log;
    // The folder that ships with the program (bundled packs and the like), when it can be found.
    std::optional<std::filesystem::path> resource;
};

// What happened to a window, as the window-event hook sees it.
enum class WindowEvent { close_requested, moved, resized, focused, unfocused, destroyed };

// The application handle: what the backend may ask of the window shell. The web pages' windows, events
// to them, the main thread, registered state and the program's folders. Commands receive it; the GTK
// shell implements it and tests use a fake.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // --- from any thread ---

    // Sends an event to every page that listens to it; pages not listening yet get it once they do.
    // The payload is JSON text, written in the field order its record defines.
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;
    // Sends an event to the page of one window, named by its label.
    virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
    // Runs the work on the main thread, later (never inside this call).
    virtual void run_on_main(std::function<void()> work) = 0;
    // Runs the work on the main thread once the delay has passed; waiting blocks no thread.
    virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Ends the event loop; the process then exits with this code.
    virtual void exit(int code) = 0;
    virtual StateRegistry& state() = 0;
    virtual AppFolders const& folders() const = 0;
    // The program's version, as the pages read it.
    virtual std::string_view version() const = 0;
    // Opens an address in the user's default handler, within the pages' scheme scope (mailto, tel,
    // http, https); fails with the refusal or the handler's error. Waits for the main thread to
    // start the handler, so never call it from there.
    virtual Result<void> open_url(std::string_view url) = 0;

    // --- main thread only ---

    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    // Puts a window over the whole virtual desktop, off the taskbar, ignoring the mouse and kept
    // above the other windows.
    virtual Result<void> configure_overlay(std::string_view label) = 0;
    // Makes the text the desktop clipboard's content. Fails with "The native clipboard is not
    // accessible due to being held by another party." or "Unknown error while interacting with the
    // clipboard: {}".
    virtual Result<void> set_clipboard_text(std::string_view text) = 0;
};

} // namespace korivane
