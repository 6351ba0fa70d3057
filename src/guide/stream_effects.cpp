/*
 * Builds the callbacks through which a streamed caption reaches the pages, the overlay, the
 * screenshot hash and the accessibility walk. The FlowContext overload gathers references and
 * ports, and the other overload binds them into the lambdas, so both give the same kind of
 * effects.
 */
#include "guide/stream_effects.h"

#include "guide/flow_context.h"
#include "locator/element_enumeration.h"
#include "locator/keepwarm.h"

namespace korivane {

std::shared_ptr<KeepWarmLink> process_keep_warm_link(A11yDesktop a11y)
{
    // A function-local static is built once, even when threads race here, so the first caller's
    // ports stay in use from then on.
    static std::shared_ptr<KeepWarmLink> const link =
        std::make_shared<KeepWarmLink>([a11y] { return keepwarm_sender(a11y).channel(); });
    return link;
}

StreamSinkEffects flow_stream_effects(StreamEffectServices const& services)
{
    StreamSinkEffects effects;
    // The lambdas capture the app, the overlay and the ports, not the services struct, which may
    // be a temporary as in the overload below.
    effects.emit = [&app = services.app](std::string_view event, std::string payload) {
        app.emit_all(event, std::move(payload));
    };
    effects.show_subtitle = [&overlay = services.overlay](std::string const& caption) {
        // A subtitle that cannot be drawn is dropped: the caption also reaches the panel.
        if (auto update = overlay.make_update(OverlayKind::subtitle, std::nullopt, caption, std::nullopt, {}))
            (void)overlay.emit_update(std::move(*update));
    };
    effects.hash_target_screenshot = [capture = services.capture](std::optional<WindowId> window) {
        return hash_target_screenshot(capture, window);
    };
    effects.prime_walk = [a11y = services.a11y](WindowId window) { prime_walk_thread(a11y, window); };
    effects.keep_warm = process_keep_warm_link(services.a11y);
    return effects;
}

StreamSinkEffects flow_stream_effects(FlowContext& flow)
{
    Platform& p = flow.platform;
    return flow_stream_effects(StreamEffectServices {
        flow.app, flow.tracking.overlay, CapturePorts { *p.windows, *p.displays, *p.screen_grabber },
        A11yDesktop { *p.windows, *p.a11y } });
}

} // namespace korivane
