#pragma once

// The program's step commands as it registers them, on an application state loaded from a folder of
// its own, over a fake desktop whose guided application is followed. A test fixture derives from it
// and points the router at its model stand-in.

#include <memory>

#include "app/guide_command.h"
#include "app/setup.h"
#include "guide/model_answers.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"

namespace korivane::test {

class ProgramStepCommands {
protected:
    ProgramStepCommands()
    {
        add_guided_desktop(platform, true);
        app.app_folders.data = dir.path();
        add_guide_command(commands, platform, [](GuideHooks& hooks) {
            hooks.adjust_stream_effects = inline_hooks().adjust_stream_effects;
        });
        add_step_commands(commands, platform);
        state = load_app_state(platform, dir.path(), testing::fake_tracking_services(tracking));
        app.state().manage(state);
        state->target_window.lock()->followed_hwnd = GUIDED_APP;
    }

    TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    std::shared_ptr<testing::FakeTracking> tracking = std::make_shared<testing::FakeTracking>(platform);
    CommandTable commands;
    std::shared_ptr<AppState> state;
};

} // namespace korivane::test
