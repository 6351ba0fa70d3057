/*
 * Works out what to call a window and which application it belongs to. window_display_name
 * supplies the name for both result kinds: resolve_app_identity adds the executable's stem and
 * needs a readable executable, while window_app_info adds the frame and accepts an unknown one.
 * read_window_identity and foreground_app_info build on these two.
 */
#include "desktop/window_identity.h"

#include "desktop/window_eligibility.h"
#include "desktop/window_primitives.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// A name of 60 characters stays whole; one of 61 is cut to 57, and the three dots bring it back to
// 60.
constexpr std::size_t MAX_DISPLAY_NAME_CHARACTERS = 60;
constexpr std::size_t SHORTENED_DISPLAY_NAME_CHARACTERS = 57;

} // namespace

std::string window_display_name(Windows& windows, WindowId window, std::string const& exe_path)
{
    bool const frame_host = is_frame_host_name(file_stem(exe_path).value_or(""));
    auto const facts = windows.facts(window);
    // Missing facts count as an empty title, so the name then comes from the executable path.
    auto const title =
        facts ? std::string(unicode::trim(title_of(*facts, SHORT_TITLE_UNITS))) : std::string {};
    if (!title.empty()) {
        auto candidate = title;
        if (frame_host) {
            // The last separator counts: "Report - Draft - Editor" gives "Editor", and a title
            // without one is used whole.
            if (auto const dash = title.rfind(" - "); dash != std::string::npos)
                candidate = std::string(unicode::trim(std::string_view(title).substr(dash + 3)));
        }
        if (unicode::char_count(candidate) <= MAX_DISPLAY_NAME_CHARACTERS)
            return candidate;
        return std::string(unicode::truncate_chars(candidate, SHORTENED_DISPLAY_NAME_CHARACTERS)) + "...";
    }
    if (exe_path.empty())
        return "Unknown app";
    // This "Unknown" is for a path that is present but has no stem.
    return file_stem(exe_path).value_or("Unknown");
}

std::optional<AppIdentity> resolve_app_identity(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts || facts->process_id == 0)
        return std::nullopt;
    auto const path = window_exe_path(windows, facts->process_id);
    auto resolved = path;
    // A frame host's own executable says nothing about the application, so the process of a
    // foreign child window is used; without such a child the host's path stays.
    if (is_frame_host_name(file_stem(path).value_or("")))
        if (auto const hosted = windows.foreign_child_process_id(window))
            resolved = window_exe_path(windows, *hosted);
    auto const stem = file_stem(resolved);
    if (!stem)
        return std::nullopt;
    // The name is built from the window's own path, not the resolved one: window_display_name must
    // see the host's stem to know that it should take the application part of the title.
    return AppIdentity { unicode::to_lower(*stem), window_display_name(windows, window, path), std::nullopt };
}

std::optional<WindowIdentity> read_window_identity(Windows& windows, std::optional<WindowId> window)
{
    if (!window)
        return std::nullopt;
    auto identity = resolve_app_identity(windows, *window);
    if (!identity)
        return std::nullopt;
    return WindowIdentity { std::move(identity->exe_stem), std::move(identity->display_name),
                            std::move(identity->file_version), window_title(windows, *window) };
}

std::optional<WindowAppInfo> window_app_info(Windows& windows, WindowId window)
{
    auto const frame = window_frame_rect(windows, window);
    if (!frame)
        return std::nullopt;
    auto const facts = windows.facts(window);
    // If the facts cannot be read, the path is empty and the entry still comes out, with an empty
    // exe_name.
    auto const path = facts ? window_exe_path(windows, facts->process_id) : std::string {};
    return WindowAppInfo { window_display_name(windows, window, path), file_name(path), window, *frame };
}

std::optional<WindowAppInfo> foreground_app_info(Windows& windows)
{
    auto const target = foreground_target_window(windows);
    if (!target)
        return std::nullopt;
    // The frame is read again here, so the result is empty if the window lost its frame since it
    // was chosen.
    return window_app_info(windows, target->window);
}

} // namespace korivane
