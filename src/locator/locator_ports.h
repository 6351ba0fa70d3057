#pragma once

#include "capture/window_capture.h"
#include "locator/adapters/app_adapter.h"
#include "platform/a11y.h"
#include "platform/client_origins.h"
#include "platform/displays.h"
#include "platform/ocr_engine.h"
#include "platform/office_automation.h"
#include "platform/overlay_control.h"
#include "platform/screen_grabber.h"
#include "platform/windows.h"
#include "util/clock.h"

namespace korivane {

struct Platform;

// The desktop the locator reads: windows, monitors and pixels for its captures, the overlay it
// takes off the screen for a fresh look, the accessibility tree, the text recogniser, and the clock
// its timings and trace stamps come from. Every port must outlive the locate, and the accessibility
// and window ports also any search thread it left running.
struct LocatorPorts {
    Windows& windows;
    Displays& displays;
    ScreenGrabber& grabber;
    OverlayControl& overlay;
    A11y& a11y;
    OcrEngine& ocr;
    Clock const& clock;
    // The office applications the adapters ask.
    OfficeAutomation& office;
    ClientOrigins& client_origins;

    CapturePorts capture() const { return { windows, displays, grabber }; }
    AdapterPorts adapters() const { return { windows, a11y, office, client_origins }; }
};

// The program's own ports with the system clock.
LocatorPorts locator_ports(Platform& platform);

} // namespace korivane
