#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows.h"
#include "util/json/json.h"

namespace korivane {

// One window the panel offers as a target.
struct WindowInfo {
    std::uint64_t hwnd = 0;
    std::string title;
    std::string exe_stem;
    std::string display_name;
    bool minimized = false;

    bool operator==(WindowInfo const&) const = default;
};

constexpr auto json_record(json::Tag<WindowInfo>)
{
    return json::record("WindowInfo", json::required("hwnd", &WindowInfo::hwnd),
                        json::required("title", &WindowInfo::title),
                        json::required("exe_stem", &WindowInfo::exe_stem),
                        json::required("display_name", &WindowInfo::display_name),
                        json::required("minimized", &WindowInfo::minimized));
}

// Display names of well-known applications by lower-case executable stem.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 22> FRIENDLY_APP_NAMES { {
    { "explorer", "Explorer" },
    { "notepad", "Notepad" },
    { "zoom", "Zoom" },
    { "discord", "Discord" },
    { "obsidian", "Obsidian" },
    { "notion", "Notion" },
    { "wechat", "WeChat" },
    { "windowsterminal", "Terminal" },
    { "wt", "Terminal" },
    { "teams", "Teams" },
    { "slack", "Slack" },
    { "firefox", "Firefox" },
    { "chrome", "Chrome" },
    { "msedge", "Edge" },
    { "onenote", "OneNote" },
    { "powerpnt", "PowerPoint" },
    { "excel", "Excel" },
    { "winword", "Word" },
    { "code - insiders", "VS Code Insiders" },
    { "code", "VS Code" },
    { "outlook", "Outlook" },
    { "olk", "Outlook" },
} };

std::optional<std::string_view> friendly_app_name(std::string_view lower_exe_stem);

// The windows that can be targets, minimised ones included: one entry per application and title
// (the topmost shown window of the pair wins), shown windows first, each group topmost first.
std::vector<WindowInfo> list_windows(Windows& windows);

} // namespace korivane
