#include "platform/fake/fake_platform.h"

namespace korivane {

FakePlatform::FakePlatform() : m_desktop(std::make_unique<FakeDesktop>())
{
    auto env = std::make_unique<FakeEnv>();
    auto paths = std::make_unique<FakePaths>();
    auto trash = std::make_unique<FakeTrash>();
    auto secret_store = std::make_unique<FakeSecretStore>();
    m_env = env.get();
    m_paths = paths.get();
    m_trash = trash.get();
    m_secret_store = secret_store.get();
    this->env = std::move(env);
    this->paths = std::move(paths);
    this->trash = std::move(trash);
    auto launcher_port = std::make_unique<FakeLauncher>();
    m_launcher = launcher_port.get();
    launcher = std::move(launcher_port);
    this->secret_store = std::move(secret_store);
    displays = std::make_unique<FakeDisplays>(*m_desktop);
    windows = std::make_unique<FakeWindows>(*m_desktop);
    screen_grabber = std::make_unique<FakeScreenGrabber>(*m_desktop);
    overlay_control = std::make_unique<FakeOverlayControl>(*m_desktop);
    auto a11y = std::make_unique<FakeA11y>();
    m_a11y = a11y.get();
    this->a11y = std::move(a11y);
    auto ocr = std::make_unique<FakeOcrEngine>();
    m_ocr_engine = ocr.get();
    ocr_engine = std::move(ocr);
    auto hotkeys = std::make_unique<FakeHotkeyProbe>();
    auto speech_port = std::make_unique<FakeSpeech>();
    m_hotkey_probe = hotkeys.get();
    m_speech = speech_port.get();
    hotkey_probe = std::move(hotkeys);
    speech = std::move(speech_port);
    auto pickers_port = std::make_unique<FakePickers>();
    m_pickers = pickers_port.get();
    pickers = std::move(pickers_port);
}

} // namespace korivane
