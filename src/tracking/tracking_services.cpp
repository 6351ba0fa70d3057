/*
 * Wires one run's tracking objects together over the platform ports. The tracker gets references
 * to the overlay and click state built before it, and the cache gets callbacks that walk a window
 * only when called.
 */
#include "tracking/tracking_services.h"

#include "capture/window_capture.h"
#include "locator/element_enumeration.h"
#include "locator/keepwarm.h"

namespace korivane {

TrackingServices::TrackingServices(Platform& platform, OverlayHost& host, Clock const& clock)
    : overlay({ *platform.displays, *platform.overlay_control, host, clock }), clicks(clock),
      tracker({ *platform.windows, *platform.overlay_control, overlay, host, clicks, clock }),
      context_cache({ *platform.windows, clicks, clock,
                      [&platform](WindowId window) {
                          return screen_cells(
                              { *platform.windows, *platform.displays, *platform.screen_grabber }, window);
                      },
                      [&platform, &clock](WindowId window) {
                          return a11y_bulk_walk({ *platform.windows, *platform.a11y }, window, clock);
                      },
                      [] { return keepwarm_window(); } }),
      describer(clicks, [&platform](Point point) { return describe_click_at(*platform.a11y, point); })
{
    // Joined here because the describer is constructed after the tracker; without this, counted
    // clicks would never be posted for description.
    tracker.set_click_describer(&describer);
}

} // namespace korivane
