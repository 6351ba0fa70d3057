#pragma once

#include <string_view>

namespace korivane {

// The name of the script-message handler the bridge posts to.
inline constexpr char const* BRIDGE_HANDLER = "korivane";

// The script injected into every page of the shell before the page's own scripts run. It defines
// window.__KORIVANE_IPC__ (invoke, callbacks, event handlers) and opens web, e-mail and telephone
// links meant for a new window with the system's handler.
std::string_view page_bridge_script();

} // namespace korivane
