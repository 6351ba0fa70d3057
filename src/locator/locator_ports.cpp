/*
 * Fills LocatorPorts, in the order of its fields, with references to the platform's ports and the
 * system clock, owning none.
 */
#include "locator/locator_ports.h"

#include "platform/platform.h"

namespace korivane {

LocatorPorts locator_ports(Platform& platform)
{
    return { *platform.windows,         *platform.displays, *platform.screen_grabber,
             *platform.overlay_control, *platform.a11y,     *platform.ocr_engine,
             SystemClock::instance(),   *platform.office,   *platform.client_origins };
}

} // namespace korivane
