#pragma once

#include "guide/flow_context.h"
#include "platform/fake/fake_platform.h"
#include "router_fixture.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"

namespace korivane::test {

// A flow context over fakes: the application handle, the platform, the tracking services, a router
// over a temporary data folder, and empty state blocks.
struct FlowFixture {
    FlowFixture() = default;
    // A router built from this configuration (a provider pointed at a local stand-in, say).
    explicit FlowFixture(AiConfig config) : router(std::move(config)) {}

    testing::FakeAppHandle app;
    FakePlatform platform;
    testing::FakeTracking tracking { platform };
    RouterFixture router;
    Guarded<TargetWindowState> target_window;
    Guarded<std::optional<LastOverlay>> last_overlay;
    Guarded<ScreenBaseline> screen_baseline;
    FullFrameRing chat_screenshots;
    ClickCursor click_cursor;
    Guarded<ExportRecord> export_record;
    HeldComboCache held_combos;
    // The user's Cancel of the command the context serves.
    std::stop_source cancel;

    FlowContext context()
    {
        return FlowContext {
            app,           platform,     tracking.services, router.router_lock, router.router,
            target_window, last_overlay, screen_baseline,   chat_screenshots,   click_cursor,
            export_record, held_combos,  router.data_dir(), cancel.get_token()
        };
    }
};

} // namespace korivane::test
