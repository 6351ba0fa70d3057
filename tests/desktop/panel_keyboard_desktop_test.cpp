// The panel page's keyboard in the program's own WebKitGTK view, with real key presses on the X
// desktop. WebKitGTK hands the page Shift+Tab (the ISO_Left_Tab that X sends for it) as the key
// "Unidentified" with the code "Tab", where Chromium says "Tab": a check in Chromium alone cannot
// tell whether the page walks backwards. Each walk goes from the first control backwards past the
// first stop and forwards past the last one, in the panel, in the notices opened over a crowded
// panel, in the export dialog, in Settings, and out of a hotkey box that is recording. Settings
// closed with the keyboard before the settings were read keeps the user's settings.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program_commands.h"
#include "desktop/desktop_probe.h"
#include "desktop/guided_task_driver.h"
#include "desktop/held_answers.h"
#include "desktop/page_script.h"
#include "desktop/private_keyring.h"
#include "desktop/program_shell.h"
#include "shell/shell.h"
#include "shell/shell_plugins.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "widget_factory.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;

// Page helpers (after the shared wait and button helpers): the stops of the Tab order where the
// keyboard is kept (the topmost dialog, else the panel), and where the focus is among them.
constexpr char const* PAGE_HELPERS = R"js(
const STOPS = 'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const keyboardScope = () => {
  const roots = document.querySelectorAll('[data-modal-root]');
  const root = roots[roots.length - 1];
  return root ? root.querySelector('[role=dialog]') ?? root : document.querySelector('.panel-card');
};
const stops = () => [...keyboardScope().querySelectorAll(STOPS)].filter((el) => !el.closest('[inert]') && el.getClientRects().length > 0);
const describe = (el) => !el || el === document.body ? 'the body' :
  (el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.className || el.tagName);
const where = () => {
  const all = stops();
  return { at: all.indexOf(document.activeElement), count: all.length, on: describe(document.activeElement) };
};
// The key presses' ends as the page sees them: a press whose focus left the page brings none.
if (!window.__keyups) {
  window.__keyups = { n: 0 };
  document.addEventListener('keyup', () => (window.__keyups.n += 1), true);
}
// The capture box of a hotkey row in Settings, by the row's label.
const hotkeyBox = (label) => {
  const field = [...document.querySelectorAll('.hotkey-row .set-field')].find((l) => l.textContent === label);
  return field && document.querySelector(`[aria-describedby="${field.id}"]`);
};
const sendTask = async (task) => {
  const box = document.querySelector('#task-box');
  box.value = task;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  (await until(() => buttonNamed('Guide me') && !buttonNamed('Guide me').disabled && buttonNamed('Guide me'), 'the main button')).click();
};
const started = async () => {
  await until(() => [...document.querySelectorAll('.history .chat-text')].some((e) => e.textContent.startsWith('Korivane ready')), 'the ready line', 60000);
  buttonNamed('I understand — continue')?.click();
  await until(() => !document.querySelector('.privacy-notice'), 'the privacy notice to close');
};
)js";

// Where the focus is among the stops of the Tab order: its place (-1 when on none of them), how
// many there are, and what it is on.
struct FocusPlace {
    int at = -1;
    int count = 0;
    std::string on;
};

std::ostream& operator<<(std::ostream& out, FocusPlace const& place)
{
    return out << "stop " << place.at << " of " << place.count << " (" << place.on << ")";
}

class PanelKeyboardOnDesktop : public test::ProgramShellTest {
protected:
    void SetUp() override
    {
        if (test::secret_service_on_bus())
            GTEST_SKIP() << "a secret service already runs on this bus; the test uses only its own";
        ASSERT_NO_FATAL_FAILURE(start_on_desktop());
        page("await started(); return null;");
        focus_panel();
    }

    // A keyring of the test's own, the data folder with `.env` (and what `prepare_data` puts there),
    // and the program's shell and start-up; `add_parts` puts what a test needs before the commands.
    void start_on_desktop(std::function<void(ShellParts&)> const& add_parts = {})
    {
        m_keyring = std::make_unique<test::PrivateKeyring>(m_temp / "home");
        ASSERT_TRUE(m_keyring->started());
        ASSERT_TRUE(spin_until([] { return test::secret_service_on_bus(); }, 10s));

        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / ".env") << env_text();
        prepare_data();

        ASSERT_NO_FATAL_FAILURE(open_shell(test::linux_platform_on_data_folder(data_dir()), data_dir(),
                                           [&](ShellParts& parts) {
                                               parts.plugins.push_back(make_global_shortcuts_plugin());
                                               if (add_parts)
                                                   add_parts(parts);
                                           }));
        start_program();
    }

    virtual std::string env_text() const
    {
        return fmt::format("API_PROVIDER=ollama\nOLLAMA_BASE_URL={}\nSESSION_EXPORT_ENABLED=true\nTTS_ENABLED=false\n",
                           provider_url());
    }

    virtual void prepare_data() {}

    std::filesystem::path data_dir() const { return m_temp / "data"; }

    // A local provider on a port nobody listens on: a task fails at once, without the network.
    virtual std::string provider_url() const { return "http://127.0.0.1:9"; }

    // Runs a script in the panel with the helpers above; answers its value, or fails the test.
    nlohmann::json page(std::string const& body)
    {
        auto const outcome =
            desktop_probe::run_page_script(m_shell->web_view("panel"), std::string(desktop_probe::PAGE_WAIT_HELPERS) + PAGE_HELPERS + body, 90s);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.error) << outcome.error.value_or("");
        return nlohmann::json::parse(outcome.json.value_or("null"), nullptr, false);
    }

    Window panel_window()
    {
        desktop_probe::Connection x;
        std::optional<Window> window;
        EXPECT_TRUE(
            spin_until([&] { return (window = x.viewable_window_named("Korivane")).has_value(); }, 30s));
        return window.value_or(0);
    }

    // Gives the panel window the keyboard, as a click on it would.
    void focus_panel() { ASSERT_TRUE(desktop_probe::activate_window(panel_window())); }

    FocusPlace where()
    {
        auto const place = page("return where();");
        if (!place.is_object())
            return {};
        return { place.value("at", -1), place.value("count", 0), place.value("on", "") };
    }

    // Presses keys on the real keyboard and answers where the focus went, once the page has seen the
    // keys come up and what a focus change set going has run (or once it is plain they never will).
    FocusPlace press(std::string const& keys)
    {
        auto const before = page("return window.__keyups.n;").get<int>();
        korivane::testing::run_command({ "xdotool", "key", "--clearmodifiers", keys });
        page(fmt::format(
            "await until(() => window.__keyups.n > {}, 'the key to come up', 5000).catch(() => null);"
            "for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));"
            "return null;",
            before));
        return where();
    }

    // Puts the focus on the stop with that place (negative: from the end) and answers where it is.
    FocusPlace focus_stop(int place)
    {
        page(fmt::format("const all = stops(); all[({} + all.length) % all.length].focus(); return null;",
                         place));
        return where();
    }

    // The walk every place must allow: Shift+Tab from the first stop goes to the last and on back to
    // the one before it, Tab from there comes forward again and wraps from the last to the first.
    void walk_wraps_both_ways(std::string const& what)
    {
        SCOPED_TRACE(what);
        auto const first = focus_stop(0);
        ASSERT_EQ(first.at, 0) << first;
        int const n = first.count;
        ASSERT_GE(n, 1);
        auto const stop = [&](int at) { return (at % n + n) % n; };
        EXPECT_EQ(press("shift+Tab").at, stop(-1)) << where();
        EXPECT_EQ(press("shift+Tab").at, stop(-2)) << where();
        EXPECT_EQ(press("Tab").at, stop(-1)) << where();
        EXPECT_EQ(press("Tab").at, 0) << where();
        EXPECT_EQ(press("shift+Tab").at, stop(-1)) << where();
    }

    test::TempDir m_temp;
    std::unique_ptr<test::PrivateKeyring> m_keyring;
};

TEST_F(PanelKeyboardOnDesktop, ShiftTabWalksThePanelBackwardsAndWrapsBothWays)
{
    walk_wraps_both_ways("the panel");
}

TEST_F(PanelKeyboardOnDesktop, ShiftTabWalksSettingsBackwardsAndWraps)
{
    // Walked once the dialog stands as it will, for the stops not to change under the walk: until the
    // settings are read it shows no tab and its buttons are off, and once the list of Ollama's models
    // fails (nobody listens on its port) a box to type the model in comes up.
    page("document.querySelector('button.settings').click();"
         "await until(() => document.querySelector('.settings-dialog .reset-all:not([disabled])'),"
         "  'Settings with the settings read', 60000);"
         "await until(() => [...document.querySelectorAll('.settings-dialog .set-hint')].some("
         "  (hint) => hint.textContent.startsWith(\"Couldn't reach the Ollama server\")),"
         "  'the list of models to fail', 60000);"
         "return null;");
    walk_wraps_both_ways("Settings");
    EXPECT_EQ(page("return !!document.activeElement?.closest('.settings-dialog');"), true);
}

// With a step guided through gtk3-widget-factory by a provider on 127.0.0.1 that streams a kept
// answer, the export dialog holds its whole form: fields, options, the step's row and Save.
class PanelKeyboardWithAStep : public PanelKeyboardOnDesktop {
protected:
    void SetUp() override
    {
        m_provider.emplace("/api/chat", std::vector { test::ollama_recorded_reply(
                                            test::guided_task_answer("task_answer.json"), { 48, 0ms, {} }) });
        m_factory.emplace(true, 800, 600);
        ASSERT_TRUE(desktop_probe::activate_window(m_factory->window()));
        PanelKeyboardOnDesktop::SetUp();
    }

    std::string provider_url() const override { return m_provider->base_url(); }

    std::optional<test::FakeProvider> m_provider;
    std::optional<korivane::testing::WidgetFactory> m_factory;
};

TEST_F(PanelKeyboardWithAStep, ShiftTabWalksTheExportDialogBackwardsAndWraps)
{
    page(R"js(
      await sendTask('Switch on the toggle and tick the check box');
      await until(() => document.querySelector('.step-box.state-guiding'), 'the step', 60000);
      return null;)js");
    page(R"js(
      document.querySelector('#more-actions').click();
      (await until(() => buttonNamed('💾 Save this session'), 'the quick menu')).click();
      await until(() => document.querySelector('.export-dialog #export-title'), 'the export form', 30000);
      await until(() => document.activeElement?.closest('[role=dialog]'), 'the focus in the dialog');
      return null;)js");
    // Sending the task brought the application to the front; the user comes back to the panel.
    focus_panel();
    walk_wraps_both_ways("the export dialog");
    EXPECT_EQ(page("return !!document.activeElement?.closest('[role=dialog]');"), true);
}

// A task that fails for want of a window or a model leaves its notice below the conversation; a long
// text in the task box, the quick menu, the smallest window and the view zoomed in (as for a user who
// reads large text) crowd the panel until the notices fold, and the folded notice opens them whole
// over the panel, where the keyboard starts on the first notice.
TEST_F(PanelKeyboardOnDesktop, TheNoticesOverACrowdedPanelOpenOnTheirFirstNoticeAndWalkBothWays)
{
    page(R"js(
      await sendTask('Open the settings');
      await until(() => document.querySelector('.banners .banner') || document.querySelector('.history .chat-failure'),
        'the failed task\'s notice', 60000);
      const box = document.querySelector('#task-box');
      box.value = 'I want every heading in this document in the same font as the body text, but one size larger ' +
        'and bold, and the captions under the pictures in italics, without touching the footnotes or the table of ' +
        'contents at the end, and then save a copy as a PDF next to the original.';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('#more-actions').click();
      await until(() => document.querySelector('.quick-menu'), 'the quick menu');
      return null;)js");
    auto const smallest = korivane::testing::run_command(
        { "xdotool", "windowsize", std::to_string(panel_window()), "360", "380" });
    ASSERT_EQ(smallest.status, 0);
    webkit_web_view_set_zoom_level(m_shell->web_view("panel"), 1.5);
    auto const opener = page(R"js(
      const shown = (el) => el && el.getClientRects().length > 0;
      const opener = await until(() => [document.querySelector('.notices-line'),
        ...document.querySelectorAll('.banner-text[role=button]')].find(shown), 'the notices to fold', 30000);
      opener.focus();
      return describe(opener);)js");
    ASSERT_TRUE(opener.is_string()) << page(R"js(
      const card = document.querySelector('.panel-card');
      return { size: [innerWidth, innerHeight], waiting: card.dataset.yield ?? '',
        banners: [...document.querySelectorAll('.banner')].map((b) => b.className) };)js")
                                           .dump();
    focus_panel();
    press("Return");
    EXPECT_EQ(page(R"js(
      await until(() => document.querySelector('.notices-pop'), 'the notices over the panel', 10000);
      return document.activeElement === document.querySelector('.notices-list > .notice-item');)js"),
              true)
        << "the notices opened with the focus on " << where().on;
    walk_wraps_both_ways("the notices over the panel");
    press("Escape");
    EXPECT_EQ(page("return !document.querySelector('.notices-pop') && describe(document.activeElement);"),
              opener);
}

// A hotkey box that is recording gives Shift+Tab back to the dialog, which moves the focus to the
// control before it: the key is never taken as the new hotkey.
TEST_F(PanelKeyboardOnDesktop, ARecordingHotkeyBoxLetsShiftTabMoveTheFocus)
{
    auto const before = page(R"js(
      document.querySelector('button.settings').click();
      await until(() => document.querySelector('.settings-dialog'), 'Settings');
      [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Hotkeys').click();
      const box = await until(() => hotkeyBox('Next step'), 'the hotkey rows');
      box.focus();
      box.click();
      await until(() => box.textContent.includes('Press combo…'), 'recording');
      return { at: where().at, shown: box.querySelector('.visually-hidden').textContent };)js");
    ASSERT_TRUE(before.is_object()) << before.dump();
    auto const box_at = before.value("at", -1);
    ASSERT_GE(box_at, 1);
    EXPECT_EQ(press("shift+Tab").at, box_at - 1) << where();
    EXPECT_EQ(page("return hotkeyBox('Next step').querySelector('.visually-hidden').textContent;"),
              before["shown"]);
    // Tab brings the keyboard back to the box, which is no longer recording.
    EXPECT_EQ(press("Tab").at, box_at) << where();
    EXPECT_EQ(page("return document.activeElement.textContent.includes('Press combo…');"), false);
}

// ---- Settings closed before the settings were read ---------------------------------------------

// The user's settings, far from the built-in defaults wherever a copy of those would show.
constexpr char const* USER_ENV = "API_PROVIDER=ollama\nOLLAMA_BASE_URL=http://127.0.0.1:9\nOLLAMA_MODEL=llava:13b\n"
                                 "UI_LANGUAGE=zh-Hans\nHOTKEY_NEXT=Ctrl+Alt+KeyN\nSUBTITLE_ENABLED=false\n"
                                 "SESSION_EXPORT_ENABLED=true\nTTS_ENABLED=true\n";

enum class Step { StartUpRead, DialogRead, Close };

void PrintTo(Step step, std::ostream* out)
{
    *out << (step == Step::StartUpRead ? "start-up read" : step == Step::DialogRead ? "dialog read" : "close");
}

// [the order of the reads' answers and the closing, how Settings is closed]
using ReadsOrder = std::tuple<std::vector<Step>, std::string>;

std::string reads_order_name(::testing::TestParamInfo<ReadsOrder> const& info)
{
    std::string name;
    for (auto step : std::get<0>(info.param))
        name += step == Step::StartUpRead ? "StartUpRead" : step == Step::DialogRead ? "DialogRead" : "Close";
    return name + "_" + std::get<1>(info.param);
}

// Settings opened before the panel's start-up read of the settings has answered; that read, the
// dialog's own and the closing (Escape, or Enter on Cancel) come in the order of the case; then Mute
// (after Escape) or Autopilot (after Cancel) saves. The answers to both reads are held back until
// the test lets each go.
class SettingsReadsHeldOnDesktop : public PanelKeyboardOnDesktop,
                                   public ::testing::WithParamInterface<ReadsOrder> {
protected:
    void SetUp() override
    {
        if (test::secret_service_on_bus())
            GTEST_SKIP() << "a secret service already runs on this bus; the test uses only its own";
        ASSERT_NO_FATAL_FAILURE(start_on_desktop([this](ShellParts& parts) {
            m_reads = std::make_shared<test::HeldAnswers>(parts.dispatcher, "get_settings", 2);
            parts.dispatcher = m_reads;
        }));
    }

    void TearDown() override
    {
        if (m_reads)
            m_reads->release_all();
        PanelKeyboardOnDesktop::TearDown();
    }

    std::string env_text() const override { return USER_ENV; }

    // Lets a held read's answer go and waits until the page has had it.
    void answer(std::size_t place)
    {
        ASSERT_TRUE(m_reads->release(place));
        ASSERT_TRUE(spin_until([&] { return m_reads->forwarded(place); }, 30s));
        page("for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0)); return null;");
    }

    std::shared_ptr<test::HeldAnswers> m_reads;
};

constexpr char const* READY_LINE = "(text) => text.startsWith('Korivane 已就绪')";

TEST_P(SettingsReadsHeldOnDesktop, ClosingPutsBackTheUsersSettingsAndAQuickToggleSavesThem)
{
    auto const& [order, closing] = GetParam();
    ASSERT_TRUE(spin_until([&] { return m_reads->asked() == 1; }, 60s)) << "the start-up read was never sent";
    // A first start: the privacy notice stands over the panel until it is acknowledged.
    page("(await until(() => document.querySelector('.privacy-notice .primary'), 'the privacy notice', 30000)).click();"
         "await until(() => !document.querySelector('.privacy-notice'), 'the notice to close');"
         "document.querySelector('button.settings').click(); return null;");
    focus_panel();
    ASSERT_TRUE(spin_until([&] { return m_reads->asked() == 2; }, 30s)) << "Settings did not read the settings";
    EXPECT_EQ(page("return !!document.querySelector('.settings-dialog');"), true);

    for (auto step : order) {
        if (step == Step::StartUpRead) {
            answer(0);
            page(fmt::format("await until(() => [...document.querySelectorAll('.history .chat-text')]"
                             ".map((e) => e.textContent).some({}), 'the ready line', 60000); return null;",
                             READY_LINE));
        } else if (step == Step::DialogRead) {
            answer(1);
        } else {
            if (closing == "Cancel") {
                page("[...document.querySelectorAll('.settings-buttons button')][1].focus(); return null;");
                press("Return");
            } else {
                press("Escape");
            }
            page("await until(() => !document.querySelector('.settings-dialog'), 'Settings to close'); return null;");
        }
    }
    page(fmt::format("await until(() => [...document.querySelectorAll('.history .chat-text')]"
                     ".map((e) => e.textContent).some({}), 'the ready line', 60000); return null;",
                     READY_LINE));

    auto const mute = closing == "Escape";
    if (mute) {
        page("document.querySelector('#more-actions').click();"
             "(await until(() => document.querySelector('.quick-menu button[aria-pressed]'), 'the quick menu')).click();"
             "return null;");
    } else {
        page("document.querySelector('.autopilot').click(); return null;");
    }

    nlohmann::json saved;
    ASSERT_TRUE(spin_until(
        [&] {
            saved = invoke("get_settings")["value"];
            return mute ? saved.value("tts_enabled", true) == false : saved.value("auto_advance", false) == true;
        },
        30s))
        << saved.dump();
    EXPECT_EQ(saved["api_provider"], "ollama");
    EXPECT_EQ(saved["ollama_model"], "llava:13b");
    EXPECT_EQ(saved["ui_language"], "zh-Hans");
    EXPECT_EQ(saved["hotkey_next"], "Ctrl+Alt+KeyN");
    EXPECT_EQ(saved["subtitle_enabled"], false);
    EXPECT_EQ(saved["session_export_enabled"], true);
    EXPECT_EQ(saved["tts_enabled"], !mute);
    // The panel runs on them too: in Chinese, with the user's Next key in its legend.
    EXPECT_EQ(page("return [document.querySelector('button.settings').getAttribute('aria-label'),"
                   "  document.querySelector('.hotkey-legend .keycap').textContent];"),
              nlohmann::json::parse(R"(["设置", "Ctrl+Alt+N"])"));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SettingsReadsHeldOnDesktop,
    ::testing::Combine(::testing::Values(std::vector { Step::StartUpRead, Step::Close, Step::DialogRead },
                                         std::vector { Step::DialogRead, Step::Close, Step::StartUpRead },
                                         std::vector { Step::Close, Step::StartUpRead, Step::DialogRead }),
                       ::testing::Values(std::string("Escape"), std::string("Cancel"))),
    reads_order_name);

} // namespace
} // namespace korivane
