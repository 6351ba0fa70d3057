#include "shell/desktop_tracking.h"

#include "platform/linux/x_desktop_events.h"
#include "shell/shell.h"
#include "shell/shell_overlay_host.h"
#include "tracking/tracking_services.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::track" };

// Everything the tracking needs for the life of the run, in construction order.
struct DesktopTracking {
    DesktopTracking(Shell& shell, Platform& platform) : host(shell), services(platform, host)
    {
        thread.emplace(services.tracker, [] {
            auto events = make_x_desktop_events();
            if (!events) {
                LOG.warn("display-watch: {}", events.error().render());
                return std::unique_ptr<DesktopEvents>();
            }
            return std::move(*events);
        });
    }

    ShellOverlayHost host;
    TrackingServices services;
    // Ended by the shell before it goes (see stop_desktop_tracking), not by the last owner of the
    // services: that may be the tracker thread itself, in the middle of a window event.
    std::optional<WindowTrackerThread> thread;
};

} // namespace

std::shared_ptr<TrackingServices> start_desktop_tracking(Shell& shell, Platform& platform)
{
    if (auto running = shell.state().get<TrackingServices>())
        return running;
    auto tracking = std::make_shared<DesktopTracking>(shell, platform);
    // The tracker's cue to re-evaluate the target window is given by the command surface; until it
    // hands one over, the display-change work runs without it.
    tracking->services.tracker.attach_app([] {});
    std::shared_ptr<TrackingServices> services(tracking, &tracking->services);
    shell.state().manage(services);
    shell.state().manage(std::move(tracking));
    return services;
}

void stop_desktop_tracking(Shell& shell)
{
    if (auto running = shell.state().get<DesktopTracking>())
        running->thread.reset();
}

} // namespace korivane
