/*
 * Builds the shell's built-in configuration and answers the permission questions asked of it
 * later. build_generated_context hands the embedded web files to build_app_config, which fills in
 * the two windows, their grants, the URL patterns and the update source, then refuses to return a
 * configuration whose files are missing or do not unpack. Window labels tie the parts together:
 * the label in a WindowConfig is also the key of its grant set, and window and is_granted look
 * things up by it. url_in_scope works apart from the configuration object, on whatever patterns
 * the caller passes.
 */
#include "shell/app_config.h"

#include <algorithm>
#include <cctype>

#include "settings/config.h"

namespace korivane {
namespace {

// A pattern where "*" matches any run of characters, including none.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // star remembers the last "*" seen and resume the text position where its run currently ends.
    // For "tel:*" on "tel:12" the four letters match one by one, the star is noted at 4, and its
    // run then grows over "1" and "2" until the text ends.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. Going back to the last star is enough, since an earlier one could gain nothing
            // by taking more. "*ab" on "aab" first fails at the second "a", restarts with the star
            // holding one character, and then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing, so "tel:*" accepts a bare "tel:". Any other
    // leftover means the text was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Spells operations the way is_granted compares them: group "event" and operation "emit" become
// "plugin:event|emit".
std::set<std::string> with_group(std::string_view group, std::initializer_list<std::string_view> operations)
{
    std::set<std::string> out;
    for (auto operation : operations)
        out.insert(fmt::format("plugin:{}|{}", group, operation));
    return out;
}

// Set union: a name already present stays once, so groups can be added in any order.
void merge(std::set<std::string>& into, std::set<std::string> const& more)
{
    into.insert(more.begin(), more.end());
}

// The minisign public key that update packages are signed against (Base64 of the two-line key file).
constexpr char const* UPDATE_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjBCOTM3MzVDQzVEQjM1OQpSV1JaczEzTU5UZTVJT3NqMnN2bHh6"
    "SHE5VXRLdzFwMlpYdnViSUd5djQrcG5jdlZEOFNjMmdoWAo=";

// Has no closing slash, because the endpoint format below adds its own.
constexpr char const* RELEASES_URL = "https://github.com/korivane/korivane/releases";

} // namespace

// The overlay's page may exchange events and nothing else; a call such as "plugin:window|show"
// from it is not granted.
std::set<std::string> overlay_grant()
{
    return with_group("event", { "emit", "emit_to", "listen", "unlisten" });
}

// Collects the panel's operations group by group. Grants are compared as whole names, without
// wildcards, so an operation a page newly needs must be added here under its exact name or
// is_granted answers false.
std::set<std::string> panel_grant()
{
    std::set<std::string> grant;
    merge(grant, with_group("app", { "bundle_type", "identifier", "register_listener", "remove_listener",
                                     "version", "shell_version" }));
    merge(grant, with_group("event", { "emit", "emit_to", "listen", "unlisten" }));
    merge(grant,
          with_group("global-shortcut", { "is_registered", "register", "unregister", "unregister_all" }));
    merge(grant, with_group("image", { "from_bytes", "from_path", "new", "rgba", "size" }));
    merge(grant, with_group("menu", { "append",
                                      "create_default",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text" }));
    // This grants the operations by name; the addresses are described separately by url_scope.
    merge(grant, with_group("opener", { "open_url", "reveal_item_in_dir" }));
    merge(grant, with_group("path", { "basename", "dirname", "extname", "is_absolute", "join", "normalize",
                                      "resolve", "resolve_directory" }));
    merge(grant, with_group("resources", { "close" }));
    merge(grant, with_group("tray", { "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                                      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                                      "set_title", "set_tooltip", "set_visible" }));
    merge(grant, with_group("updater", { "check", "download_and_install" }));
    merge(grant, with_group("webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size" }));
    merge(grant, with_group("window", { "available_monitors",
                                        "close",
                                        "current_monitor",
                                        "cursor_position",
                                        "get_all_windows",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "set_always_on_top",
                                        "set_position",
                                        "set_resizable",
                                        "set_size",
                                        "show",
                                        "start_dragging",
                                        "theme",
                                        "title" }));
    return grant;
}

// The result points into the windows vector, so it must not be kept past a change to that vector
// or the end of the configuration. An unknown label gives null, and the first entry wins if two
// share a label.
WindowConfig const* AppConfig::window(std::string_view label) const
{
    auto found = std::ranges::find(windows, label, &WindowConfig::label);
    return found == windows.end() ? nullptr : &*found;
}

// Denies by default: a label without a grant set is refused just like an operation missing from
// its set.
bool AppConfig::is_granted(std::string_view label, std::string_view operation) const
{
    auto found = grants.find(label);
    // The map can be searched with a string_view because it uses std::less<>, but the inner set
    // has the plain comparator and needs a real string.
    return found != grants.end() && found->second.contains(std::string(operation));
}

bool url_in_scope(std::string_view url, std::span<std::string const> patterns)
{
    std::string normalised(url);
    // Text without a colon has no scheme and is refused before the patterns are consulted, so even
    // a lone "*" would not let it through.
    auto colon = normalised.find(':');
    if (colon == std::string::npos)
        return false;
    // Lowercases just the part before the first colon, so "TEL:12" is compared as "tel:12" while
    // the rest keeps its case. Patterns must therefore write their scheme in lower case. The
    // unsigned char parameter matters: std::tolower is undefined for negative values.
    std::transform(normalised.begin(), normalised.begin() + static_cast<std::ptrdiff_t>(colon),
                   normalised.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::any_of(patterns,
                               [&](std::string const& pattern) { return glob_match(pattern, normalised); });
}

// Takes the table by value, checks it while it is still a local, and moves it into the
// configuration last.
Result<AppConfig> build_app_config(WebAssetTable assets)
{
    AppConfig config;
    config.product_name = "Korivane";
    config.version = KORIVANE_VERSION;
    config.identifier = "com.korivane.app";

    WindowConfig panel;
    panel.label = "panel";
    panel.page = "index.html";
    panel.title = "Korivane";
    panel.size = { 420, 600 };
    // The panel opens at 420 by 600 and may shrink by 60 in width and 220 in height before it
    // reaches this limit.
    panel.min_size = LogicalSize { 360, 380 };
    panel.decorations = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.shadow = true;
    panel.resizable = true;
    panel.focus = true;
    panel.skip_taskbar = false;

    // The overlay differs from the panel in what would disturb the desktop beneath it: it has no
    // shadow, does not take the focus, stays out of the taskbar and is left alone by the window
    // manager.
    WindowConfig overlay;
    overlay.label = "overlay";
    overlay.page = "/overlay.html";
    overlay.title = "Korivane Screen Guide";
    overlay.position = LogicalPoint { 0, 0 };
    overlay.size = { 1920, 1080 };
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.shadow = false;
    overlay.resizable = false;
    overlay.focus = false;
    overlay.skip_taskbar = true;
    overlay.unmanaged = true;
    overlay.placed_view = true;

    config.windows = { panel, overlay };
    // The keys must equal the window labels set above; a grant under another name would leave that
    // window without any rights.
    config.grants.emplace("panel", panel_grant());
    config.grants.emplace("overlay", overlay_grant());
    config.url_scope = { "mailto:*", "tel:*", "http://*", "https://*" };
    // Releases are published to the public storage of the same hosted backend that the account signs
    // in to.
    config.updater.endpoints = {
        fmt::format("{}/storage/v1/object/public/releases/latest.json",
                    default_ai_config().supabase_url.value_or("")),
        fmt::format("{}/latest/download/latest.json", RELEASES_URL),
    };
    config.updater.pubkey = UPDATE_PUBKEY;

    // A damaged or incomplete table stops the start here rather than showing blank windows.
    for (auto const& window : config.windows) {
        // The pages above are written both with and without a leading slash, so the path goes
        // through key_for before the lookup.
        if (!assets.find(WebAssetTable::key_for(window.page)))
            return fail("the web-file table has no page {} for the {} window", window.page, window.label);
    }
    // Unpacks every file, not just the two pages, so that a damaged script or style sheet is also
    // found now. The unpacked bytes are dropped; the table keeps the compressed form.
    for (auto const& file : assets.entries()) {
        if (auto bytes = brotli_decompress(file.brotli, file.size); !bytes)
            return std::unexpected(
                bytes.error().context(fmt::format("the web file {} is unusable", file.path)));
    }
    // Must follow both checks, which still read from the local table.
    config.assets = std::move(assets);
    return config;
}

Result<AppConfig> build_generated_context()
{
    return build_app_config(WebAssetTable(embedded_web_files()));
}

} // namespace korivane
