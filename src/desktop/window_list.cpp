/*
 * Builds the list of windows a user can choose as a target. Each top-level window goes through the
 * eligibility rules, is matched by lower-case stem and title against the entries so far, and gets
 * a display name only if it is new. A final sort puts minimised windows last.
 */
#include "desktop/window_list.h"

#include <algorithm>

#include "desktop/window_eligibility.h"
#include "desktop/window_primitives.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view UNKNOWN_EXE_STEM = "Unknown";

// What the host of other processes' windows is called in the list: the application part of its
// title ("Document - Application"), since its own executable says nothing.
std::string frame_host_display_name(std::string const& trimmed_title, std::string const& exe_stem)
{
    if (trimmed_title.empty())
        return exe_stem;
    auto const dash = trimmed_title.rfind(" - ");
    if (dash == std::string::npos)
        return trimmed_title;
    return std::string(unicode::trim(std::string_view(trimmed_title).substr(dash + 3)));
}

} // namespace

std::optional<std::string_view> friendly_app_name(std::string_view lower_exe_stem)
{
    // The comparison is exact, so the caller must lower the stem first: "chrome" finds "Chrome",
    // but "CHROME" finds nothing.
    for (auto const& [stem, name] : FRIENDLY_APP_NAMES)
        if (stem == lower_exe_stem)
            return name;
    return std::nullopt;
}

std::vector<WindowInfo> list_windows(Windows& windows)
{
    // The lower-case keys serve only the duplicate search; info keeps the spelling that is shown.
    struct Listed {
        std::string key_stem;
        std::string key_title;
        WindowInfo info;
    };
    std::vector<Listed> listed;
    auto const own = windows.own_process_id();

    for (auto const window : windows.top_level_windows()) {
        auto const facts = windows.facts(window);
        if (!facts || !is_eligible_target(windows, *facts, own, true))
            continue;

        WindowInfo info;
        info.hwnd = window;
        info.title = std::string(unicode::trim(title_of(*facts, SHORT_TITLE_UNITS)));
        auto const exe_path = window_exe_path(windows, facts->process_id);
        // Windows whose executable has no readable stem all share "Unknown", so two of them with
        // the same title also become one entry.
        info.exe_stem = file_stem(exe_path).value_or(std::string(UNKNOWN_EXE_STEM));
        info.minimized = facts->minimized;

        auto key_stem = unicode::to_lower(info.exe_stem);
        auto key_title = unicode::to_lower(info.title);
        auto const same = std::ranges::find_if(
            listed, [&](Listed const& l) { return l.key_stem == key_stem && l.key_title == key_title; });
        if (same != listed.end()) {
            // Two windows of one application with one title (two browser windows on the same page)
            // are one entry; the shown one stands for it.
            if (!info.minimized && same->info.minimized) {
                // Only the handle and the state change hands; the entry keeps its place in the
                // list. If a minimised window comes first and a shown twin follows, the entry
                // points to the twin. With two shown windows the earlier one stays.
                same->info.hwnd = window;
                same->info.minimized = false;
            }
            continue;
        }

        if (is_frame_host_name(info.exe_stem)) {
            info.display_name = frame_host_display_name(info.title, info.exe_stem);
        } else {
            auto const lower_stem = unicode::to_lower(info.exe_stem);
            // The name comes from the first source that has one: the built-in table, then the name
            // the platform knows for the application, then the lower-case stem. The platform is
            // not asked when the path is empty.
            if (auto const friendly = friendly_app_name(lower_stem))
                info.display_name = std::string(*friendly);
            else if (auto const menu_name =
                         exe_path.empty() ? std::nullopt : windows.application_name(*facts, exe_path))
                info.display_name = *menu_name;
            else
                info.display_name = lower_stem;
        }
        listed.push_back({ std::move(key_stem), std::move(key_title), std::move(info) });
    }

    std::vector<WindowInfo> list;
    for (auto& l : listed)
        list.push_back(std::move(l.info));
    // False sorts before true, so shown windows lead, and the stable sort keeps the order within
    // each group: minimised A, shown B, shown C becomes B, C, A.
    std::ranges::stable_sort(list, {}, &WindowInfo::minimized);
    return list;
}

} // namespace korivane
