// The panel page's keyboard in the program's own WebKitGTK view, with real key presses on the X
// desktop. WebKitGTK hands the page Shift+Tab (the ISO_Left_Tab that X sends for it) as the key
// "Unidentified" with the code "Tab", where Chromium says "Tab": a check in Chromium alone cannot
// tell whether the page walks backwards. Each walk goes from the first control backwards past the
// first stop and forwards past the last one, in the panel, in the notices opened over a crowded
// panel, in the export dialog, in Settings, and out of a hotkey box that is recording. Settings
// closed with the keyboard before the settings were read keeps the user's settings; every control
// of each Settings tab is a stop both ways and takes the focus whole in sight with its label; a
// screen reader reads only the tab shown as selected, in Settings and in About; the pointer colour
// is chosen by keyboard; the window list and the recent tasks keep the keyboard while open and give
// it back; the Chinese panel says so in its document and shows no English in the recent tasks; and
// every pop-over (the window list, the recent tasks, the pointer colours, the right-click menu), in
// each language and at a small and a roomy size, answers ↑, ↓, Home and End with its rows whole in
// sight and gives the focus back to where it was after Escape, a choice and a click outside, the
// colours opening inside the window beside their swatch, on the first real click too. Every menu
// gives the keyboard back too: the quick menu to ···, the icon's menu to the icon (which takes the
// keyboard on collapsing, as the task box does on expanding), and the right-click menu opened while
// typing to the task box with its caret where it was; a click on a blank part of the panel leaves
// the keyboard in the task box. No press of the pointer takes the typing: a click on the title bar
// moves nothing, a drag by it moves the window, a click on the status line (and a letter typed while
// it is pressed), a drag of the conversation's scroll bar or of Settings' body's leave the keyboard
// where it was; a press on text keeps what it selects: Ctrl+C or a letter during a drag over the
// conversation leaves the task box whole and copies the words, a drag from beside text (the role mark,
// a margin, a Settings hint's edge) selects, while a slipped click, a drag over a space and a middle
// click leave the next letter in the task box, and a click on a hint leaves Settings' body scrolled.
// Ctrl+C with nothing selected leaves the clipboard as it was. A Shift+click extends a selection from a
// double-clicked word or from the click before it, in the conversation and in a Settings hint, and
// Ctrl+C copies it. Enter on Apply keeps the keyboard through the save and a refusal, so a second Enter
// saves again, and a refusal that comes after Escape closed Settings is said in the conversation.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/program_commands.h"
#include "desktop/desktop_probe.h"
#include "desktop/guided_task_driver.h"
#include "desktop/held_answers.h"
#include "desktop/page_script.h"
#include "desktop/panel_driver.h"
#include "desktop/private_keyring.h"
#include "desktop/program_shell.h"
#include "session/session_files.h"
#include "session/session_record.h"
#include "shell/shell.h"
#include "shell/shell_plugins.h"
#include "support/run_command.h"
#include "support/session_ids.h"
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
  return root ? root.querySelector('[role=dialog]') ?? root : document.querySelector('.panel-card') ?? document.body;
};
const stops = () => [...keyboardScope().querySelectorAll(STOPS)].filter((el) => el.tabIndex >= 0 && !el.closest('[inert]') && el.getClientRects().length > 0);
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
// How much of a control is in sight, in per cent rounded down: its box, together with its label when
// that scrolls with it, after the window and every ancestor that clips or scrolls.
const labelOf = (el) => el.labels?.[0] ??
  document.getElementById((el.getAttribute('aria-labelledby') ?? el.getAttribute('aria-describedby') ?? '').split(' ')[0]);
const inSight = (el) => {
  const clips = (a) => getComputedStyle(a).overflowY !== 'visible' || getComputedStyle(a).overflowX !== 'visible';
  let scroller = el.parentElement;
  while (scroller && !clips(scroller)) scroller = scroller.parentElement;
  const label = labelOf(el);
  const own = el.getBoundingClientRect();
  const named = label && scroller?.contains(label) ? label.getBoundingClientRect() : own;
  const box = { top: Math.min(own.top, named.top), bottom: Math.max(own.bottom, named.bottom), left: own.left, right: own.right };
  let seen = { ...box };
  const cut = (r) => (seen = { top: Math.max(seen.top, r.top), bottom: Math.min(seen.bottom, r.bottom),
    left: Math.max(seen.left, r.left), right: Math.min(seen.right, r.right) });
  cut({ top: 0, left: 0, bottom: innerHeight, right: innerWidth });
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    if (!clips(a)) continue;
    const r = a.getBoundingClientRect();
    cut({ top: r.top + a.clientTop, left: r.left + a.clientLeft, bottom: r.top + a.clientTop + a.clientHeight, right: r.left + a.clientLeft + a.clientWidth });
  }
  const area = (r) => Math.max(0, r.bottom - r.top) * Math.max(0, r.right - r.left);
  return area(box) === 0 ? 0 : Math.floor((area(seen) / area(box)) * 100);
};
// Where the focus is, once the page has drawn what the focus change set going (two frames; a page
// that draws no frames is not waited for long): its place among the stops, its name, how much of it
// is in sight, and whether it is in a list opened over the panel.
const focusNow = async () => {
  for (let i = 0; i < 2; i++)
    await Promise.race([new Promise((resolve) => requestAnimationFrame(resolve)), new Promise((resolve) => setTimeout(resolve, 250))]);
  const el = document.activeElement;
  return { at: stops().indexOf(el), on: describe(el), seen: el && el !== document.body ? inSight(el) : 0,
    list: !!el?.closest?.('.picker-pop, .session-picker, .color-list') };
};
// Waits until the stops of the Tab order stay the same for a while (a tab's lists and checks answered).
const steady = async () => {
  let last = '';
  let same = 0;
  await until(() => {
    const now = stops().map(describe).join('|');
    same = now === last ? same + 1 : 0;
    last = now;
    return same >= 8;
  }, 'the stops to settle', 30000);
};
const openSettingsRead = async () => {
  document.querySelector('button.settings').click();
  await until(() => document.querySelector('.settings-dialog .reset-all:not([disabled])'), 'Settings with the settings read', 60000);
};
// Waits until the page's window has the size the desktop gave it.
const sized = (width, height) => until(() => innerWidth === width && innerHeight === height, 'the window size ' + width + 'x' + height, 10000);
const started = async () => {
  await until(() => [...document.querySelectorAll('.history .chat-text')].some((e) => /^Korivane (ready|已就绪|已就緒)/.test(e.textContent)), 'the ready line', 60000);
  document.querySelector('.privacy-notice .primary')?.click();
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

        ASSERT_NO_FATAL_FAILURE(
            open_shell(test::linux_platform_on_data_folder(data_dir()), data_dir(), [&](ShellParts& parts) {
                parts.plugins.push_back(make_global_shortcuts_plugin());
                if (add_parts)
                    add_parts(parts);
            }));
        start_program();
    }

    virtual std::string env_text() const
    {
        return fmt::format(
            "API_PROVIDER=ollama\nOLLAMA_BASE_URL={}\nSESSION_EXPORT_ENABLED=true\nTTS_ENABLED=false\n",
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

    // Presses keys on the real keyboard, the modifiers held meanwhile let go or kept, and waits until
    // the page has seen the keys come up (or until it is plain they never will), then for what
    // `after` runs in the page.
    void press_keys(std::string const& keys, bool clear_modifiers, std::string_view after = "")
    {
        auto const before = page("return window.__keyups.n;").get<int>();
        std::vector<std::string> command { "xdotool", "key" };
        if (clear_modifiers)
            command.emplace_back("--clearmodifiers");
        command.push_back(keys);
        korivane::testing::run_command(command);
        page(fmt::format(
            "await until(() => window.__keyups.n > {}, 'the key to come up', 5000).catch(() => null);"
            "{}return null;",
            before, after));
    }

    // Presses keys on the real keyboard and answers where the focus went, once the page has seen the
    // keys come up and what a focus change set going has run (or once it is plain they never will).
    FocusPlace press(std::string const& keys)
    {
        press_keys(keys, true,
                   "for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));");
        return where();
    }

    // Presses a key so many times, one press at a time, and answers where the focus went each time.
    nlohmann::json walk(std::string const& key, int times)
    {
        auto steps = nlohmann::json::array();
        auto ups = page("window.__before = document.activeElement; return window.__keyups.n;").get<int>();
        for (int i = 0; i < times; ++i) {
            korivane::testing::run_command({ "xdotool", "key", "--clearmodifiers", key });
            // WebKitGTK may move the focus out of a select only after the key has come up.
            auto step = page(fmt::format(
                "await until(() => window.__keyups.n > {}, 'the key to come up', 5000).catch(() => null);"
                "await until(() => document.activeElement !== window.__before, 'the focus to move', 2000)"
                "  .catch(() => null);"
                "window.__before = document.activeElement;"
                "return {{ ups: window.__keyups.n, ...await focusNow() }};",
                ups));
            ups = step.value("ups", ups);
            steps.push_back(std::move(step));
        }
        return steps;
    }

    // Gives the panel window that size, as the user would by dragging its edge.
    void resize_panel(int width, int height)
    {
        ASSERT_EQ(korivane::testing::run_command({ "xdotool", "windowsize", std::to_string(panel_window()),
                                                   std::to_string(width), std::to_string(height) })
                      .status,
                  0);
        page(fmt::format("await sized({}, {}); return null;", width, height));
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

    // A point of the page (in the page's own pixels) as the screen's x and y, where the panel's web
    // view stands: the window manager's frame lies around it.
    std::optional<std::pair<std::string, std::string>> on_screen(nlohmann::json const& point)
    {
        EXPECT_TRUE(point.is_array()) << "no point of the page";
        if (!point.is_array())
            return std::nullopt;
        auto* const view = GTK_WIDGET(m_shell->web_view("panel"));
        auto* const top = gtk_widget_get_toplevel(view);
        int x = 0;
        int y = 0;
        if (!gtk_widget_translate_coordinates(view, top, point[0].get<int>(), point[1].get<int>(), &x, &y))
            return std::nullopt;
        int origin_x = 0;
        int origin_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
        return std::pair { std::to_string(origin_x + x), std::to_string(origin_y + y) };
    }

    // Clicks a point of the page with that mouse button.
    void click_page(nlohmann::json const& point, char const* button)
    {
        auto const at = on_screen(point);
        ASSERT_TRUE(at.has_value()) << "no point to click";
        korivane::testing::run_command({ "xdotool", "mousemove", at->first, at->second, "click", button });
    }

    // Runs a pointer command of xdotool and waits until the page has seen the mouse event it brings
    // (or until it plainly never will: a window manager's grab takes the pointer's events).
    void pointer(std::vector<std::string> command, char const* event)
    {
        auto const before = page("if (!window.__mouse) {"
                                 "  window.__mouse = { mousedown: 0, mousemove: 0, mouseup: 0 };"
                                 "  for (const type of Object.keys(window.__mouse))"
                                 "    document.addEventListener(type, () => (window.__mouse[type] += 1), true);"
                                 "}"
                                 + fmt::format("return window.__mouse.{};", event))
                                .get<int>();
        command.insert(command.begin(), "xdotool");
        korivane::testing::run_command(command);
        page(fmt::format("await until(() => window.__mouse.{} > {}, 'the {}', 5000).catch(() => null);"
                         "return null;",
                         event, before, event));
    }

    // Drags the mouse with the left button held from one point of the page to another, each step
    // once the page has seen the one before: the press, the moves (a selection grows with them) and
    // the release.
    void drag_page(nlohmann::json const& from, nlohmann::json const& to)
    {
        auto const start = on_screen(from);
        auto const end = on_screen(to);
        ASSERT_TRUE(start && end) << "no points to drag between";
        pointer({ "mousemove", start->first, start->second }, "mousemove");
        pointer({ "mousedown", "1" }, "mousedown");
        pointer({ "mousemove", end->first, end->second }, "mousemove");
        pointer({ "mouseup", "1" }, "mouseup");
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
constexpr char const* USER_ENV =
    "API_PROVIDER=ollama\nOLLAMA_BASE_URL=http://127.0.0.1:9\nOLLAMA_MODEL=llava:13b\n"
    "UI_LANGUAGE=zh-Hans\nHOTKEY_NEXT=Ctrl+Alt+KeyN\nSUBTITLE_ENABLED=false\n"
    "SESSION_EXPORT_ENABLED=true\nTTS_ENABLED=true\n";

enum class Step { StartUpRead, DialogRead, Close };

void PrintTo(Step step, std::ostream* out)
{
    *out << (step == Step::StartUpRead  ? "start-up read"
             : step == Step::DialogRead ? "dialog read"
                                        : "close");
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
        page("for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));"
             "return null;");
    }

    std::shared_ptr<test::HeldAnswers> m_reads;
};

constexpr char const* READY_LINE = "(text) => text.startsWith('Korivane 已就绪')";

TEST_P(SettingsReadsHeldOnDesktop, ClosingPutsBackTheUsersSettingsAndAQuickToggleSavesThem)
{
    auto const& [order, closing] = GetParam();
    ASSERT_TRUE(spin_until([&] { return m_reads->asked() == 1; }, 60s)) << "the start-up read was never sent";
    // A first start: the privacy notice stands over the panel until it is acknowledged.
    page("(await until(() => document.querySelector('.privacy-notice .primary'),"
         "  'the privacy notice', 30000)).click();"
         "await until(() => !document.querySelector('.privacy-notice'), 'the notice to close');"
         "document.querySelector('button.settings').click(); return null;");
    focus_panel();
    ASSERT_TRUE(spin_until([&] { return m_reads->asked() == 2; }, 30s))
        << "Settings did not read the settings";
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
            page("await until(() => !document.querySelector('.settings-dialog'), 'Settings to close'); "
                 "return null;");
        }
    }
    page(fmt::format("await until(() => [...document.querySelectorAll('.history .chat-text')]"
                     ".map((e) => e.textContent).some({}), 'the ready line', 60000); return null;",
                     READY_LINE));

    auto const mute = closing == "Escape";
    if (mute) {
        page("document.querySelector('#more-actions').click();"
             "(await until(() => document.querySelector('.quick-menu button[aria-pressed]'),"
             "  'the quick menu')).click();"
             "return null;");
    } else {
        page("document.querySelector('.autopilot').click(); return null;");
    }

    nlohmann::json saved;
    ASSERT_TRUE(spin_until(
        [&] {
            saved = invoke("get_settings")["value"];
            return mute ? saved.value("tts_enabled", true) == false
                        : saved.value("auto_advance", false) == true;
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

// ---- every control of Settings, the pointer colour ---------------------------------------------

// What each focus change of a walk must show: every stop of the place taken in turn, each whole in
// sight with its label.
void expect_every_stop_whole_in_sight(nlohmann::json const& log, int stops, std::string const& what)
{
    SCOPED_TRACE(what);
    std::vector<bool> reached(static_cast<std::size_t>(stops), false);
    for (auto const& step : log) {
        auto const at = step.value("at", -1);
        if (at >= 0 && at < stops)
            reached[static_cast<std::size_t>(at)] = true;
        EXPECT_EQ(step.value("seen", 0), 100) << step.value("on", "") << " took the focus partly hidden";
    }
    for (int at = 0; at < stops; ++at)
        EXPECT_TRUE(reached[static_cast<std::size_t>(at)])
            << "stop " << at << " was never reached: " << log.dump();
}

// [interface language, panel width, panel height]
using LanguageAndSize = std::tuple<std::string, int, int>;

std::string language_and_size_name(::testing::TestParamInfo<LanguageAndSize> const& info)
{
    auto [language, width, height] = info.param;
    std::erase(language, '-');
    return fmt::format("{}_{}x{}", language, width, height);
}

class SettingsTabsOnDesktop : public PanelKeyboardOnDesktop,
                              public ::testing::WithParamInterface<LanguageAndSize> {
protected:
    std::string env_text() const override
    {
        return PanelKeyboardOnDesktop::env_text() + fmt::format("UI_LANGUAGE={}\n", std::get<0>(GetParam()));
    }
};

// Each tab walked forwards from its first stop and backwards from its last, as many presses as it has
// stops: WebKitGTK skips controls a page cannot make stops of (a colour input), and scrolls a field
// only partly into sight when it takes the focus from below.
TEST_P(SettingsTabsOnDesktop, EveryControlOfEveryTabIsAStopBothWaysAndTakesTheFocusWholeInSightWithItsLabel)
{
    auto const [language, width, height] = GetParam();
    ASSERT_NO_FATAL_FAILURE(resize_panel(width, height));
    page("await openSettingsRead(); return null;");
    focus_panel();
    auto const tabs =
        page("return [...document.querySelectorAll('.settings-dialog [role=tab]')].map((t) => t.id);");
    ASSERT_TRUE(tabs.is_array() && tabs.size() >= 5) << tabs.dump();
    for (auto const& tab : tabs) {
        auto const name = tab.get<std::string>();
        auto const count = page(fmt::format("document.getElementById({}).click(); await steady();"
                                            "stops()[0].focus(); return stops().length;",
                                            tab.dump()))
                               .get<int>();
        expect_every_stop_whole_in_sight(walk("Tab", count), count, name + ", Tab");
        page("const all = stops(); all[all.length - 1].focus(); return null;");
        expect_every_stop_whole_in_sight(walk("shift+Tab", count), count, name + ", Shift+Tab");
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, SettingsTabsOnDesktop,
                         ::testing::Values(LanguageAndSize { "en", 420, 600 },
                                           LanguageAndSize { "en", 360, 380 },
                                           LanguageAndSize { "zh-Hans", 420, 600 },
                                           LanguageAndSize { "zh-Hans", 360, 380 }),
                         language_and_size_name);

// The page tabs of the program's own windows as a screen reader reads them over AT-SPI: their names
// and which of them are selected. The reader asks this process, whose GTK answers on the main loop:
// it runs on a thread of its own while the loop spins.
nlohmann::json page_tabs_read()
{
    auto reading = std::async(std::launch::async, [] { return test::accessible_tree(::getpid()); });
    spin_until([&] { return reading.wait_for(0s) == std::future_status::ready; }, 60s);
    auto tabs = nlohmann::json::array();
    for (auto const& node : reading.get()) {
        if (node.value("role", "") == "page tab")
            tabs.push_back({ node.value("name", ""), node.value("selected", false) });
    }
    return tabs;
}

// [label of each tab, whether it reads as selected] with only `shown` selected.
nlohmann::json only_selected(nlohmann::json const& labels, std::string const& shown)
{
    auto tabs = nlohmann::json::array();
    for (auto const& label : labels)
        tabs.push_back({ label, label == shown });
    return tabs;
}

// WebKitGTK reads a tab as selected while the focus is inside a tab panel it names in aria-controls,
// whatever its aria-selected says: with the focus on a control of the tab shown, and on the tab
// itself, only that one reads as selected, in Settings and in About.
TEST_F(PanelKeyboardOnDesktop, AScreenReaderReadsOnlyTheTabShownAsSelected)
{
    page("await openSettingsRead(); return null;");
    auto const check_tabs = [&](char const* dialog) {
        auto const labels = page(fmt::format(
            "return [...document.querySelectorAll('{} [role=tab]')].map((t) => t.textContent);", dialog));
        ASSERT_TRUE(labels.is_array() && labels.size() >= 2) << labels.dump();
        for (auto const& label : labels) {
            for (auto const* focus : { "a control of the tab shown", "the tab" }) {
                SCOPED_TRACE(fmt::format("{} {}, the focus on {}", dialog, label.dump(), focus));
                page(fmt::format(R"js(
                  const tab = [...document.querySelectorAll('{0} [role=tab]')].find((t) => t.textContent === {1});
                  tab.click();
                  await steady();
                  const shown = tab.closest('[role=tablist]').nextElementSibling;
                  const inside = stops().filter((el) => shown.contains(el));
                  ({2} ? inside[inside.length - 1] ?? tab : tab).focus();
                  return null;)js",
                                 dialog, label.dump(), focus[0] == 'a' ? "true" : "false"));
                auto const expected = only_selected(labels, label.get<std::string>());
                nlohmann::json read;
                EXPECT_TRUE(spin_until([&] { return (read = page_tabs_read()) == expected; }, 20s))
                    << read.dump();
            }
        }
    };
    check_tabs(".settings-dialog");
    page("document.querySelector('.settings-close').click();"
         "await until(() => !document.querySelector('.settings-dialog'), 'Settings to close');"
         "document.querySelector('.about-button').click();"
         "await until(() => document.querySelector('.about-dialog'), 'About'); return null;");
    check_tabs(".about-dialog");
}

// The colour reached with Tab, its list opened with Enter, a colour reached with Tab and chosen with
// Enter, Escape out of the list, and Apply pressed: the backend holds the colour.
TEST_F(PanelKeyboardOnDesktop, ThePointerColourIsChosenByKeyboardAlone)
{
    page("await openSettingsRead();"
         "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Screen Guide').click();"
         "await steady(); document.querySelector('[role=tab][aria-selected=true]').focus(); return null;");
    focus_panel();
    bool reached = false;
    for (int presses = 0; presses < 12 && !reached; ++presses)
        reached = press("Tab").on.starts_with("Pointer color");
    ASSERT_TRUE(reached) << "Tab never reached the pointer colour; the focus is on " << where();
    EXPECT_EQ(where().on, "Pointer color: Orange");

    press("Return");
    EXPECT_EQ(page("await until(() => document.querySelector('.color-list'), 'the colours');"
                   "return document.activeElement === document.querySelector('.color-list [role=option]');"),
              true)
        << "the colours opened with the focus on " << where();
    // Tab walks the colours and stays with them; from Orange, Blue is the fifth.
    for (auto const& step : walk("Tab", 13))
        EXPECT_TRUE(step.value("list", false)) << step.dump();
    page("document.querySelector('.color-list [role=option]').focus(); return null;");
    walk("Tab", 4);
    press("Return");
    EXPECT_EQ(
        page("await until(() => !document.querySelector('.color-list'), 'the colours to close');"
             "return [describe(document.activeElement), document.querySelector('.set-value').textContent];"),
        nlohmann::json::parse(R"(["Pointer color: Blue", "#1E88E5"])"));

    press("Return");
    page("await until(() => document.querySelector('.color-list'), 'the colours'); return null;");
    press("Escape");
    EXPECT_EQ(
        page("await until(() => !document.querySelector('.color-list'), 'the colours to close');"
             "return [describe(document.activeElement), !!document.querySelector('.settings-dialog')];"),
        nlohmann::json::parse(R"(["Pointer color: Blue", true])"));

    page("buttonNamed('Apply').focus(); return null;");
    press("Return");
    EXPECT_TRUE(spin_until(
        [&] { return invoke("get_settings")["value"].value("overlay_color", "") == "#1E88E5"; }, 30s))
        << invoke("get_settings").dump();
}

// ---- lists opened from a button ----------------------------------------------------------------

std::string iso_time(std::chrono::system_clock::time_point time)
{
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(time));
}

// A stored session of the user's turn, and the assistant's when there is an `answer`, last active
// `ago`.
void store_session(std::filesystem::path const& sessions, std::uint8_t n, std::string const& task,
                   std::chrono::minutes ago, std::string const& answer = "")
{
    Session session;
    session.id = test::numbered_id(n);
    session.task_description = task;
    auto const when = iso_time(std::chrono::system_clock::now() - ago);
    session.started_at = when;
    session.last_active_at = when;
    auto const add_turn = [&](std::string role, std::string content) {
        Turn turn;
        turn.role = std::move(role);
        turn.content = std::move(content);
        turn.timestamp = when;
        session.conversation.push_back(std::move(turn));
    };
    add_turn("user", task.empty() ? "Help" : task);
    if (!answer.empty())
        add_turn("assistant", answer);
    std::filesystem::create_directories(sessions);
    std::ofstream(session_file_path(sessions, session.id))
        << serialize_session(session, json::Layout::indented);
}

// A task that names an application (a name stays as the user wrote it in every language), and one
// without a description.
constexpr char const* NAMED_TASK = "Crop the photo in GIMP";

class ListsOnDesktop : public PanelKeyboardOnDesktop, public ::testing::WithParamInterface<LanguageAndSize> {
protected:
    std::string env_text() const override
    {
        return PanelKeyboardOnDesktop::env_text() + fmt::format("UI_LANGUAGE={}\n", std::get<0>(GetParam()));
    }

    void prepare_data() override
    {
        store_session(data_dir() / "sessions", 1, NAMED_TASK, std::chrono::hours(47));
        store_session(data_dir() / "sessions", 2, "", std::chrono::hours(3));
    }

    void SetUp() override
    {
        PanelKeyboardOnDesktop::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            resize_panel(std::get<1>(GetParam()), std::get<2>(GetParam()));
    }

    // Opens the list from its button with Enter: the list takes the focus on its first row, Tab and
    // Shift+Tab stay in it, Escape gives the focus back to the button, and so does choosing a row
    // with Enter (`after_choice`: what choosing brings, awaited in the page).
    void walk_list(char const* opener, char const* list, char const* first_row, char const* after_choice)
    {
        page(fmt::format("document.querySelector('{}').focus(); return null;", opener));
        focus_panel();
        press("Return");
        EXPECT_EQ(page(fmt::format(
                      "await until(() => document.querySelector('{0}'), 'the list', 30000);"
                      "await steady(); return document.activeElement === document.querySelector('{1}');",
                      list, first_row)),
                  true)
            << "the list opened with the focus on " << where();
        auto const rows = page(fmt::format("return document.querySelector('{}').querySelectorAll("
                                           "'button, input, [role=option]').length;",
                                           list))
                              .get<int>();
        for (auto const* key : { "Tab", "shift+Tab" }) {
            for (auto const& step : walk(key, rows + 1))
                EXPECT_TRUE(step.value("list", false)) << key << " left the list for " << step.dump();
        }
        press("Escape");
        auto const closed = page(
            fmt::format("if (!await until(() => !document.querySelector('{}'), 'the list to close', 10000)"
                        "  .catch(() => false)) return 'open';"
                        "return document.activeElement === document.querySelector('{}');",
                        list, opener));
        ASSERT_NE(closed, "open") << "Escape left the list open";
        EXPECT_EQ(closed, true) << "Escape left the focus on " << where();

        press("Return");
        page(fmt::format("await until(() => document.querySelector('{}'), 'the list', 30000); await steady();"
                         "document.querySelector('{}').focus(); return null;",
                         list, first_row));
        press("Return");
        EXPECT_EQ(page(fmt::format("await until(() => !document.querySelector('{}'), 'the list to close'); {}"
                                   "return document.activeElement === document.querySelector('{}');",
                                   list, after_choice, opener)),
                  true)
            << "the choice left the focus on " << where();
    }
};

TEST_P(ListsOnDesktop, TheWindowListStartsOnItsFirstRowKeepsTheKeyboardAndGivesItBackToTheChip)
{
    walk_list(".target-chip", ".picker-pop", ".picker-row", "");
}

TEST_P(ListsOnDesktop, TheRecentTasksStartOnTheirFirstRowKeepTheKeyboardAndGiveItBackToTheirButton)
{
    walk_list(".history-button", ".session-picker", ".session-row",
              "await until(() => document.querySelectorAll('.history .chat-line').length > 1,"
              "  'the task reopened');");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ListsOnDesktop,
                         ::testing::Values(LanguageAndSize { "en", 420, 600 },
                                           LanguageAndSize { "en", 360, 380 }),
                         language_and_size_name);

// The Chinese panel: its document names its language, and the recent tasks show no English word but
// names: the one the user gave a task, the product's and a file format's.
class ChineseListsOnDesktop : public ListsOnDesktop {};

TEST_P(ChineseListsOnDesktop, TheDocumentNamesItsLanguageAndTheRecentTasksHaveNoEnglishButNames)
{
    auto const language = std::get<0>(GetParam());
    EXPECT_EQ(page("return document.documentElement.lang;"), language);
    auto const english = page(fmt::format(R"js(
      document.querySelector('.history-button').click();
      const list = await until(() => document.querySelector('.session-picker'), 'the list', 30000);
      await until(() => list.querySelectorAll('.session-row').length === 2, 'the rows', 30000);
      const texts = [list.innerText];
      for (const el of list.querySelectorAll('[aria-label], [title]'))
        texts.push(el.getAttribute('aria-label') ?? '', el.getAttribute('title') ?? '');
      const names = [{}, 'Korivane', 'HTML'];
      const words = names.reduce((text, name) => text.replaceAll(name, ''), texts.join('\n')).match(/[A-Za-z]{{2,}}/g);
      return words ?? [];)js",
                                          nlohmann::json(NAMED_TASK).dump()));
    EXPECT_EQ(english, nlohmann::json::array());
}

// The task that is open is marked in the recent tasks with a word that says it is the current one,
// not the verb "open", and the mark is no pill that looks like a button to press.
TEST_P(ChineseListsOnDesktop, TheOpenTaskIsMarkedCurrentAsAWordBesideItsTime)
{
    auto const mark = page(R"js(
      const open = async () => {
        document.querySelector('.history-button').click();
        const list = await until(() => document.querySelector('.session-picker'), 'the list', 30000);
        await until(() => list.querySelectorAll('.session-row').length === 2, 'the rows', 30000);
        return list;
      };
      (await open()).querySelector('.session-row').click();
      await until(() => !document.querySelector('.session-picker'), 'the list to close');
      await until(() => document.querySelectorAll('.history .chat-line').length > 1, 'the task reopened', 30000);
      const list = await open();
      const tag = await until(() => list.querySelector('li.current .tag'), 'the mark', 30000);
      const style = getComputedStyle(tag);
      return [tag.textContent, style.borderTopStyle === 'none' || style.borderTopColor === 'rgba(0, 0, 0, 0)'];)js");
    auto const word = std::get<0>(GetParam()) == "zh-Hans" ? "当前" : "目前";
    EXPECT_EQ(mark, nlohmann::json::array({ word, true }));
}

INSTANTIATE_TEST_SUITE_P(Languages, ChineseListsOnDesktop,
                         ::testing::Values(LanguageAndSize { "zh-Hans", 420, 600 },
                                           LanguageAndSize { "zh-Hant", 420, 600 }),
                         language_and_size_name);

// ---- every pop-over: the arrow keys, and the focus given back -------------------------------

// The pop-over open now and its rows; whether a control's focus ring (its outline, drawn outside its
// box) shows whole inside the window and every ancestor that clips; the state of the focus among the
// rows; a point of the window where a click lands on the topmost pop-over's backdrop; and a point of
// the card that is no control, for a right click.
constexpr char const* POP_OVER_HELPERS = R"js(
const ROWS = '[role=option], [role=menuitem], [role=menuitemcheckbox], .session-row, [data-pop-row]';
const popOver = () => document.querySelector('.picker-pop, .session-picker, .color-list, .context-menu-pop, .quick-menu, .icon-pop');
const rows = () => [...(popOver()?.querySelectorAll(ROWS) ?? [])].filter((el) => !el.disabled && el.getClientRects().length > 0);
const ringWhole = (el) => {
  const style = getComputedStyle(el);
  const grow = (parseFloat(style.outlineWidth) || 0) + (parseFloat(style.outlineOffset) || 0);
  const r = el.getBoundingClientRect();
  const ring = { top: r.top - grow, bottom: r.bottom + grow, left: r.left - grow, right: r.right + grow };
  const inside = (c) => ring.top >= c.top - 0.5 && ring.bottom <= c.bottom + 0.5 && ring.left >= c.left - 0.5 && ring.right <= c.right + 0.5;
  if (!inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth })) return false;
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowY === 'visible' && s.overflowX === 'visible') continue;
    const b = a.getBoundingClientRect();
    if (!inside({ top: b.top + a.clientTop, left: b.left + a.clientLeft,
                  bottom: b.top + a.clientTop + a.clientHeight, right: b.left + a.clientLeft + a.clientWidth })) return false;
  }
  return true;
};
const rowNow = async () => {
  const f = await focusNow();
  const el = document.activeElement;
  return { row: rows().indexOf(el), rows: rows().length, seen: f.seen, ring: !!el && el !== document.body && ringWhole(el), on: f.on };
};
// Points clear of the window's edges, where a press resizes the frameless window instead.
const INSET = 20;
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];
};
// Beside the icon's pop-out, the window holds only the icon.
const outsidePoint = () => {
  if (document.querySelector('.icon-pop')) return centre(document.querySelector('.icon-button-main'));
  const roots = document.querySelectorAll('[data-modal-root]');
  const backdrop = roots[roots.length - 1]?.querySelector('.backdrop');
  const [right, bottom] = [innerWidth - INSET, innerHeight - INSET];
  for (const [x, y] of [[INSET, bottom], [right, bottom], [right, INSET], [INSET, INSET]])
    if (backdrop && document.elementFromPoint(x, y) === backdrop) return [x, y];
  return null;
};
const cardPoint = () => {
  const card = document.querySelector('.panel-card');
  for (let y = innerHeight - INSET; y > INSET; y -= 6)
    for (let x = INSET; x < innerWidth - INSET; x += 6) {
      const el = document.elementFromPoint(x, y);
      if (el && card.contains(el) && !el.closest('button, a, input, textarea, select, [tabindex]:not(.panel-card), .history'))
        return [x, y];
    }
  return null;
};
// A point of the card on no control, no text and outside the conversation and the title bar (where a
// press drags the window).
const onOwnText = (el, x, y) => [...el.childNodes].some((node) => {
  if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) return false;
  const range = document.createRange();
  range.selectNodeContents(node);
  return [...range.getClientRects()].some((b) => x >= b.left - 4 && x <= b.right + 4 && y >= b.top - 4 && y <= b.bottom + 4);
});
const blankPoint = () => {
  const card = document.querySelector('.panel-card');
  for (let y = innerHeight - INSET; y > INSET; y -= 6)
    for (let x = INSET; x < innerWidth - INSET; x += 6) {
      const el = document.elementFromPoint(x, y);
      if (el && card.contains(el) && !onOwnText(el, x, y) &&
          !el.closest('button, a, input, textarea, select, label, [tabindex]:not(.panel-card), .history, .title-bar'))
        return [x, y];
    }
  return null;
};
// Where the colours stand: inside the window; beside the swatch, under or over it, never over it;
// and every colour in sight (the middle of its row shows that row) or within the list's own scroll.
const colorsPlace = () => {
  const list = document.querySelector('.color-list');
  const r = list.getBoundingClientRect();
  const swatch = document.querySelector('#set-pointer-color').getBoundingClientRect();
  const shown = rows().filter((row) => {
    const b = row.getBoundingClientRect();
    return row.contains(document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2));
  }).length;
  return {
    inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
    beside: r.bottom <= swatch.top || r.top >= swatch.bottom,
    reachable: shown === rows().length || list.scrollHeight > list.clientHeight,
  };
};
)js";

// How a pop-over is closed: each must give the focus back to the control that had it.
enum class Closing { Escape, Choice, ClickOutside };

void PrintTo(Closing closing, std::ostream* out)
{
    *out << (closing == Closing::Escape   ? "Escape"
             : closing == Closing::Choice ? "a choice"
                                          : "a click outside");
}

// One pop-over: `prepare` (a page script) brings up the control it opens from and gives it the
// focus, `opener` names that control, `open` opens it (key names for xdotool, or "right click" or
// "long press" at `click_at`, a point of the page), `choice` is the row a choice takes (an
// expression over `rows()`) and `after_choice` what choosing brings, awaited in the page.
struct PopOverCase {
    std::string prepare;
    std::string opener;
    std::vector<std::string> open;
    std::string choice;
    std::string after_choice;
    std::string click_at = "cardPoint()";
};

class PopOversOnDesktop : public ListsOnDesktop {
protected:
    nlohmann::json pop_page(std::string const& body) { return page(std::string(POP_OVER_HELPERS) + body); }

    void open(PopOverCase const& c, std::string const& how)
    {
        page(c.prepare);
        focus_panel();
        // The key that opens it is not waited for to come up: the menu opened by it may take its end.
        if (how == "right click") {
            click_page(pop_page("return " + c.click_at + ";"), "3");
        } else if (how == "long press") {
            auto const at = on_screen(pop_page("return " + c.click_at + ";"));
            ASSERT_TRUE(at.has_value()) << "no point to press";
            korivane::testing::run_command(
                { "xdotool", "mousemove", at->first, at->second, "mousedown", "1" });
            pop_page("await until(() => popOver(), 'the pop-over', 30000).catch(() => null); return null;");
            korivane::testing::run_command({ "xdotool", "mouseup", "1" });
        } else
            korivane::testing::run_command({ "xdotool", "key", "--clearmodifiers", how });
        auto const opened = pop_page("await until(() => popOver(), 'the pop-over', 30000); await steady();"
                                     "return rows()[0] === document.activeElement;");
        EXPECT_EQ(opened, true) << "opened by " << how << " with the focus on " << where();
    }

    // ↓ walks every row one by one, each whole in sight with its focus ring; ↑ steps back, End and
    // Home go to the last and the first row.
    void walk_rows()
    {
        auto const count = pop_page("return rows().length;").get<int>();
        ASSERT_GE(count, 2);
        auto const at = [&](char const* key, int expected) {
            press(key);
            auto const now = pop_page("return await rowNow();");
            EXPECT_EQ(now.value("row", -2), expected) << key << ": " << now.dump();
            EXPECT_EQ(now.value("seen", 0), 100) << key << ": " << now.dump();
            EXPECT_EQ(now.value("ring", false), true) << key << " left the focus ring cut: " << now.dump();
        };
        for (int row = 1; row < count; ++row)
            at("Down", row);
        at("Up", count - 2);
        at("Home", 0);
        at("End", count - 1);
        at("Up", count - 2);
        at("Home", 0);
    }

    void close(PopOverCase const& c, Closing closing)
    {
        switch (closing) {
        case Closing::Escape:
            press("Escape");
            break;
        case Closing::Choice:
            pop_page(fmt::format("({}).focus(); return null;", c.choice));
            press("Return");
            break;
        case Closing::ClickOutside:
            click_page(pop_page("return outsidePoint();"), "1");
            break;
        }
        auto const back = pop_page(
            fmt::format("if (!await until(() => !popOver(), 'the pop-over to close', 10000).catch(() => "
                        "false)) return 'open';"
                        "{} await focusNow(); return document.activeElement === document.querySelector({});",
                        closing == Closing::Choice ? c.after_choice : "", nlohmann::json(c.opener).dump()));
        ASSERT_NE(back, "open") << ::testing::PrintToString(closing) << " left the pop-over open";
        EXPECT_EQ(back, true) << ::testing::PrintToString(closing) << " left the focus on " << where();
    }

    // Every way of opening it is tried, each with every way of closing it; the rows are walked once.
    void check(PopOverCase const& c)
    {
        int opening = 0;
        for (auto closing : { Closing::Escape, Closing::Choice, Closing::ClickOutside }) {
            for (std::size_t i = 0; i < (closing == Closing::Escape ? c.open.size() : 1); ++i) {
                auto const& how = c.open[(opening++) % c.open.size()];
                SCOPED_TRACE("opened by " + how + ", closed by " + ::testing::PrintToString(closing));
                ASSERT_NO_FATAL_FAILURE(open(c, how));
                if (opening == 1)
                    walk_rows();
                ASSERT_NO_FATAL_FAILURE(close(c, closing));
            }
        }
    }
};

TEST_P(PopOversOnDesktop, TheWindowListAnswersTheArrowsAndGivesTheFocusBackToTheChip)
{
    check({ "document.querySelector('.target-chip').focus(); return null;",
            ".target-chip",
            { "Return" },
            "rows()[0]",
            "" });
}

TEST_P(PopOversOnDesktop, TheRecentTasksAnswerTheArrowsAndGiveTheFocusBackToTheirButton)
{
    check({ "document.querySelector('.history-button').focus(); return null;",
            ".history-button",
            { "Return" },
            "rows()[0]",
            "await until(() => document.querySelectorAll('.history .chat-line').length > 1, 'the task "
            "reopened');" });
}

// What the colours show when they open: inside the window, beside the swatch, every colour in sight
// or within their own scroll.
nlohmann::json const COLOURS_BESIDE_THE_SWATCH = { { "inside", true },
                                                   { "beside", true },
                                                   { "reachable", true } };

// The colours open in sight over Settings and beside their swatch, however small the window.
TEST_P(PopOversOnDesktop, ThePointerColoursOpenInSightAnswerTheArrowsAndGiveTheFocusBackToTheSwatch)
{
    page("await openSettingsRead(); document.querySelector('#set-tab-screen-guide').click(); await steady();"
         "return null;");
    PopOverCase const colours { "document.querySelector('#set-pointer-color').focus(); return null;",
                                "#set-pointer-color",
                                { "Return" },
                                "rows()[4]",
                                "" };
    ASSERT_NO_FATAL_FAILURE(open(colours, "Return"));
    EXPECT_EQ(pop_page("return colorsPlace();"), COLOURS_BESIDE_THE_SWATCH);
    press("Escape");
    check(colours);
    EXPECT_EQ(page("return !!document.querySelector('.settings-dialog');"), true)
        << "Settings closed with the list";
}

// A real click, pressed and released at one point, on the swatch where the body first shows it and
// at the top of the scrolled body, its label out of sight above it, while the focus is elsewhere:
// the focus it gives reveals the label only once the button is up, so the first click opens the
// colours, beside the swatch.
TEST_P(PopOversOnDesktop, ThePointerColoursOpenOnTheFirstClickBesideTheSwatch)
{
    page("await openSettingsRead(); document.querySelector('#set-tab-screen-guide').click(); await steady();"
         "return null;");
    for (std::string const place : { "where the body shows it", "at the top of the scrolled body" }) {
        SCOPED_TRACE(place);
        auto const point = pop_page(fmt::format(R"js(
          const body = document.querySelector('.settings-body');
          const swatch = document.querySelector('#set-pointer-color');
          document.querySelector('#set-tab-screen-guide').focus();
          if ({})
            body.scrollTop += swatch.getBoundingClientRect().top - body.getBoundingClientRect().top - 2;
          else
            swatch.scrollIntoView({{ block: 'nearest' }});
          await focusNow();
          const r = swatch.getBoundingClientRect();
          return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)js",
                                                place.starts_with("at the top") ? "true" : "false"));
        ASSERT_NO_FATAL_FAILURE(click_page(point, "1"));
        auto const opened =
            pop_page("return await until(() => document.querySelector('.color-list'), 'the colours', 10000)"
                     "  .then(() => colorsPlace()).catch(() => 'closed');");
        ASSERT_NE(opened, "closed") << "the first click opened nothing; the focus is on " << where().on;
        EXPECT_EQ(opened, COLOURS_BESIDE_THE_SWATCH);
        press("Escape");
        page("await until(() => !document.querySelector('.color-list'), 'the colours to close');"
             "return null;");
    }
}

// Opened from ⚙ with the Menu key and with Shift+F10, and by a right click on the card: it gives the
// focus back to ⚙, or to the card. The first row is Switch app (Next is off while no task runs);
// the choice is Mute.
TEST_P(PopOversOnDesktop, TheRightClickMenuAnswersTheArrowsAndGivesTheFocusBackToWhereItWasOpened)
{
    PopOverCase const from_settings_button {
        "document.querySelector('button.settings').focus(); return null;",
        "button.settings",
        { "Menu", "shift+F10" },
        "rows().find((row) => /🔇|🔊/.test(row.textContent))",
        ""
    };
    check(from_settings_button);
    PopOverCase const from_card { "document.activeElement?.blur(); return null;",
                                  ".panel-card",
                                  { "right click" },
                                  "rows().find((row) => /🔇|🔊/.test(row.textContent))",
                                  "" };
    check(from_card);
}

// Every interface language, at the smallest floating size and at the default one.
auto const EVERY_LANGUAGE_AND_SIZE =
    ::testing::Values(LanguageAndSize { "en", 420, 600 }, LanguageAndSize { "en", 360, 380 },
                      LanguageAndSize { "zh-Hans", 420, 600 }, LanguageAndSize { "zh-Hans", 360, 380 },
                      LanguageAndSize { "zh-Hant", 420, 600 }, LanguageAndSize { "zh-Hant", 360, 380 });

INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, PopOversOnDesktop, EVERY_LANGUAGE_AND_SIZE,
                         language_and_size_name);

// ---- every menu of the panel gives the keyboard back -------------------------------------------

// Mute in every menu, and the quick menu's caption (a toggle beside Mute), found by their symbols:
// their words change with the language.
constexpr char const* MUTE_ROW = "rows().find((row) => /🔇|🔊/.test(row.textContent))";
constexpr char const* CAPTION_ROW =
    "rows().find((row) => row.hasAttribute('aria-pressed') && !/🔇|🔊/.test(row.textContent))";

class MenusOnDesktop : public PopOversOnDesktop {
protected:
    // Types on the real keyboard, and answers what the task box holds once it holds `expected` (or
    // once it plainly never will).
    // (Keeping the modifiers keeps a mouse button held, which xdotool would let go of meanwhile.)
    std::string type_text(std::string const& text, std::string const& expected, bool clear_modifiers = true)
    {
        if (clear_modifiers)
            korivane::testing::run_command({ "xdotool", "type", "--clearmodifiers", text });
        else
            korivane::testing::run_command({ "xdotool", "type", text });
        return page(fmt::format(
                        "const box = document.querySelector('#task-box');"
                        "await until(() => box.value === {}, 'the typed text', 5000).catch(() => null);"
                        "return box.value;",
                        nlohmann::json(expected).dump()))
            .get<std::string>();
    }

    // Gives the task box the keyboard and types into it, as a user starting a task.
    void start_typing(std::string const& text)
    {
        page("document.querySelector('#task-box').focus(); return null;");
        focus_panel();
        ASSERT_EQ(type_text(text, text), text);
    }

    // Waits for the collapsed panel and answers whether its icon has the keyboard.
    bool icon_has_keyboard()
    {
        return page("const icon = await until(() => document.querySelector('.icon-button-main'), 'the icon', "
                    "30000); await focusNow(); return document.activeElement === icon;") == true;
    }

    // Waits for the expanded panel and answers what has the keyboard, once the task box has it (or
    // once it plainly will not).
    std::string keyboard_after_expanding()
    {
        return page("await until(() => document.querySelector('.panel-card'), 'the panel', 30000);"
                    "await until(() => document.activeElement?.id === 'task-box', 'the task box', 5000)"
                    "  .catch(() => null);"
                    "return document.activeElement?.id || describe(document.activeElement);")
            .get<std::string>();
    }

};

// Opened from ··· with Enter, the quick menu answers the arrows among its entries; Escape, Mute and
// Caption close it with the keyboard back on ···.
TEST_P(MenusOnDesktop, TheQuickMenuAnswersTheArrowsAndGivesTheKeyboardBackToMore)
{
    PopOverCase quick { "document.querySelector('#more-actions').focus(); return null;",
                        "#more-actions",
                        { "Return" },
                        MUTE_ROW,
                        "" };
    {
        SCOPED_TRACE("closed by Escape");
        ASSERT_NO_FATAL_FAILURE(open(quick, "Return"));
        walk_rows();
        ASSERT_NO_FATAL_FAILURE(close(quick, Closing::Escape));
    }
    for (auto const* choice : { MUTE_ROW, CAPTION_ROW }) {
        SCOPED_TRACE(std::string("closed by choosing ") + choice);
        quick.choice = choice;
        ASSERT_NO_FATAL_FAILURE(open(quick, "Return"));
        ASSERT_NO_FATAL_FAILURE(close(quick, Closing::Choice));
    }
}

// Collapsed with Enter on ⊟, the icon has the keyboard. Its menu, opened with the Menu key, Shift+F10,
// a right click or a long press on the icon, gives it back to the icon after Escape, Mute and a click
// on the icon. Enter on the icon expands the panel with the keyboard in the task box.
TEST_P(MenusOnDesktop, TheIconTakesTheKeyboardItsMenuGivesItBackAndExpandingHandsItToTheTaskBox)
{
    page("document.querySelector('button.collapse').focus(); return null;");
    focus_panel();
    press("Return");
    EXPECT_TRUE(icon_has_keyboard()) << "collapsing left the focus on " << where();
    check({ "document.querySelector('.icon-button-main').focus(); return null;",
            ".icon-button-main",
            { "Menu", "shift+F10", "right click", "long press" },
            MUTE_ROW,
            "",
            "centre(document.querySelector('.icon-button-main'))" });
    page("document.querySelector('.icon-button-main').focus(); return null;");
    focus_panel();
    press("Return");
    EXPECT_EQ(keyboard_after_expanding(), "task-box");
}

// The panel collapses while a menu holds the keyboard, by the icon hotkey (the quick menu open) or by
// the taskbar's minimise request (the right-click menu opened while typing): the icon takes the
// keyboard. Expanded by the minimise request while the icon's menu holds it, the panel hands it to
// the task box.
TEST_P(MenusOnDesktop, CollapsingAndExpandingUnderAnOpenMenuHandTheKeyboardOn)
{
    auto const minimise_request = [&] { m_shell->emit_to("panel", "panel:collapse_requested", "null"); };
    auto const icon_hotkey = [] { korivane::testing::run_command({ "xdotool", "key", "ctrl+shift+grave" }); };
    struct Case {
        char const* what;
        std::function<void()> open_menu;
        std::function<void()> collapse;
    };
    std::vector<Case> const cases {
        { "the quick menu, the icon hotkey",
          [&] {
              page("document.querySelector('#more-actions').focus(); return null;");
              focus_panel();
              press("Return");
          },
          icon_hotkey },
        { "the right-click menu while typing, the minimise request",
          [&] {
              ASSERT_NO_FATAL_FAILURE(start_typing("abc"));
              click_page(pop_page("return blankPoint();"), "3");
          },
          minimise_request },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.open_menu());
        ASSERT_EQ(pop_page("await until(() => popOver(), 'the menu', 30000); await steady();"
                           "return popOver().contains(document.activeElement);"),
                  true)
            << "the menu opened with the focus on " << where();
        c.collapse();
        EXPECT_TRUE(icon_has_keyboard()) << "collapsing left the focus on " << where();
        focus_panel();
        korivane::testing::run_command({ "xdotool", "key", "--clearmodifiers", "Menu" });
        ASSERT_EQ(pop_page("await until(() => popOver(), 'the menu of the icon', 30000); await steady();"
                           "return rows()[0] === document.activeElement;"),
                  true)
            << "the icon's menu opened with the focus on " << where();
        minimise_request();
        EXPECT_EQ(keyboard_after_expanding(), "task-box");
    }
}

// Typing a task, the user right-clicks a blank part of the panel: however the menu closes, the
// keyboard is back in the task box with the caret where it was, and the next letter lands there. A
// letter selected in the task box is no text the click means to copy: the panel's menu opens, and
// the letter is still selected for the next one typed to replace.
TEST_P(MenusOnDesktop, ARightClickWhileTypingGivesTheKeyboardBackToTheTaskBoxWithItsCaret)
{
    ASSERT_NO_FATAL_FAILURE(start_typing("abc"));
    press("Left");
    PopOverCase const menu { "return null;", "#task-box", { "right click" }, MUTE_ROW, "", "blankPoint()" };
    auto const open_menu = [&] {
        click_page(pop_page("return blankPoint();"), "3");
        EXPECT_EQ(
            pop_page("await until(() => popOver(), 'the menu', 30000).catch(() => null); await steady();"
                     "return rows()[0] === document.activeElement;"),
            true)
            << "the menu opened with the focus on " << where();
    };
    std::string expected = "abc";
    std::size_t caret = 2;
    std::string letter = "x";
    for (auto closing : { Closing::Escape, Closing::Choice, Closing::ClickOutside }) {
        SCOPED_TRACE("closed by " + ::testing::PrintToString(closing));
        open_menu();
        ASSERT_NO_FATAL_FAILURE(close(menu, closing));
        expected.insert(caret++, letter);
        EXPECT_EQ(type_text(letter, expected), expected);
        ++letter[0];
    }
    SCOPED_TRACE("with a letter selected");
    press("shift+Left");
    open_menu();
    ASSERT_NO_FATAL_FAILURE(close(menu, Closing::Escape));
    expected.replace(caret - 1, 1, "Q");
    EXPECT_EQ(type_text("Q", expected), expected);
}

// Typing a task, the user clicks a blank part of the panel: the keyboard stays in the task box. A
// drag over the conversation's text still selects it.
TEST_P(MenusOnDesktop, AClickOnABlankPartWhileTypingKeepsTheKeyboardInTheTaskBox)
{
    ASSERT_NO_FATAL_FAILURE(start_typing("abc"));
    click_page(pop_page("return blankPoint();"), "1");
    EXPECT_EQ(page("await focusNow(); return document.activeElement?.id ?? null;"), "task-box")
        << "the click left the focus on " << where();
    EXPECT_EQ(type_text("d", "abcd"), "abcd");

    auto const line = page(R"js(
      const text = document.querySelector('.history .chat-text');
      const range = document.createRange();
      range.selectNodeContents(text);
      const r = range.getClientRects()[0];
      const y = Math.round((r.top + r.bottom) / 2);
      return [[Math.ceil(r.left) + 1, y], [Math.floor(r.right) - 1, y]];)js");
    ASSERT_TRUE(line.is_array() && line.size() == 2) << line.dump();
    drag_page(line[0], line[1]);
    EXPECT_NE(page("await focusNow(); return String(getSelection()).trim();"), "")
        << "the drag over the conversation selected nothing";
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, MenusOnDesktop, EVERY_LANGUAGE_AND_SIZE, language_and_size_name);

// ---- no press of the pointer takes the typing ---------------------------------------------------

// Points of the panel for the presses below: the title bar's blank and its word, the status line's
// text (its middle, its start), and the conversation's scroll bar (where a press lands on the element
// that scrolls).
constexpr char const* PRESS_HELPERS = R"js(
const firstLineBox = (el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  return range.getClientRects()[0];
};
const textCentre = (el) => {
  const r = firstLineBox(el);
  return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];
};
// A point 2 px inside the first letter of an element's text.
const textStart = (el) => {
  const r = firstLineBox(el);
  return [Math.ceil(r.left) + 2, Math.round((r.top + r.bottom) / 2)];
};
const barBlankPoint = () => {
  const bar = document.querySelector('.title-bar').getBoundingClientRect();
  const y = Math.round((bar.top + bar.bottom) / 2);
  for (let x = Math.round(bar.right) - INSET; x > bar.left + INSET; x -= 3) {
    const el = document.elementFromPoint(x, y);
    if (el?.closest('.title-bar') && !el.closest('button, a, input, img') && !onOwnText(el, x, y)) return [x, y];
  }
  return null;
};
const scrollBarPoint = (el) => {
  const r = el.getBoundingClientRect();
  const borderRight = parseFloat(getComputedStyle(el).borderRightWidth) || 0;
  const bar = r.width - el.clientLeft - el.clientWidth - borderRight;
  const x = bar > 0 ? r.left + el.clientLeft + el.clientWidth + bar / 2 : r.right - borderRight - 3;
  return [Math.round(x), Math.round(r.top + el.clientTop + 12)];
};
// Sends tasks (which fail at once: nobody answers at the provider's port) until the conversation
// scrolls.
const fillConversation = async () => {
  const history = document.querySelector('.history');
  const box = document.querySelector('#task-box');
  const idle = () => until(() => !document.querySelector('.status-dot.dot-thinking') && !box.disabled, 'the panel to be idle', 30000);
  for (let i = 0; i < 20 && history.scrollHeight <= history.clientHeight + 60; i++) {
    await idle();
    box.value = `Open the file number ${i} and read it`;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await until(() => box.value === '', 'the task to be sent', 30000);
  }
  await idle();
  // A task that failed comes back into the box for another try.
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return history.scrollHeight > history.clientHeight;
};
// Counts the page's requests to start moving its window, and their answers.
const countDrags = () => {
  if (window.__drags) return;
  window.__drags = { asked: 0, answered: 0 };
  const ipc = window.__KORIVANE_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  ipc.invoke = (cmd, args) => {
    if (cmd !== 'plugin:window|start_dragging') return invoke(cmd, args);
    window.__drags.asked += 1;
    return invoke(cmd, args).finally(() => (window.__drags.answered += 1));
  };
};
)js";

class PressesOnDesktop : public MenusOnDesktop {
protected:
    nlohmann::json press_page(std::string const& body)
    {
        return pop_page(std::string(PRESS_HELPERS) + body);
    }

    // The panel window's top-left corner on the screen, asked of the X server.
    std::pair<int, int> panel_origin()
    {
        desktop_probe::Connection x;
        int left = 0;
        int top = 0;
        Window child = 0;
        XTranslateCoordinates(x.get(), panel_window(), x.root(), 0, 0, &left, &top, &child);
        return { left, top };
    }

    void move_pointer_to(nlohmann::json const& point)
    {
        auto const at = on_screen(point);
        ASSERT_TRUE(at.has_value()) << "no point to move to";
        pointer({ "mousemove", at->first, at->second }, "mousemove");
    }
};

// Typing a task, the user clicks the title bar with press and release together (an accessibility
// tool's click, a quick tap): the window stays where it was when the pointer then moves, and the
// next letter reaches the task box. Dragged by the title's word (by the bar's blank where the word
// gives way), the window follows the pointer and the letter typed after it still reaches the task box.
TEST_P(PressesOnDesktop, TheTitleBarMovesTheWindowOnlyWhenDraggedAndNeverTakesTheTyping)
{
    press_page("countDrags(); return null;");
    ASSERT_NO_FATAL_FAILURE(start_typing("abc"));
    {
        SCOPED_TRACE("a click on the title bar's blank");
        auto const before = panel_origin();
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(press_page("return barBlankPoint();")));
        pointer({ "click", "1" }, "mouseup");
        pointer({ "mousemove_relative", "--", "80", "80" }, "mousemove");
        EXPECT_EQ(page("return window.__drags.asked;"), 0) << "the click asked to move the window";
        EXPECT_EQ(panel_origin(), before) << "the window followed the pointer after a click";
        EXPECT_EQ(type_text("d", "abcd"), "abcd");
    }
    {
        SCOPED_TRACE("a drag by the title's word");
        // The word gives way to the chips in a narrow window; the bar's blank is the handle then.
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(press_page("const word = document.querySelector('.title-bar .title');"
                                                           "return word.getClientRects().length > 0 ? textCentre(word) : barBlankPoint();")));
        auto const before = panel_origin();
        pointer({ "mousedown", "1" }, "mousedown");
        EXPECT_EQ(page("return window.__drags.asked;"), 0) << "the press alone asked to move the window";
        // Past the drag threshold the page asks the shell to move the window; once the window
        // manager has the move, the window follows the pointer.
        pointer({ "mousemove_relative", "--", "10", "10" }, "mousemove");
        page("await until(() => window.__drags.answered > 0, 'the move to start', 10000).catch(() => null);"
             "return null;");
        int steps = 0;
        auto const moved = spin_until(
            [&] {
                if (++steps % 20 == 0 && steps <= 400)
                    korivane::testing::run_command({ "xdotool", "mousemove_relative", "--", "3", "3" });
                return panel_origin() != before;
            },
            20s);
        korivane::testing::run_command({ "xdotool", "mouseup", "1" });
        EXPECT_TRUE(moved) << "the drag did not move the window";
        EXPECT_EQ(type_text("e", "abcde"), "abcde");
    }
}

// Typing a task, the user clicks the status line's text, and drags the conversation's scroll bar:
// the conversation scrolls, and each time the next letter reaches the task box.
TEST_P(PressesOnDesktop, AClickOnTheStatusLineOrADragOfTheConversationsScrollBarKeepsTheTyping)
{
    ASSERT_EQ(press_page("return await fillConversation();"), true) << "the conversation does not scroll";
    page("document.querySelector('.history').scrollTop = 0; return null;");
    ASSERT_NO_FATAL_FAILURE(start_typing("abc"));
    {
        SCOPED_TRACE("a click on the status line");
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(press_page("return textCentre(document.querySelector('.status-text'));")));
        pointer({ "click", "1" }, "mouseup");
        EXPECT_EQ(page("await focusNow(); return document.activeElement?.id ?? null;"), "task-box")
            << "the click left the focus on " << where();
        EXPECT_EQ(type_text("d", "abcd"), "abcd");
    }
    {
        // The keys typed before a quick click's release reaches the page (WebKit queues the keys apart
        // from the pointer's events) go to the task box too.
        SCOPED_TRACE("a letter typed while the status line is pressed");
        // Pressed off the click before by more than GTK's double-click distance: pressed at its point,
        // it made a double click, which selects the word under it and so keeps the keyboard.
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(press_page("return textStart(document.querySelector('.status-text'));")));
        pointer({ "mousedown", "1" }, "mousedown");
        auto const typed = type_text("x", "abcdx", false);
        pointer({ "mouseup", "1" }, "mouseup");
        EXPECT_EQ(typed, "abcdx");
        EXPECT_EQ(type_text("y", "abcdxy"), "abcdxy");
    }
    {
        SCOPED_TRACE("a drag of the conversation's scroll bar");
        auto const bar = press_page("return scrollBarPoint(document.querySelector('.history'));");
        ASSERT_TRUE(bar.is_array()) << bar.dump();
        drag_page(bar, nlohmann::json::array({ bar[0], bar[1].get<int>() + 60 }));
        EXPECT_GT(page("return document.querySelector('.history').scrollTop;").get<double>(), 0)
            << "the drag did not scroll the conversation";
        EXPECT_EQ(page("await focusNow(); return document.activeElement?.id ?? null;"), "task-box")
            << "the drag left the focus on " << where();
        EXPECT_EQ(type_text("e", "abcdxye"), "abcdxye");
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, PressesOnDesktop, EVERY_LANGUAGE_AND_SIZE, language_and_size_name);

// ---- presses on text: what they select, and the keys pressed while they last --------------------

// An answer of many lines (it makes the conversation scroll at any size), with a line whose space
// stands between two wide letters ("e M") and whose "M" is wide enough for a slip to cross its middle.
constexpr char const* ANSWERED_TASK = "Change the settings of the app";
constexpr char const* ANSWER = "Open the Menu of the window at the top left\n"
                               "Choose Settings in the list that opens\n"
                               "Go to the General tab\n"
                               "Find the field named Language\n"
                               "Pick your language in the list\n"
                               "Go to the Display tab\n"
                               "Find the field named Theme\n"
                               "Pick a dark theme\n"
                               "Go to the Sound tab\n"
                               "Turn the sounds off\n"
                               "Press Apply\n"
                               "Press OK to close the settings\n"
                               "Open the Menu again to check\n"
                               "Close the menu";

// Points of the conversation and of Settings' body for the presses below, and the task box's text,
// caret and selection.
constexpr char const* TEXT_PRESS_HELPERS = R"js(
const firstTextNode = (el) =>
  [...el.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
// The box of a stretch of a text node on its first screen line, as plain numbers (the page's answers
// carry no DOMRect).
const boxOf = (node, start, end) => {
  const range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  const { left, right, top, bottom } = range.getClientRects()[0];
  return { left, right, top, bottom };
};
const middleY = (r) => Math.round((r.top + r.bottom) / 2);
// A line of the answer, by its first words, scrolled into sight.
const answerLine = (start) => {
  const line = [...document.querySelectorAll('.history .chat-ai')]
    .find((l) => l.querySelector('.chat-text').textContent.startsWith(start));
  line.scrollIntoView({ block: 'nearest' });
  return line;
};
// The first screen line of an element's text: from a pixel inside its first letter to a pixel inside
// its last.
const lineEnds = (el) => {
  const node = firstTextNode(el);
  const r = boxOf(node, 0, node.textContent.length);
  return { from: [Math.ceil(r.left) + 1, middleY(r)], to: [Math.floor(r.right) - 1, middleY(r)], box: r };
};
// Points about the text `at` that follows `before` in the answer's line that starts with `start`:
// `from` lies `leftShift` pixels off its left edge, `to` `rightShift` pixels off its right edge.
const aroundChar = (start, before, at, leftShift, rightShift) => {
  const text = answerLine(start).querySelector('.chat-text');
  const node = firstTextNode(text);
  const index = node.textContent.indexOf(before) + before.length;
  const r = boxOf(node, index, index + at.length);
  return { char: node.textContent.slice(index, index + at.length),
           from: [Math.floor(r.left) + leftShift, middleY(r)], to: [Math.ceil(r.right) + rightShift, middleY(r)],
           middle: [Math.round((r.left + r.right) / 2), middleY(r)] };
};
const taskBoxNow = () => {
  const box = document.querySelector('#task-box');
  return { value: box.value, start: box.selectionStart, end: box.selectionEnd };
};
const typingNow = () =>
  ({ ...taskBoxNow(), focused: document.activeElement === document.querySelector('#task-box') });
// Waits until the conversation keeps its size and scroll for a few frames. It scrolls to its end a
// frame after the task box grows or shrinks (a paste of lines, the text put back), which moves every
// line under a point measured before.
const linesStill = async () => {
  const history = document.querySelector('.history');
  const now = () => [history.clientHeight, history.scrollTop, history.scrollHeight].join(' ');
  let last = now();
  for (let same = 0, frames = 0; same < 3 && frames < 200; frames++) {
    await Promise.race([new Promise((resolve) => requestAnimationFrame(resolve)), new Promise((resolve) => setTimeout(resolve, 250))]);
    const seen = now();
    same = seen === last ? same + 1 : 0;
    last = seen;
  }
};
// The task box with that text, the keyboard and the caret at `caret`, as typing would leave it.
const typingAt = (value, caret) => {
  const box = document.querySelector('#task-box');
  box.focus();
  box.value = value;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  box.setSelectionRange(caret, caret);
};
const selected = () => String(getSelection());
// Reopens the answered task from the recent tasks, its answer a line for each step.
const reopenAnswer = async (task) => {
  document.querySelector('.history-button').click();
  const row = await until(() => [...document.querySelectorAll('.session-row')].find((r) => r.textContent.includes(task)),
    'the answered task', 30000);
  row.click();
  await until(() => document.querySelectorAll('.history .chat-ai .role-mark').length > 3, 'the answer', 30000);
};
)js";

// Settings' body and the hints in it whose first line shows whole there.
constexpr char const* SETTINGS_HINTS = R"js(
const body = document.querySelector('.settings-body');
const view = body.getBoundingClientRect();
const hintLines = () => [...body.querySelectorAll('.set-hint')].flatMap((hint) => {
  const node = firstTextNode(hint);
  if (!node) return [];
  const { box } = lineEnds(hint);
  const whole = box.top >= view.top && box.bottom <= view.bottom && box.right - box.left > 40;
  return whole ? [{ hint, box }] : [];
});
)js";

class PressesOnTextOnDesktop : public PressesOnDesktop {
protected:
    void prepare_data() override
    {
        PressesOnDesktop::prepare_data();
        store_session(data_dir() / "sessions", 3, ANSWERED_TASK, std::chrono::minutes(5), ANSWER);
    }

    nlohmann::json text_page(std::string const& body)
    {
        return press_page(std::string(TEXT_PRESS_HELPERS) + body);
    }

    // The task box's text, caret and selection, and whether it has the keyboard.
    nlohmann::json task_box() { return text_page("await focusNow(); return typingNow();"); }

    // The task box holding `value` with the caret at `caret`, and with the keyboard.
    static nlohmann::json field(std::string const& value, int caret)
    {
        return { { "value", value }, { "start", caret }, { "end", caret } };
    }

    static nlohmann::json typing(std::string const& value, int caret)
    {
        auto box = field(value, caret);
        box["focused"] = true;
        return box;
    }

    // The task box holds `value` with the keyboard and the caret at `caret`, and the conversation has
    // stopped moving.
    void type_into_task_box(std::string const& value, int caret)
    {
        text_page(fmt::format("typingAt({}, {}); await linesStill(); return null;",
                              nlohmann::json(value).dump(), caret));
        focus_panel();
    }

    // Settings open with the settings read, once nothing moves in it: the list of Ollama's models
    // fails at once (nobody listens on its port), and a box to type the model in comes up, moving what
    // stands below it.
    void open_settings_settled()
    {
        page("await openSettingsRead();"
             "await until(() => document.querySelector('.settings-body .set-custom-model'),"
             "  'the list of models to fail', 60000);"
             "await steady(); return null;");
        focus_panel();
    }

    // The answered task reopened, and "abcdef" typed into the task box with the caret moved back after
    // "abc".
    void type_beside_the_answer()
    {
        text_page(fmt::format("await reopenAnswer({}); return null;", nlohmann::json(ANSWERED_TASK).dump()));
        ASSERT_NO_FATAL_FAILURE(start_typing("abcdef"));
        for (int i = 0; i < 3; ++i)
            press("Left");
        ASSERT_EQ(task_box(), typing("abcdef", 3));
    }

    // What the task box holds with the keyboard and the caret at `caret`, and the letter typed next.
    struct Letters {
        std::string text;
        int caret = 0;
        char next = 'm';
    };

    // The task box holds the letters typed so far with the keyboard, and the next letter lands at the
    // caret.
    void next_letter_lands(Letters& typed, char const* what)
    {
        EXPECT_EQ(task_box(), typing(typed.text, typed.caret)) << what;
        typed.text.insert(static_cast<std::size_t>(typed.caret++), 1, typed.next);
        EXPECT_EQ(type_text(std::string(1, typed.next), typed.text), typed.text) << what;
        ++typed.next;
    }

    // The button goes down at `point` and stays held.
    void hold_at(nlohmann::json const& point)
    {
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(point));
        pointer({ "mousedown", "1" }, "mousedown");
    }

    void release() { pointer({ "mouseup", "1" }, "mouseup"); }

    // Clicks `point` with that button, once the page has seen the button come up.
    void click_at(nlohmann::json const& point, char const* button)
    {
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(point));
        pointer({ "click", button }, "mouseup");
    }

    // Presses keys on the real keyboard with the button still held (clearing the modifiers would let
    // go of it), once the page has seen them come up.
    void press_held(std::string const& keys) { press_keys(keys, false); }

    // What the page has selected once a drag's move has reached it (or once it plainly never will).
    std::string selected_after_move()
    {
        return text_page("return await until(() => selected(), 'a selection', 2000).catch(() => '');")
            .get<std::string>();
    }

    // Double-clicks the word that follows `before` in the answer's line that starts with `start`, and
    // answers what the page selected then.
    std::string double_click_word(std::string const& start, std::string const& before,
                                  std::string const& word)
    {
        move_pointer_to(
            text_page(fmt::format("return aroundChar({}, {}, {}, 0, 0).middle;", nlohmann::json(start).dump(),
                                  nlohmann::json(before).dump(), nlohmann::json(word).dump())));
        pointer({ "click", "--repeat", "2", "--delay", "80", "1" }, "mouseup");
        return text_page("return await until(() => selected(), 'the word', 5000).catch(() => '');")
            .get<std::string>();
    }

    // Clicks `point` with the left button while Shift is held, once the page has seen the button and
    // Shift come up.
    void shift_click_at(nlohmann::json const& point)
    {
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(point));
        auto const ups = page("return window.__keyups.n;").get<int>();
        pointer({ "keydown", "shift", "click", "1", "keyup", "shift" }, "mouseup");
        page(fmt::format(
            "await until(() => window.__keyups.n > {}, 'Shift to come up', 5000).catch(() => null);"
            "return null;",
            ups));
    }

    // The colour on screen at a point of the page, once it differs from `was` (or once it plainly
    // never will): the selection's highlight drawn there.
    unsigned long colour_at(nlohmann::json const& point, std::optional<unsigned long> was = std::nullopt)
    {
        auto const at = on_screen(point);
        if (!at)
            return 0;
        desktop_probe::Connection x;
        unsigned long colour = 0;
        spin_until(
            [&] {
                colour = x.pixel(std::stoi(at->first), std::stoi(at->second));
                return !was || colour != *was;
            },
            5s);
        return colour;
    }

    // What the clipboard holds, as a paste at the end of the task box holding `text` shows it.
    std::string pasted_after(std::string const& text)
    {
        type_into_task_box(text, static_cast<int>(text.size()));
        press("ctrl+v");
        return text_page(fmt::format("await until(() => taskBoxNow().value !== {0}, 'the paste', 5000)"
                                     "  .catch(() => null);"
                                     "await linesStill(); return taskBoxNow().value;",
                                     nlohmann::json(text).dump()))
            .get<std::string>();
    }
};

// Typing "abcdef" with the caret after "abc", the user drags over a line of the answer and, with the
// button still held, presses Ctrl+C, or a letter: the words stay selected, the task box's text, caret
// and selection are untouched, and a paste gives the words; a double click selects a word. A key
// pressed while a press has selected nothing yet (or a space alone) goes to the task box, and the drag
// that goes on after it selects nothing there, past the conversation's edge too. A drag from beside
// the text (the role mark, the margin left of the user's line) selects it. A click whose pointer slips
// 3 px, a drag over one space and a middle click (on text and on a blank part, with words in X's
// primary selection) leave the next letter in the task box, and paste nothing into it.
TEST_P(PressesOnTextOnDesktop, KeysDuringAPressOnTheConversationGoWhereTheSelectionLeavesThem)
{
    ASSERT_NO_FATAL_FAILURE(type_beside_the_answer());

    std::string words;
    {
        SCOPED_TRACE("Ctrl+C during a drag over a line of the answer");
        auto const line =
            text_page("return lineEnds(answerLine('Choose Settings').querySelector('.chat-text'));");
        ASSERT_NO_FATAL_FAILURE(hold_at(line["from"]));
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(line["to"]));
        words = selected_after_move();
        ASSERT_NE(words, "") << "the drag selected nothing";
        press_held("ctrl+c");
        EXPECT_EQ(text_page("return { box: taskBoxNow(), selected: selected() };"),
                  nlohmann::json({ { "box", field("abcdef", 3) }, { "selected", words } }))
            << "with the button held";
        release();
        EXPECT_EQ(text_page("return { box: taskBoxNow(), selected: selected() };"),
                  nlohmann::json({ { "box", field("abcdef", 3) }, { "selected", words } }))
            << "after the release";
        // What the user gets from the clipboard: a paste at the end of the task box.
        EXPECT_EQ(pasted_after("abcdef"), "abcdef" + words);
    }
    {
        SCOPED_TRACE("a letter during a drag over a line of the answer");
        type_into_task_box("abcdef", 3);
        auto const line =
            text_page("return lineEnds(answerLine('Go to the General').querySelector('.chat-text'));");
        ASSERT_NO_FATAL_FAILURE(hold_at(line["from"]));
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(line["to"]));
        auto const dragged = selected_after_move();
        ASSERT_NE(dragged, "") << "the drag selected nothing";
        press_held("y");
        release();
        EXPECT_EQ(text_page("return { box: taskBoxNow(), selected: selected() };"),
                  nlohmann::json({ { "box", field("abcdef", 3) }, { "selected", dragged } }));
    }
    {
        SCOPED_TRACE("a double click on a word of the answer");
        type_into_task_box("abcdef", 3);
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(
            text_page("return aroundChar('Go to the General', 'the ', 'General', 0, 0).middle;")));
        pointer({ "click", "--repeat", "2", "--delay", "80", "1" }, "mouseup");
        EXPECT_EQ(text_page("await until(() => selected() === 'General', 'the word', 5000).catch(() => null);"
                            "return { box: taskBoxNow(), selected: selected() };"),
                  nlohmann::json({ { "box", field("abcdef", 3) }, { "selected", "General" } }));
    }
    {
        SCOPED_TRACE("a letter during a press that has selected nothing, then a drag over the line");
        type_into_task_box("abcdef", 3);
        auto const line = text_page(
            "return lineEnds(answerLine('Find the field named Language').querySelector('.chat-text'));");
        ASSERT_NO_FATAL_FAILURE(hold_at(line["to"]));
        EXPECT_EQ(type_text("x", "abcxdef", false), "abcxdef");
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(line["from"]));
        pointer({ "mousemove_relative", "--", "0", "-60" }, "mousemove");
        release();
        EXPECT_EQ(task_box(), typing("abcxdef", 4));
        EXPECT_EQ(type_text("z", "abcxzdef"), "abcxzdef");
    }
    {
        SCOPED_TRACE(
            "a letter during a drag that has selected one space, then a drag over the line and past the top");
        type_into_task_box("abcdef", 3);
        // A line at the bottom of the conversation, which has room to scroll up.
        auto const space = text_page("answerLine('Open the Menu again').scrollIntoView({ block: 'end' });"
                                     "return aroundChar('Open the Menu again', 'the', ' ', -1, 1);");
        ASSERT_NO_FATAL_FAILURE(hold_at(space["from"]));
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(space["to"]));
        ASSERT_EQ(selected_after_move(), " ") << "the drag did not select the space alone";
        EXPECT_EQ(type_text("x", "abcxdef", false), "abcxdef");
        auto const line =
            text_page("return lineEnds(answerLine('Open the Menu again').querySelector('.chat-text'));");
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(line["to"]));
        auto const top =
            text_page("const h = document.querySelector('.history'); window.__scrolled = h.scrollTop;"
                      "const r = h.getBoundingClientRect(); return [Math.round((r.left + r.right) / 2), "
                      "Math.round(r.top) - 8];");
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(top));
        // Past the top edge WebKit scrolls the conversation and goes on extending the selection on a
        // timer, the pointer still; the task box is drawn as it holds then: the caret after "abcx".
        text_page("const h = document.querySelector('.history');"
                  "await until(() => h.scrollTop < window.__scrolled, 'the conversation to scroll', "
                  "5000).catch(() => null);"
                  "return null;");
        EXPECT_EQ(
            text_page(
                "await until(() => taskBoxNow().start === 4 && taskBoxNow().end === 4, 'the caret', 1000)"
                "  .catch(() => null); await focusNow(); return taskBoxNow();"),
            field("abcxdef", 4))
            << "with the button held";
        release();
        EXPECT_EQ(task_box(), typing("abcxdef", 4));
        EXPECT_EQ(type_text("z", "abcxzdef"), "abcxzdef");
    }
    {
        SCOPED_TRACE("a drag from the role mark over its line");
        type_into_task_box("abcdef", 3);
        auto const points = text_page(R"js(
          const line = answerLine('Go to the Display');
          const mark = line.querySelector('.role-mark').getBoundingClientRect();
          const { box } = lineEnds(line.querySelector('.chat-text'));
          return { from: [Math.round((mark.left + mark.right) / 2), Math.round((mark.top + mark.bottom) / 2)],
                   to: [Math.round((box.left + box.right) / 2), middleY(box)] };)js");
        drag_page(points["from"], points["to"]);
        EXPECT_NE(text_page("return selected().trim();"), "")
            << "the drag from the role mark selected nothing";
    }
    {
        SCOPED_TRACE("a drag from the margin left of the user's line");
        type_into_task_box("abcdef", 3);
        auto const points = text_page(R"js(
          const text = document.querySelector('.history .chat-user .chat-text');
          text.scrollIntoView({ block: 'nearest' });
          const { box } = lineEnds(text);
          const history = document.querySelector('.history').getBoundingClientRect();
          return { from: [Math.round((history.left + box.left) / 2), middleY(box)],
                   to: [Math.round((box.left + box.right) / 2), middleY(box)] };)js");
        drag_page(points["from"], points["to"]);
        EXPECT_NE(text_page("return selected().trim();"), "") << "the drag from the margin selected nothing";
    }
    Letters typed { "abcdef", 3 };
    type_into_task_box(typed.text, typed.caret);
    {
        SCOPED_TRACE("a click whose pointer slips 3 px over the middle of a letter");
        auto const m = text_page("return aroundChar('Open the Menu', 'the ', 'M', 0, 0);");
        ASSERT_EQ(m["char"], "M");
        ASSERT_NO_FATAL_FAILURE(
            hold_at(nlohmann::json::array({ m["middle"][0].get<int>() - 1, m["middle"][1] })));
        pointer({ "mousemove_relative", "--", "3", "0" }, "mousemove");
        release();
        next_letter_lands(typed, "after the slipped click");
    }
    {
        SCOPED_TRACE("a drag over one space");
        auto const space = text_page("return aroundChar('Open the Menu', 'the', ' ', -1, 1);");
        ASSERT_EQ(space["char"], " ");
        ASSERT_NO_FATAL_FAILURE(hold_at(space["from"]));
        ASSERT_NO_FATAL_FAILURE(move_pointer_to(space["to"]));
        ASSERT_EQ(selected_after_move(), " ") << "the drag did not select the space alone";
        release();
        next_letter_lands(typed, "after the drag over a space");
    }
    {
        SCOPED_TRACE("a middle click on the answer's text and on a blank part");
        // Words in X's primary selection, for a paste to show itself.
        auto const line =
            text_page("return lineEnds(answerLine('Turn the sounds').querySelector('.chat-text'));");
        drag_page(line["from"], line["to"]);
        ASSERT_NE(text_page("return selected();"), "");
        type_into_task_box(typed.text, typed.caret);
        ASSERT_NO_FATAL_FAILURE(click_at(line["from"], "2"));
        next_letter_lands(typed, "after a middle click on the answer");
        ASSERT_NO_FATAL_FAILURE(click_at(pop_page("return blankPoint();"), "2"));
        next_letter_lands(typed, "after a middle click on a blank part");
    }
}

// At the least size Settings' body scrolls. A drag from a hint's left edge (the body's margin beside
// it) selects the hint's words. With the keyboard on a control at the top of the body and the body
// scrolled to its end, a click on a hint's text leaves the body where it was and the keyboard on the
// control.
TEST_P(PressesOnTextOnDesktop, PressesOnSettingsHintsSelectFromTheirEdgeAndScrollNothing)
{
    resize_panel(360, 380);
    ASSERT_NO_FATAL_FAILURE(open_settings_settled());
    {
        SCOPED_TRACE("a drag from a hint's left edge");
        auto const points = text_page(std::string(SETTINGS_HINTS) + R"js(
          const [first] = hintLines();
          if (!first) return null;
          const x = Math.floor(first.box.left) - 6;
          const y = middleY(first.box);
          const at = document.elementFromPoint(x, y);
          return { from: [x, y], to: [Math.round((first.box.left + first.box.right) / 2), y],
                   on: at?.className ?? '' };)js");
        ASSERT_TRUE(points.is_object()) << "no hint in sight";
        ASSERT_EQ(points["on"], "settings-body") << "the press is not beside the hint";
        drag_page(points["from"], points["to"]);
        EXPECT_NE(text_page("return selected().trim();"), "")
            << "the drag from beside the hint (on " << points["on"] << ") selected nothing";
    }
    {
        SCOPED_TRACE("a click on a hint's text in the body scrolled to its end");
        auto const setting = text_page(std::string(SETTINGS_HINTS) + R"js(
          const control = [...body.querySelectorAll('input, select, button, textarea')]
            .find((c) => c.getClientRects().length > 0 && !c.disabled);
          control.focus();
          // WebKit brings a control focused by a script into sight a frame later.
          await focusNow();
          body.scrollTop = body.scrollHeight;
          await focusNow();
          const last = hintLines().pop();
          if (!last || body.scrollTop < 40) return null;
          return { control: describe(control), top: body.scrollTop,
                   at: [Math.round((last.box.left + last.box.right) / 2), middleY(last.box)] };)js");
        ASSERT_TRUE(setting.is_object()) << "the body does not scroll far with a hint in sight";
        focus_panel();
        ASSERT_NO_FATAL_FAILURE(click_at(setting["at"], "1"));

        EXPECT_EQ(text_page("await focusNow(); return { control: describe(document.activeElement),"
                            "  top: document.querySelector('.settings-body').scrollTop };"),
                  nlohmann::json({ { "control", setting["control"] }, { "top", setting["top"] } }));
    }
}

// Typing "abcdef" with the caret after "abc", the user double-clicks a word of the answer and
// Shift+clicks the end of its line; with "bc" selected in the task box, clicks the start of a line,
// which gives the task box back its selection, and Shift+clicks the line's end; clicks the end of a
// line and Shift+clicks the start of the line above; double-clicks a word, clicks the start of its
// line, which leaves the keyboard with the conversation, and Shift+clicks its end. Each time the
// selection reaches from the word or the click to the Shift+click, is drawn, stays through a letter
// typed, and Ctrl+C (or the right-click menu's Copy) copies it, while the task box keeps its text,
// caret and selection. A letter typed or a click on a blank part between the click and the
// Shift+click leaves nothing to extend from: the Shift+click is a click, and the next letter lands in
// the task box.
TEST_P(PressesOnTextOnDesktop, AShiftClickExtendsTheSelectionFromTheWordOrTheClickBefore)
{
    ASSERT_NO_FATAL_FAILURE(type_beside_the_answer());

    auto const line_of = [&](char const* start) {
        return text_page(fmt::format("return lineEnds(answerLine({}).querySelector('.chat-text'));",
                                     nlohmann::json(start).dump()));
    };
    auto const space_after = [&](char const* start, char const* word) {
        return text_page(fmt::format("return aroundChar({}, {}, ' ', 0, 0).middle;",
                                     nlohmann::json(start).dump(), nlohmann::json(word).dump()));
    };
    // Shift+clicks `to` and answers what is selected then: drawn over the space at `gap`, which the
    // selection did not cover before, still there after a letter typed, the task box as it was.
    auto const extend_to = [&](nlohmann::json const& to, nlohmann::json const& gap,
                               nlohmann::json const& box = field("abcdef", 3)) {
        auto const before = colour_at(gap);
        shift_click_at(to);
        EXPECT_NE(colour_at(gap, before), before) << "the selection is not drawn over the space";
        press("q");
        auto const after = text_page("await focusNow(); return { box: taskBoxNow(), selected: selected() };");
        EXPECT_EQ(after["box"], box) << "the task box changed";
        return after["selected"].get<std::string>();
    };
    // Ctrl+C copies exactly the selection: a paste at the end of the task box gives it.
    auto const ctrl_c_copies = [&](std::string const& selected) {
        press("ctrl+c");
        EXPECT_EQ(pasted_after("abcdef"), "abcdef" + selected);
        type_into_task_box("abcdef", 3);
    };
    {
        SCOPED_TRACE("a double click on a word, then a Shift+click at the line's end");
        ASSERT_EQ(double_click_word("Go to the General", "the ", "General"), "General");
        auto const selected =
            extend_to(line_of("Go to the General")["to"], space_after("Go to the General", "General"));
        // After a double click WebKit extends by whole words: past a line's last word, to its break.
        EXPECT_EQ(selected, "General tab\n");
        ctrl_c_copies(selected);
    }
    {
        SCOPED_TRACE(
            "\"bc\" selected in the task box, a click at a line's start, then a Shift+click at its end");
        press("shift+Left");
        press("shift+Left");
        nlohmann::json const bc_selected = { { "value", "abcdef" }, { "start", 1 }, { "end", 3 } };
        auto const line = line_of("Find the field named Language");
        ASSERT_NO_FATAL_FAILURE(click_at(line["from"], "1"));
        auto typing_bc_selected = bc_selected;
        typing_bc_selected["focused"] = true;
        EXPECT_EQ(task_box(), typing_bc_selected) << "after the click";
        auto const selected =
            extend_to(line["to"], space_after("Find the field named Language", "Find"), bc_selected);
        EXPECT_EQ(selected, "Find the field named Language");
        SCOPED_TRACE("copied by the right-click menu");
        ASSERT_NO_FATAL_FAILURE(click_at(
            text_page("return aroundChar('Find the field named Language', 'the ', 'field', 0, 0).middle;"),
            "3"));
        press("Down");
        press("Return");
        EXPECT_EQ(pasted_after("abcdef"), "abcdef" + selected);
        type_into_task_box("abcdef", 3);
    }
    {
        SCOPED_TRACE("a click at a line's end, then a Shift+click at the start of the line above");
        // Both lines in sight before either is measured.
        auto const points = text_page(R"js(
          const line = answerLine('Pick a dark theme').querySelector('.chat-text');
          const above = answerLine('Find the field named Theme').querySelector('.chat-text');
          return { from: lineEnds(line).to, to: lineEnds(above).from };)js");
        ASSERT_NO_FATAL_FAILURE(click_at(points["from"], "1"));
        EXPECT_EQ(task_box(), typing("abcdef", 3)) << "after the click";
        auto const selected = extend_to(points["to"], space_after("Find the field named Theme", "Find"));
        EXPECT_TRUE(selected.starts_with("Find the field named Theme") &&
                    selected.ends_with("Pick a dark theme"))
            << selected;
        ctrl_c_copies(selected);
    }
    {
        SCOPED_TRACE("a double click on a word, a click at the line's start, then a Shift+click at its end");
        ASSERT_EQ(double_click_word("Go to the Display", "the ", "Display"), "Display");
        auto const line = line_of("Go to the Display");
        ASSERT_NO_FATAL_FAILURE(click_at(line["from"], "1"));
        EXPECT_EQ(text_page("return selected();"), "") << "the click left a selection";
        auto const selected = extend_to(line["to"], space_after("Go to the Display", "Go"));
        EXPECT_EQ(selected, "Go to the Display tab");
        ctrl_c_copies(selected);
    }
    Letters typed { "abcdef", 3 };
    auto const shift_click_is_a_click = [&](char const* start, std::function<void()> const& between) {
        auto const line = line_of(start);
        ASSERT_NO_FATAL_FAILURE(click_at(line["from"], "1"));
        between();
        shift_click_at(line["to"]);
        EXPECT_EQ(text_page("return selected();"), "") << "the Shift+click selected";
        next_letter_lands(typed, "after the Shift+click");
    };
    {
        SCOPED_TRACE("a letter typed between the click and the Shift+click");
        shift_click_is_a_click("Go to the Sound tab", [&] { next_letter_lands(typed, "after the click"); });
    }
    {
        SCOPED_TRACE("a click on a blank part between the click and the Shift+click");
        shift_click_is_a_click("Turn the sounds off", [&] {
            ASSERT_NO_FATAL_FAILURE(click_at(pop_page("return blankPoint();"), "1"));
        });
    }
    {
        SCOPED_TRACE("in Settings, a click at a hint's start, then a Shift+click at its first line's end");
        ASSERT_NO_FATAL_FAILURE(open_settings_settled());
        auto const hint = text_page(std::string(SETTINGS_HINTS) + R"js(
          const [first] = hintLines();
          if (!first) return null;
          const { from, to } = lineEnds(first.hint);
          return { from, to, text: first.hint.textContent };)js");
        ASSERT_TRUE(hint.is_object()) << "no hint in sight";
        ASSERT_NO_FATAL_FAILURE(click_at(hint["from"], "1"));
        shift_click_at(hint["to"]);
        auto const selected = text_page("return selected();").get<std::string>();
        EXPECT_TRUE(selected.find(' ') != std::string::npos &&
                    hint["text"].get<std::string>().starts_with(selected))
            << "selected \"" << selected << "\" of " << hint["text"];
        press("ctrl+c");
        press("Escape");
        page("await until(() => !document.querySelector('.settings-dialog'), 'Settings to close', 10000); "
             "return null;");
        EXPECT_EQ(pasted_after("abcdef"), "abcdef" + selected);
    }
}

// Words copied before stay on the clipboard when Ctrl+C finds nothing selected outside a text field:
// with the keyboard on the conversation reached by Tab, and with it left there by a click after a
// double click had selected a word. In the task box Ctrl+C still copies what is selected there.
TEST_P(PressesOnTextOnDesktop, CtrlCWithNothingSelectedLeavesTheClipboardAsItWas)
{
    text_page(fmt::format("await reopenAnswer({}); return null;", nlohmann::json(ANSWERED_TASK).dump()));
    // Words the user copied elsewhere, put on the clipboard by the program's own copy command.
    constexpr char const* EARLIER = "words copied before";
    text_page(fmt::format("await window.__KORIVANE_IPC__.invoke('copy_text', {{ text: {} }}); return null;",
                          nlohmann::json(EARLIER).dump()));
    ASSERT_EQ(pasted_after("abc"), std::string("abc") + EARLIER);
    auto const on_conversation_with_nothing_selected = [&] {
        return text_page(
            "await focusNow(); return { on: document.activeElement === document.querySelector('.history'),"
            "  selected: selected() };");
    };
    nlohmann::json const nothing_selected = { { "on", true }, { "selected", "" } };
    {
        SCOPED_TRACE("Tab from the stop before the conversation");
        text_page("const all = stops(); all[all.indexOf(document.querySelector('.history')) - 1].focus(); "
                  "return null;");
        focus_panel();
        press("Tab");
        ASSERT_EQ(on_conversation_with_nothing_selected(), nothing_selected);
        press("ctrl+c");
        EXPECT_EQ(pasted_after("abc"), std::string("abc") + EARLIER);
    }
    {
        SCOPED_TRACE("a click after a double click on a word");
        ASSERT_EQ(double_click_word("Go to the General", "the ", "General"), "General");
        ASSERT_NO_FATAL_FAILURE(click_at(
            text_page("return lineEnds(answerLine('Pick a dark').querySelector('.chat-text')).from;"), "1"));
        ASSERT_EQ(on_conversation_with_nothing_selected(), nothing_selected);
        press("ctrl+c");
        EXPECT_EQ(pasted_after("abc"), std::string("abc") + EARLIER);
    }
    {
        SCOPED_TRACE("Ctrl+C with letters selected in the task box");
        type_into_task_box("abcdef", 3);
        press("shift+Left");
        press("shift+Left");
        press("ctrl+c");
        EXPECT_EQ(pasted_after("abcdef"), "abcdefbc");
    }
}

// The rules do not hang on the language or the size: a roomy English panel, and the smallest Chinese.
INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, PressesOnTextOnDesktop,
                         ::testing::Values(LanguageAndSize { "en", 420, 600 },
                                           LanguageAndSize { "zh-Hans", 360, 380 }),
                         language_and_size_name);

// ---- Apply keeps the keyboard --------------------------------------------------------------------

// The first save of the settings waits until the test lets it go and is then refused as by a
// program still starting; every later one goes to the program. Counts the saves.
class FirstSaveRefused final : public CommandDispatcher {
public:
    explicit FirstSaveRefused(std::shared_ptr<CommandDispatcher> commands) : m_commands(std::move(commands)) {}

    bool handles(std::string_view command) const override { return m_commands->handles(command); }

    void dispatch(Invocation invocation, Responder responder, AppHandle& app) override
    {
        if (invocation.command == "save_settings") {
            std::lock_guard guard(m_mutex);
            if (++m_saves == 1) {
                m_first = std::move(responder);
                return;
            }
        }
        m_commands->dispatch(std::move(invocation), std::move(responder), app);
    }

    std::size_t saves() const
    {
        std::lock_guard guard(m_mutex);
        return m_saves;
    }

    void refuse_first()
    {
        std::lock_guard guard(m_mutex);
        if (m_first)
            std::exchange(m_first, std::nullopt)->reject(Error::of_kind<StateNotManaged>("still starting"));
    }

private:
    std::shared_ptr<CommandDispatcher> m_commands;
    mutable std::mutex m_mutex;
    std::size_t m_saves = 0;
    std::optional<Responder> m_first;
};

class ApplyOnDesktop : public PanelKeyboardOnDesktop, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        if (test::secret_service_on_bus())
            GTEST_SKIP() << "a secret service already runs on this bus; the test uses only its own";
        ASSERT_NO_FATAL_FAILURE(start_on_desktop([this](ShellParts& parts) {
            m_saves = std::make_shared<FirstSaveRefused>(parts.dispatcher);
            parts.dispatcher = m_saves;
        }));
        page("await started(); return null;");
        focus_panel();
    }

    void TearDown() override
    {
        if (m_saves)
            m_saves->refuse_first();
        PanelKeyboardOnDesktop::TearDown();
    }

    std::string env_text() const override
    {
        return PanelKeyboardOnDesktop::env_text() + fmt::format("UI_LANGUAGE={}\n", GetParam());
    }

    // Settings' Apply, the third of its buttons.
    static constexpr char const* APPLY = "document.querySelectorAll('.settings-buttons button')[2]";

    std::shared_ptr<FirstSaveRefused> m_saves;
};

// A press on the scroll bar of Settings' body scrolls it and leaves the keyboard on the tab shown.
// Enter on Apply: while the save runs and after it is refused, the keyboard stays on Apply, so the
// Enter that the refusal asks for sends a second save, which is stored, with Settings still open.
TEST_P(ApplyOnDesktop, EnterOnApplyKeepsTheKeyboardThroughTheSaveAndARefusalAndSavesAgain)
{
    // At the least size the body of the first tab scrolls.
    resize_panel(360, 380);
    page("await openSettingsRead(); await steady(); document.querySelector('.settings-tab.active').focus(); return null;");
    focus_panel();
    auto const bar = page(std::string(PRESS_HELPERS) +
                          "const body = document.querySelector('.settings-body');"
                          "return body.scrollHeight > body.clientHeight ? scrollBarPoint(body) : null;");
    ASSERT_TRUE(bar.is_array()) << "Settings' body does not scroll";
    drag_page(bar, nlohmann::json::array({ bar[0], bar[1].get<int>() + 40 }));
    EXPECT_GT(page("return document.querySelector('.settings-body').scrollTop;").get<double>(), 0)
        << "the press did not scroll the body";
    EXPECT_EQ(page("await focusNow(); return document.activeElement?.classList.contains('settings-tab');"), true)
        << "the press on the scroll bar left the focus on " << where();

    page(fmt::format("{}.focus(); return null;", APPLY));
    auto const on_apply = [&](char const* when) {
        EXPECT_EQ(page(fmt::format("await focusNow(); return document.activeElement === {};", APPLY)), true)
            << when << " the focus was on " << where();
    };
    press("Return");
    ASSERT_TRUE(spin_until([&] { return m_saves->saves() == 1; }, 30s)) << "Enter sent no save";
    on_apply("while the save ran");
    m_saves->refuse_first();
    page("await until(() => document.querySelector('.settings-footer .set-error'), 'the refusal', 30000);"
         "return null;");
    on_apply("after the refusal");
    press("Return");
    ASSERT_TRUE(spin_until([&] { return m_saves->saves() == 2; }, 30s)) << "the second Enter sent no save";
    page(fmt::format("await until(() => {}.getAttribute('aria-disabled') === null, 'the save', 30000);"
                     "return null;",
                     APPLY));
    on_apply("after the second save");
    EXPECT_EQ(page("return !!document.querySelector('.settings-dialog');"), true) << "Settings closed";
}

// Escape while the save runs closes Settings at once, so the refusal that comes after has no dialog
// to show it: the newest line of the conversation says, in the user's language and whole in sight,
// that the changes were not saved (the dispatcher refuses as a program still starting does).
TEST_P(ApplyOnDesktop, ARefusalAfterEscapeIsSaidInTheConversationInTheUsersLanguage)
{
    struct Said {
        char const* language;
        char const* line;
    };
    constexpr Said REFUSED_AFTER_CLOSE[] = {
        { "en", "Korivane is still starting up, so your changes in Settings could not be saved yet and your "
                "settings are as stored. Make them again in Settings in a moment." },
        { "zh-Hans", "Korivane 仍在启动，暂时无法保存你在设置中所做的更改，已恢复为保存的设置。"
                     "请稍后在设置中重新更改。" },
        { "zh-Hant", "Korivane 仍在啟動，暫時無法儲存你在設定中所做的變更，已恢復為儲存的設定。"
                     "請稍後在設定中重新變更。" },
    };
    std::string expected;
    for (auto const& said : REFUSED_AFTER_CLOSE)
        if (GetParam() == said.language)
            expected = said.line;
    ASSERT_FALSE(expected.empty()) << GetParam();

    page("await openSettingsRead(); await steady(); return null;");
    focus_panel();
    page(fmt::format("{}.focus(); return null;", APPLY));
    press("Return");
    ASSERT_TRUE(spin_until([&] { return m_saves->saves() == 1; }, 30s)) << "Enter sent no save";
    press("Escape");
    page("await until(() => !document.querySelector('.settings-dialog'), 'Settings to close', 30000);"
         "return null;");
    m_saves->refuse_first();

    // The newest line of the conversation, once it is an error: its text, how much of it is in sight,
    // and whether it is what shows at its middle.
    auto const line = page(R"js(
      const line = await until(() => {
        const last = [...document.querySelectorAll('.history .chat-line')].at(-1);
        return last?.classList.contains('chat-error') && last;
      }, 'a line of the refusal', 30000);
      await focusNow();
      const box = line.getBoundingClientRect();
      const top = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      return { text: line.querySelector('.chat-text').textContent, seen: inSight(line), shown: line.contains(top) };)js");
    ASSERT_TRUE(line.is_object()) << "no line of the refusal";
    EXPECT_EQ(line.value("text", ""), expected);
    EXPECT_EQ(line.value("seen", 0), 100) << "the line is not whole in sight";
    EXPECT_EQ(line.value("shown", false), true) << "something covers the line";
}

std::string language_name(::testing::TestParamInfo<std::string> const& info)
{
    std::string name = info.param;
    std::erase(name, '-');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Languages, ApplyOnDesktop, ::testing::Values("en", "zh-Hans", "zh-Hant"), language_name);

} // namespace
} // namespace korivane
