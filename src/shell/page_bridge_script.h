#pragma once

#include <string>
#include <string_view>

namespace korivane {

// The name of the script-message handler the bridge posts to.
inline constexpr char const* BRIDGE_HANDLER = "korivane";

// The script injected into every page of the shell before the page's own scripts run. It defines
// window.__KORIVANE_IPC__ (invoke, callbacks, event handlers) and opens web, e-mail and telephone
// links meant for a new window with the system's handler. Every message it posts carries
// `frame_key`: the handler is reachable from every frame of the page, the script (and so the key)
// only from the top one, so the key tells the shell's page from a frame inside it.
std::string page_bridge_script(std::string_view frame_key);

} // namespace korivane
