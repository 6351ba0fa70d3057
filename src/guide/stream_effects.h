#pragma once

#include "capture/window_capture.h"
#include "locator/search_roots.h"
#include "platform/app_handle.h"
#include "router/stream_sink.h"
#include "tracking/overlay.h"

// What the guidance flows' streamed caption does outside the sink: events to the pages, the overlay
// subtitle, and the side work of the first piece.
namespace korivane {

struct FlowContext;

// The services the effects act through; they must outlive every sink built over them.
struct StreamEffectServices {
    // Events go to every page.
    AppHandle& app;
    Overlay& overlay;
    CapturePorts capture;
    A11yDesktop a11y;
};

// "stream_chunk" and "stream_reset" to every page, the caption as the overlay's subtitle, the
// target's fingerprint from a fresh capture, the accessibility priming walk, and the process's one
// keep-warm link.
StreamSinkEffects flow_stream_effects(StreamEffectServices const& services);
StreamSinkEffects flow_stream_effects(FlowContext& flow);

// The process's keep-warm link: the keep-warm thread is started over these ports at the first
// hand-off; later calls return the same link whatever ports they bring.
std::shared_ptr<KeepWarmLink> process_keep_warm_link(A11yDesktop a11y);

} // namespace korivane
