#pragma once

#include <memory>

#include "platform/platform.h"
#include "support/fake_overlay_host.h"
#include "tracking/tracking_services.h"
#include "util/clock.h"

namespace korivane::testing {

// The run's tracking services over a platform (a fake one in unit tests), with an overlay host that
// records what the overlay logic sends. No tracker thread runs.
struct FakeTracking {
    explicit FakeTracking(Platform& platform, Clock const& clock = SystemClock::instance())
        : services(platform, host, clock)
    {}

    FakeOverlayHost host;
    TrackingServices services;
};

// The services of a new fake tracking, keeping the whole of it alive.
inline std::shared_ptr<TrackingServices> fake_tracking_services(std::shared_ptr<FakeTracking> const& tracking)
{
    return std::shared_ptr<TrackingServices>(tracking, &tracking->services);
}

inline std::shared_ptr<TrackingServices> fake_tracking_services(Platform& platform)
{
    return fake_tracking_services(std::make_shared<FakeTracking>(platform));
}

} // namespace korivane::testing
