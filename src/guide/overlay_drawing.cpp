/*
 * Sends box, empty and repeated updates to the overlay, each built by make_update and then
 * emitted. Clearing and restoring also keep the tracker in step with the screen, since it would
 * otherwise redraw a removed pointer or leave a restored one behind when the window moves.
 */
#include "guide/overlay_drawing.h"

#include "tracking/window_tracker.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

} // namespace

void show_locate_box(FlowContext const& context, LocatedElement const& element)
{
    auto update =
        context.tracking.overlay.make_update(OverlayKind::box, element.bbox, std::nullopt, std::nullopt, {});
    if (!update) {
        LOG.warn("overlay make_update failed: {}", update.error());
        return;
    }
    if (auto sent = context.tracking.overlay.emit_update(std::move(*update)); !sent)
        LOG.warn("overlay emit failed: {}", sent.error());
}

Result<void> clear_overlay(FlowContext const& context)
{
    // The lock lasts for this statement only and is released before the tracker and overlay are
    // called. A plan copied earlier still holds the old serial, which is how a clear in between
    // can be noticed.
    ++context.target_window.lock()->pointer_cleared_serial;
    context.tracking.tracker.clear_tracked_pointer();
    auto update = TRY(context.tracking.overlay.make_update(OverlayKind::none, std::nullopt, std::nullopt,
                                                           std::nullopt, {}));
    return context.tracking.overlay.emit_update(std::move(update));
}

Result<void> restore_overlay(FlowContext const& context)
{
    auto const snapshot = context.last_overlay.snapshot();
    if (!snapshot)
        return {};
    auto update = TRY(context.tracking.overlay.make_update(snapshot->kind, snapshot->bbox, snapshot->text,
                                                           snapshot->ai_bbox, {}));
    TRY(context.tracking.overlay.emit_update(std::move(update)));
    // Reached only after the update was emitted, and a step presented without a box has nothing to
    // follow.
    if (snapshot->bbox)
        context.tracking.tracker.track_pointer_box(*snapshot->bbox, snapshot->kind, snapshot->text,
                                                   snapshot->window, true, {});
    return {};
}

} // namespace korivane
