#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/web_assets.h"
#include "util/result.h"

namespace korivane {

struct LogicalPoint {
    int x = 0;
    int y = 0;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

// One window of the shell. Sizes and positions are device-independent pixels.
struct WindowConfig {
    std::string label;
    // The page's path in the web-file table.
    std::string page;
    std::string title;
    std::optional<LogicalPoint> position;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool visible = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // Takes the keyboard focus when shown.
    bool focus = true;
    bool focusable = true;
    bool skip_taskbar = false;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    // Left to itself by the window manager (no frame, no placement). A click-through window must be:
    // a managed window's frame would take the clicks.
    bool unmanaged = false;
    // The page's view covers only the part of the window its owner puts it over, and each of its
    // frames is painted where it was drawn for (shell/placed_view.h).
    bool placed_view = false;
};

// The self-update source: manifest locations in the order they are tried, and the minisign public
// key (Base64 of the key file) that a package's signature must verify against.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// The shell's built-in configuration: compiled into the program and built once at start-up.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // The shell operations each window's page may call ("plugin:window|show", …).
    std::map<std::string, std::set<std::string>, std::less<>> grants;
    // URL patterns ("https://*") that opening a URL is limited to.
    std::vector<std::string> url_scope;
    UpdaterConfig updater;
    WebAssetTable assets;

    WindowConfig const* window(std::string_view label) const;
    bool is_granted(std::string_view label, std::string_view operation) const;
};

// Builds the whole configuration with the embedded web-file table; fails when the table cannot serve
// the windows' pages.
Result<AppConfig> build_generated_context();
// The same with a given table (the embedded one in the program).
Result<AppConfig> build_app_config(WebAssetTable assets);

// The operations granted to the panel and to the overlay.
std::set<std::string> panel_grant();
std::set<std::string> overlay_grant();

// Whether a URL may be opened: it must match one of the patterns, where "*" stands for any text. The
// scheme is compared without regard to case, as URL parsing does.
bool url_in_scope(std::string_view url, std::span<std::string const> patterns);

} // namespace korivane
