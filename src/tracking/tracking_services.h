#pragma once

#include <memory>

#include "platform/platform.h"
#include "tracking/context_cache.h"
#include "tracking/last_click.h"
#include "tracking/overlay.h"
#include "tracking/overlay_host.h"
#include "tracking/window_tracker.h"
#include "util/clock.h"

namespace korivane {

// The overlay, the click state, the window tracker and the element-list cache of one run, built over
// the platform's ports. The ports and the host must outlive it.
struct TrackingServices {
    TrackingServices(Platform& platform, OverlayHost& host, Clock const& clock = SystemClock::instance());

    Overlay overlay;
    LastClickState clicks;
    WindowTracker tracker;
    ContextCache context_cache;
    // Declared last: its worker stops before the state it records into goes.
    ClickDescriber describer;
};

} // namespace korivane
