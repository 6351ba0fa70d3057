#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <gdk/gdk.h>

#include "util/result.h"

namespace korivane {

class ShellWindow;

// Puts a window over the whole desktop (its page's view is moved over what the page draws), takes it
// off the taskbar and gives it an empty input shape so that every click goes to the window below.
Result<void> configure_overlay_window(ShellWindow& window);

// The X window behind a realised shell window.
std::optional<unsigned long> x_window_of(ShellWindow& window);

// Keeps unmanaged windows above all others. The window manager stacks only the windows it manages,
// and raising one of those would cover the overlay; so whenever another top-level window is mapped
// or restacked, the overlay is raised again.
class OverlayStacking {
public:
    OverlayStacking();
    ~OverlayStacking();
    OverlayStacking(OverlayStacking const&) = delete;
    OverlayStacking& operator=(OverlayStacking const&) = delete;

    void keep_above(ShellWindow& window);

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    void schedule_raise();
    void raise_all();

    GdkWindow* m_root = nullptr;
    std::vector<unsigned long> m_xids;
    guint m_pending = 0;
};

} // namespace korivane
