/*
 * Turns monitor records into display-list entries, taking the number from the device name where it
 * has one and from the position in the list otherwise.
 */
#include "desktop/display_info.h"

#include <charconv>

namespace korivane {

namespace {

// The number after the last "DISPLAY" in the device name, or the whole name read as a number when
// it has no "DISPLAY"; one leading "+" is allowed.
std::optional<std::uint32_t> display_number_in(std::string_view device_name)
{
    constexpr std::string_view MARKER = "DISPLAY";
    auto digits = device_name;
    // The last marker counts: "\\.\DISPLAY2" leaves "2", while "HDMI-1" has none and is tried
    // whole.
    if (auto const at = device_name.rfind(MARKER); at != std::string_view::npos)
        digits = device_name.substr(at + MARKER.size());
    // std::from_chars accepts no plus sign itself, so one is taken off here; a second one makes
    // the parse fail.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t number = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The digits must run to the end and fit 32 bits: "DISPLAY2a" gives no number rather than 2.
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

} // namespace

std::vector<DisplayInfo> display_info_from_monitor(std::span<MonitorRecord const> monitors,
                                                   std::map<std::string, std::string> const& friendly_names)
{
    std::vector<DisplayInfo> list;
    list.reserve(monitors.size());
    for (auto const& monitor : monitors) {
        // Trailing NULs would make both the number parse and the exact friendly-name lookup fail.
        std::string_view device_name = monitor.device_name;
        while (device_name.ends_with('\0'))
            device_name.remove_suffix(1);

        DisplayInfo info;
        // The size before the push is this entry's index, so the second monitor gets 1 and, when
        // its name has no number, display number 2.
        info.index = list.size();
        info.primary = monitor.primary;
        info.x = monitor.rect.x;
        info.y = monitor.rect.y;
        info.width = monitor.rect.width;
        info.height = monitor.rect.height;
        info.display_number =
            display_number_in(device_name).value_or(static_cast<std::uint32_t>(info.index + 1));
        if (auto const named = friendly_names.find(std::string(device_name)); named != friendly_names.end())
            info.name = named->second;
        list.push_back(std::move(info));
    }
    return list;
}

} // namespace korivane
