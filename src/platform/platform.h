#pragma once

#include <memory>

#include "platform/a11y.h"
#include "platform/displays.h"
#include "platform/env.h"
#include "platform/hotkey_probe.h"
#include "platform/launcher.h"
#include "platform/ocr_engine.h"
#include "platform/overlay_control.h"
#include "platform/paths.h"
#include "platform/pickers.h"
#include "platform/screen_grabber.h"
#include "platform/secret_store.h"
#include "platform/speech.h"
#include "platform/trash.h"
#include "platform/windows.h"

namespace korivane {

// One instance of each platform port. The program builds the real one at start-up
// (make_linux_platform, platform/linux/linux_platform.h); tests build a FakePlatform
// (platform/fake/fake_platform.h). A port may refer to another of the same Platform (Paths reads
// Env); the ports live on the heap, so moving the Platform keeps such references valid.
struct Platform {
    std::unique_ptr<Env> env;
    std::unique_ptr<Paths> paths;
    std::unique_ptr<Trash> trash;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<SecretStore> secret_store;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<Windows> windows;
    std::unique_ptr<ScreenGrabber> screen_grabber;
    std::unique_ptr<OverlayControl> overlay_control;
    std::unique_ptr<A11y> a11y;
    std::unique_ptr<OcrEngine> ocr_engine;
    // Held keys and speech output.
    std::unique_ptr<HotkeyProbe> hotkey_probe;
    std::unique_ptr<Speech> speech;
    // The folder and file dialogs; the window shell fills it in once GTK runs (none before).
    std::unique_ptr<Pickers> pickers;
};

} // namespace korivane
