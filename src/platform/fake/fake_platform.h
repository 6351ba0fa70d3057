#pragma once

#include <memory>

#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_hotkey_probe.h"
#include "platform/fake/fake_launcher.h"
#include "platform/fake/fake_ocr_engine.h"
#include "platform/fake/fake_paths.h"
#include "platform/fake/fake_pickers.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_speech.h"
#include "platform/fake/fake_trash.h"
#include "platform/platform.h"

namespace korivane {

// A Platform of in-memory fakes. Hand it to code under test as a Platform&, and reach the fakes
// through the typed accessors to fill them in and to look at what happened.
class FakePlatform : public Platform {
public:
    FakePlatform();
    FakePlatform(FakePlatform const&) = delete;
    FakePlatform& operator=(FakePlatform const&) = delete;

    FakeEnv& fake_env() { return *m_env; }
    FakePaths& fake_paths() { return *m_paths; }
    FakeTrash& fake_trash() { return *m_trash; }
    FakeLauncher& fake_launcher() { return *m_launcher; }
    FakeSecretStore& fake_secret_store() { return *m_secret_store; }
    FakeOcrEngine& fake_ocr_engine() { return *m_ocr_engine; }
    // The monitors, windows, pixels and overlay behind the four desktop ports.
    FakeDesktop& fake_desktop() { return *m_desktop; }
    FakeA11y& fake_a11y() { return *m_a11y; }
    FakeHotkeyProbe& fake_hotkey_probe() { return *m_hotkey_probe; }
    FakeSpeech& fake_speech() { return *m_speech; }
    FakePickers& fake_pickers() { return *m_pickers; }

private:
    // Views of the fakes that the Platform members own.
    FakeEnv* m_env;
    FakePaths* m_paths;
    FakeTrash* m_trash;
    FakeLauncher* m_launcher;
    FakeSecretStore* m_secret_store;
    FakeA11y* m_a11y;
    FakeOcrEngine* m_ocr_engine;
    std::unique_ptr<FakeDesktop> m_desktop;
    FakeHotkeyProbe* m_hotkey_probe;
    FakeSpeech* m_speech;
    FakePickers* m_pickers;
};

} // namespace korivane
