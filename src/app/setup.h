#pragma once

#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "app/window_startup.h"
#include "platform/paths.h"

namespace korivane {

// What the setup hook works with besides the application handle.
struct SetupContext {
    std::shared_ptr<OverlayReadiness> overlay_readiness;
    Paths const& paths;
};

// The window shell's one-time start-up callback, run on the main thread as the event loop starts.
// It never fails the start-up.
void setup_app(AppHandle& app, SetupContext const& context);

// The data folder of the run, created when missing (a failure is left to the later writes into it).
std::filesystem::path prepare_data_dir(Paths const& paths);

} // namespace korivane
