/*
 * Builds the set of Linux implementations behind the platform interfaces and hands it to the
 * caller as one object. The environment comes first because several of the others are constructed
 * from it.
 */
#include "platform/linux/linux_platform.h"

#include "platform/linux/a11y_host_client.h"
#include "platform/linux/espeak_speech.h"
#include "platform/linux/gio_launcher.h"
#include "platform/linux/gio_trash.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_overlay_control.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/linux_screen_grabber.h"
#include "platform/linux/linux_windows.h"
#include "platform/linux/no_office_automation.h"
#include "platform/linux/x_client_origins.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/linux/x_hotkey_probe.h"

namespace korivane {

Platform make_linux_platform()
{
    Platform platform;
    platform.env = std::make_unique<LinuxEnv>();
    // LinuxPaths keeps a reference to the environment. That object lives on the heap, so returning
    // the Platform moves its owner but not the object, and the reference stays valid.
    platform.paths = std::make_unique<LinuxPaths>(*platform.env);
    platform.trash = std::make_unique<GioTrash>();
    platform.launcher = std::make_unique<GioLauncher>();
    platform.secret_store = make_libsecret_store();
    platform.displays = std::make_unique<LinuxDisplays>();
    // The application folders are worked out here, once; a later change to HOME or the XDG data
    // variables does not reach LinuxWindows.
    platform.windows =
        std::make_unique<LinuxWindows>(LinuxWindows::application_dirs_from_environment(*platform.env));
    platform.screen_grabber = std::make_unique<LinuxScreenGrabber>();
    platform.overlay_control = std::make_unique<LinuxOverlayControl>();
    platform.ocr_engine = std::make_unique<TesseractOcrEngine>(*platform.env);
    platform.hotkey_probe = std::make_unique<XHotkeyProbe>();
    platform.speech = std::make_unique<EspeakSpeech>();
    platform.a11y = std::make_unique<A11yHostClient>(A11yHostClient::host_program(*platform.env));
    platform.office = std::make_unique<NoOfficeAutomation>();
    platform.client_origins = std::make_unique<XClientOrigins>();
    return platform;
}

} // namespace korivane
