/*
 * Exits with code 0 on the panel's close request; other labels and events do nothing.
 */
#include "app/window_events.h"

#include "app/window_startup.h"

namespace korivane {

void on_window_event(AppHandle& app, std::string_view label, WindowEvent event)
{
    if (label == PANEL_LABEL && event == WindowEvent::close_requested)
        app.exit(0);
}

} // namespace korivane
