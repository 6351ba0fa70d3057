#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "desktop/monitors.h"
#include "platform/displays.h"

namespace korivane {

// One display-list entry per monitor, in the order given: index from 0, the monitor's rectangle
// and primary flag, the display number taken from the device name ("\\.\DISPLAY2" gives 2; a name
// that carries no number, such as the X11 output "HDMI-1", gives index + 1), and the friendly name
// stored under exactly the device name in `friendly_names`, else none.
std::vector<DisplayInfo> display_info_from_monitor(std::span<MonitorRecord const> monitors,
                                                   std::map<std::string, std::string> const& friendly_names);

} // namespace korivane
