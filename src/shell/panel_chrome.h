#pragma once

#include <memory>

#include "desktop/panel_chrome.h"

namespace korivane {

class Shell;
class ShellWindow;

// Turns a minimise of the panel (a click on its taskbar entry, the window manager's menu) into the
// "panel:collapse_requested" event: X11 lets no client refuse a minimise, so the panel is brought
// back at once and its page collapses itself. False when the panel is not there.
bool install_panel_minimize_hook(Shell& shell);

// Run once on the main thread after the panel was first shown: the minimise hook, then the border
// switched on. Registers the panel's PanelFrame in the application state for the border setting.
void init_panel_chrome(Shell& shell);

// The panel's frame on X11. Main thread only.
std::shared_ptr<PanelFrame> make_panel_frame(ShellWindow& panel);

} // namespace korivane
