// The program's commands and start-up on a real X desktop with the real pages and a real secret
// store: a page saves its settings and reads them back, and `.env`, the keyring and `usage.json`
// hold what they should; the panel's Settings dialog applies them and records hotkeys typed on the
// real keyboard.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <X11/keysym.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/program_commands.h"
#include "desktop/desktop_probe.h"
#include "desktop/page_script.h"
#include "desktop/private_keyring.h"
#include "desktop/program_shell.h"
#include "platform/linux/linux_platform.h"
#include "shell/shell.h"
#include "shell/shell_plugins.h"
#include "support/file_contents.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using test::PrivateKeyring;
using test::secret_service_on_bus;

class ProgramSettingsOnDesktop : public test::ProgramShellTest {
protected:
    void SetUp() override
    {
        if (secret_service_on_bus())
            GTEST_SKIP() << "a secret service already runs on this bus; the test uses only its own";
        m_keyring = std::make_unique<PrivateKeyring>(m_temp / "home");
        ASSERT_TRUE(m_keyring->started());
        ASSERT_TRUE(spin_until([] { return secret_service_on_bus(); }, 10s));

        // The panel registers its hotkeys at start and again after the dialog's Apply.
        ASSERT_NO_FATAL_FAILURE(open_shell(test::linux_platform_on_data_folder(data_dir()), data_dir(),
                                           [](ShellParts& parts) {
                                               parts.plugins.push_back(make_global_shortcuts_plugin());
                                           }));
        start_program();
    }

    std::filesystem::path data_dir() const { return m_temp / "data"; }

    test::TempDir m_temp;
    std::unique_ptr<PrivateKeyring> m_keyring;
};

TEST_F(ProgramSettingsOnDesktop, APageSavesItsSettingsAndReadsThemBack)
{
    // The page waits for start-up as the panel does, then reads what is in force.
    nlohmann::json settings;
    ASSERT_TRUE(spin_until(
        [&] {
            auto reply = invoke("get_settings", nlohmann::json::object());
            if (!reply.contains("value"))
                return false;
            settings = reply["value"];
            return true;
        },
        60s));
    EXPECT_EQ(settings["api_provider"], "managed");

    settings["api_provider"] = "ollama";
    settings["ollama_model"] = "llava:13b";
    settings["anthropic_api_key"] = " sk-ant-desktop ";
    settings["autopilot_min_cells"] = 1000;
    EXPECT_EQ(invoke("save_settings", { { "payload", settings } }),
              (nlohmann::json { { "value", nullptr } }));

    auto const saved = invoke("get_settings", nlohmann::json::object())["value"];
    EXPECT_EQ(saved["api_provider"], "ollama");
    EXPECT_EQ(saved["ollama_model"], "llava:13b");
    EXPECT_EQ(saved["anthropic_api_key"], "sk-ant-desktop");
    EXPECT_EQ(saved["autopilot_min_cells"], 200);

    auto const env_text = test::read_file(data_dir() / ".env");
    EXPECT_TRUE(env_text.starts_with("API_PROVIDER=ollama\n")) << env_text;
    EXPECT_NE(env_text.find("\nOLLAMA_MODEL=llava:13b\n"), std::string::npos) << env_text;
    EXPECT_NE(env_text.find("\nAUTOPILOT_MIN_CELLS=200\n"), std::string::npos) << env_text;
    EXPECT_TRUE(env_text.ends_with("\nANTHROPIC_API_KEY=stored-in-credential-manager\n")) << env_text;
    // There was no `.env`: it holds the 38 settings and the one key that was given, nothing else.
    EXPECT_EQ(std::ranges::count(env_text, '\n'), 39) << env_text;
    // The key went to the real keyring, under the isolated data folder's own names.
    auto const stored = m_platform.secret_store->read("Korivane-isolated/ANTHROPIC_API_KEY");
    // The folder reached the program through the platform alone: the process environment is as the
    // test found it (setenv beside the threads GDBus has running can crash the test).
    EXPECT_EQ(std::getenv("KORIVANE_DATA_DIR"), nullptr);
    ASSERT_TRUE(stored) << stored.error().render();
    EXPECT_EQ(*stored, std::optional<std::string>("sk-ant-desktop"));

    // The ledger: a reset writes today's empty ledger into usage.json.
    EXPECT_EQ(invoke("get_usage", nlohmann::json::object()),
              (nlohmann::json { { "value", { { "rows", nlohmann::json::array() } } } }));
    EXPECT_EQ(invoke("reset_usage", nlohmann::json::object()), (nlohmann::json { { "value", nullptr } }));
    auto const usage = nlohmann::json::parse(test::read_file(data_dir() / "usage.json"));
    EXPECT_EQ(usage["models"], nlohmann::json::object());
    EXPECT_TRUE(usage.contains("date") && usage.contains("month") && usage.contains("last_updated"))
        << usage.dump();

    // The clipboard, through GTK on the main thread.
    EXPECT_EQ(invoke("copy_text", { { "text", "copied from the panel" } }),
              (nlohmann::json { { "value", nullptr } }));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "copied from the panel");
    g_free(text);
}

// ---- the panel's Settings dialog ---------------------------------------------------------------

// Page helpers for the dialog tests (after the shared wait and button helpers): the dialog's controls.
constexpr char const* PAGE_HELPERS = R"js(
const openSettings = async () => {
  await until(() => [...document.querySelectorAll('.history .chat-text')].some((e) => e.textContent.startsWith('Korivane ready')), 'the ready line');
  // A first start's privacy notice stands over the panel, which stays inert until it is acknowledged.
  buttonNamed('I understand — continue')?.click();
  await until(() => !document.querySelector('.privacy-notice'), 'the privacy notice to close');
  document.querySelector('button.settings').click();
  await until(() => document.querySelector('.settings-dialog'), 'the dialog');
  await new Promise((resolve) => setTimeout(resolve, 300));
};
const footer = () => document.querySelector('.set-note')?.textContent ?? '';
const apply = async () => {
  buttonNamed('Apply').click();
  await until(() => footer() !== 'Changes take effect when you click Apply' && !buttonNamed('Saving…'), 'Apply to finish');
  return footer();
};
const chooseTab = async (name) => {
  [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === name).click();
  await new Promise((resolve) => setTimeout(resolve, 50));
};
// The capture box of a hotkey row, by the row's label; clicked and focused, it records.
const hotkeyBox = (label) => {
  const id = [...document.querySelectorAll('.hotkey-row .set-field')].find((l) => l.textContent === label).id;
  return document.querySelector(`[aria-describedby="${id}"]`);
};
const startRecording = async (label) => {
  const box = hotkeyBox(label);
  box.focus();
  box.click();
  await until(() => box.textContent.includes('Press combo…'), 'recording');
};
const recorded = async (label) => {
  const box = hotkeyBox(label);
  await until(() => !box.textContent.includes('Press combo…'), 'a recorded combination', 10000);
  return box.querySelector('.visually-hidden').textContent;
};
)js";

class SettingsDialogOnDesktop : public ProgramSettingsOnDesktop {
protected:
    // Runs a script in the panel with the helpers above; answers its value, or fails the test.
    nlohmann::json page(std::string const& body)
    {
        auto const outcome =
            desktop_probe::run_page_script(m_shell->web_view("panel"), std::string(desktop_probe::PAGE_WAIT_HELPERS) + PAGE_HELPERS + body, 60s);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.error) << outcome.error.value_or("");
        return nlohmann::json::parse(outcome.json.value_or("null"), nullptr, false);
    }

    nlohmann::json settings_now()
    {
        nlohmann::json reply;
        EXPECT_TRUE(spin_until(
            [&] {
                reply = invoke("get_settings", nlohmann::json::object());
                return reply.contains("value");
            },
            60s));
        return reply["value"];
    }

    // Gives the panel window the keyboard, as a click on it would.
    void focus_panel()
    {
        desktop_probe::Connection x;
        std::optional<Window> window;
        ASSERT_TRUE(
            spin_until([&] { return (window = x.viewable_window_named("Korivane")).has_value(); }, 30s));
        ASSERT_TRUE(desktop_probe::activate_window(*window));
        desktop_probe::spin_for(300ms);
    }

    // Types a combination on the real keyboard, letting the page see it.
    static void press_keys(std::string const& keys)
    {
        korivane::testing::run_command({ "xdotool", "key", "--clearmodifiers", keys });
        desktop_probe::spin_for(300ms);
    }
};

// The privacy notice in WebKitGTK itself: the panel behind it is inert, so neither Tab on the real
// keyboard nor a script's focus call reaches the task box before the notice is acknowledged.
TEST_F(SettingsDialogOnDesktop, ThePrivacyNoticeKeepsTheKeyboardAwayFromThePanelBehindIt)
{
    page("await until(() => document.querySelector('.privacy-notice'), 'the privacy notice'); return null;");
    focus_panel();
    for (int press = 1; press <= 6; ++press) {
        press_keys("Tab");
        EXPECT_EQ(page("return !!document.activeElement?.closest('.privacy-notice');"), true)
            << "Tab " << press << " left the notice";
    }
    EXPECT_EQ(page("const box = document.querySelector('#task-box'); box.focus();"
                   "return [!!box.closest('[inert]'), document.activeElement === box];"),
              nlohmann::json::parse("[true,false]"));
    page("buttonNamed('I understand — continue').click();"
         "await until(() => !document.querySelector('.privacy-notice'), 'the notice to close'); return null;");
    EXPECT_EQ(page("const box = document.querySelector('#task-box'); box.focus(); return document.activeElement === box;"),
              true);
}

TEST_F(SettingsDialogOnDesktop, ApplyWithoutChangesKeepsEverySettingAsItWas)
{
    // A stored key makes the round trip pass through the keyring as well.
    auto before = settings_now();
    before["anthropic_api_key"] = "sk-ant-round-trip";
    before["api_provider"] = "anthropic";
    before["hotkey_wrong"] = "Ctrl+Alt+KeyW";
    ASSERT_EQ(invoke("save_settings", { { "payload", before } }), (nlohmann::json { { "value", nullptr } }));
    before = settings_now();
    ASSERT_EQ(before.size(), 45u) << before.dump();

    EXPECT_EQ(page("await openSettings(); return await apply();"), "✓ Saved — no restart required");
    EXPECT_EQ(settings_now(), before);
    auto const env_text = test::read_file(data_dir() / ".env");
    EXPECT_NE(env_text.find("\nANTHROPIC_API_KEY=stored-in-credential-manager\n"), std::string::npos)
        << env_text;
}

// WebKitGTK reports the Super key as "Super" and puts no modifier flag on the keys pressed while it
// is held; the capture box reads it all the same. The window manager of the test desktop keeps
// Super+D (show the desktop) for itself, so the test types Super+K, which it leaves alone.
TEST_F(SettingsDialogOnDesktop, SuperAndAKeyRecordAsSuperInTheCaptureBox)
{
    page("await openSettings(); await chooseTab('Hotkeys'); return null;");
    focus_panel();
    page("await startRecording('Next step'); return null;");
    // Super alone records nothing: the box goes on recording.
    press_keys("super");
    EXPECT_EQ(page("return hotkeyBox('Next step').textContent.includes('Press combo…');"), true);
    press_keys("super+k");
    EXPECT_EQ(page("return await recorded('Next step');"), "Hotkey: Super+K. Click to record.");
    EXPECT_EQ(page("return await apply();"), "✓ Saved — no restart required");
    EXPECT_EQ(settings_now()["hotkey_next"], "Super+KeyK");
}

TEST_F(SettingsDialogOnDesktop, ARecordedIconHotkeyCollapsesThePanelAfterApply)
{
    page("await openSettings(); await chooseTab('Hotkeys'); return null;");
    focus_panel();
    page("await startRecording('Toggle icon mode'); return null;");
    press_keys("ctrl+shift+F5");
    EXPECT_EQ(page("return await recorded('Toggle icon mode');"), "Hotkey: Ctrl+Shift+F5. Click to record.");
    EXPECT_EQ(page("const note = await apply(); buttonNamed('OK').click(); return note;"),
              "✓ Saved — no restart required");
    EXPECT_EQ(settings_now()["hotkey_icon"], "Ctrl+Shift+F5");

    desktop_probe::Connection x;
    auto const panel = x.viewable_window_named("Korivane");
    ASSERT_TRUE(panel);
    // The registrations run in the page's queue after Apply has answered.
    EXPECT_TRUE(spin_until(
        [&] {
            return invoke("plugin:global-shortcut|is_registered", { { "shortcut", "Ctrl+Shift+F5" } }) ==
                   nlohmann::json { { "value", true } };
        },
        10s));
    press_keys("ctrl+shift+F5");
    EXPECT_TRUE(spin_until(
        [&] {
            auto const attributes = x.attributes(*panel);
            return attributes.width == 56 && attributes.height == 56;
        },
        10s));
}

TEST_F(SettingsDialogOnDesktop, APauseHotkeyAnotherClientHoldsIsReportedWhileTheRestIsSaved)
{
    page("await openSettings(); await chooseTab('Hotkeys'); return null;");
    focus_panel();
    page("await startRecording('Pause / cancel'); return null;");
    press_keys("ctrl+shift+F9");
    EXPECT_EQ(page("return await recorded('Pause / cancel');"), "Hotkey: Ctrl+Shift+F9. Click to record.");

    // Another client takes the combination before Apply registers it.
    desktop_probe::Connection x;
    Display* display = x.get();
    KeyCode const f9 = XKeysymToKeycode(display, XK_F9);
    unsigned const locks[] = { 0, Mod2Mask, LockMask, Mod2Mask | LockMask };
    for (unsigned lock : locks)
        XGrabKey(display, f9, ControlMask | ShiftMask | lock, DefaultRootWindow(display), True, GrabModeAsync,
                 GrabModeAsync);
    XSync(display, False);

    auto const footer =
        page("await chooseTab('Screen Guide'); document.querySelector('#set-thickness').value = '7';"
             "document.querySelector('#set-thickness').dispatchEvent(new Event('input', { bubbles: true }));"
             "const note = await apply(); buttonNamed('OK').click();"
             "await new Promise((resolve) => setTimeout(resolve, 300));"
             "return { note, open: !!document.querySelector('[role=dialog]') };");
    EXPECT_TRUE(footer["note"].get<std::string>().starts_with(
        "Saved, but not every shortcut could be set. Ctrl+Shift+F9: another program is already using this "
        "shortcut"))
        << footer.dump();
    EXPECT_EQ(footer["open"], true);
    auto const saved = settings_now();
    EXPECT_EQ(saved["hotkey_pause"], "Ctrl+Shift+F9");
    EXPECT_EQ(saved["overlay_thickness"], 7);
    for (unsigned lock : locks)
        XUngrabKey(display, f9, ControlMask | ShiftMask | lock, DefaultRootWindow(display));
    XSync(display, False);
}

} // namespace
} // namespace korivane
