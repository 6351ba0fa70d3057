#pragma once

#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/window_startup.h"
#include "platform/platform.h"

namespace korivane {

// What the setup hook works with besides the application handle. The platform outlives the run.
struct SetupContext {
    std::shared_ptr<OverlayReadiness> overlay_readiness;
    Platform& platform;
    // Started before the state is built, which keeps them.
    std::shared_ptr<TrackingServices> tracking;
};

// The window shell's one-time start-up callback, run on the main thread as the event loop starts.
// It never fails the start-up. The state is loaded on a worker thread (the secret store and the
// speech engine may block for seconds) and registered when it is complete; commands that need it
// are refused with the shell's "state not managed" text until then.
void setup_app(AppHandle& app, SetupContext const& context);

// The data folder of the run, created when missing (a failure is left to the later writes into it).
std::filesystem::path prepare_data_dir(Paths const& paths);

// Takes over an earlier version's data (unless the data folder is an isolated one) and deletes old
// debug files. Blocking file work.
void settle_data_folder(Paths const& paths, std::filesystem::path const& data_dir);

// Loads the state from the data folder: API keys moved from `.env` into the vault, the
// configuration, the speech thread told the configured voice, the usage ledger, the pruned session
// store, the stored sign-in. Blocking; every step falls back as its owner does, so it cannot fail.
std::shared_ptr<AppState> load_app_state(Platform& platform, std::filesystem::path const& data_dir,
                                         std::shared_ptr<TrackingServices> tracking);

} // namespace korivane
