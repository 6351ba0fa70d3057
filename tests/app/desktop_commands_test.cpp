// The speech, held-key, panel-border and docking commands as the pages reach them: through the
// command table, on the fake platform, with the state that start-up loads.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "app/desktop_commands.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "desktop/panel_chrome.h"
#include "platform/fake/fake_platform.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "support/window_facts.h"
#include "util/json/json.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using json::Value;

constexpr WindowId PANEL = 11;
constexpr WindowId TARGET = 22;

// Stands in for the real window frame: it accepts every colour, reports success and keeps the
// values in call order, so a test can compare whole sequences.
class RecordingPanelFrame final : public PanelFrame {
public:
    void refresh_frame() override { ++refreshes; }
    Result<void> set_border_colour(std::uint32_t colour) override
    {
        borders.push_back(colour);
        return {};
    }
    Result<void> set_caption_colour(std::uint32_t colour) override
    {
        captions.push_back(colour);
        return {};
    }

    int refreshes = 0;
    std::vector<std::uint32_t> borders;
    std::vector<std::uint32_t> captions;
};

// Registers the commands on the fake platform but loads no state. A test calls start() when it
// needs the state, which leaves room to check what the commands do before start-up and to fill the
// fakes first.
class DesktopCommands : public ::testing::Test {
protected:
    DesktopCommands()
    {
        platform.fake_paths().data = dir.path();
        add_desktop_commands(commands, platform);
        auto& desktop = platform.fake_desktop();
        // One 1920 x 1080 monitor whose work area is 40 pixels shorter. The docking tests expect
        // heights of 1040, which shows that the work area and not the monitor is divided.
        MonitorRecord monitor;
        monitor.rect = { 0, 0, 1920, 1080 };
        monitor.primary = true;
        desktop.monitors.push_back(monitor);
        desktop.work_area = Rect { 0, 0, 1920, 1040 };
    }

    // Loads the state as start-up does and hands it to the app before returning, so commands
    // called afterwards find the same object that the test holds by reference.
    AppState& start()
    {
        auto state = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
        return *state;
    }

    // The panel: a shown window of this process, with a 7 px invisible margin around its frame.
    FakeWindow& add_panel(Rect frame = { 1400, 100, 400, 700 })
    {
        // The window rectangle is the frame grown by 7 on each side: a frame of 1400, 100, 400 x
        // 700 gives a window of 1393, 93, 414 x 714. Code that mixes up the two lands 7 pixels
        // off.
        auto facts = testing::app_window(PANEL, platform.fake_desktop().own_process_id, "Korivane",
                                         { frame.x - 7, frame.y - 7, frame.width + 14, frame.height + 14 });
        facts.frame_rect = frame;
        return platform.fake_desktop().add_window(facts);
    }

    CommandAnswer call(std::string const& name, Value args = Value::object())
    {
        return testing::call_command(commands, app, name, std::move(args));
    }
    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(commands, app, name, std::move(args));
    }

    // Waits until the speech thread has asked the fake for `call`.
    bool speech_saw(std::string const& expected)
    {
        // Speech runs on its own thread, so the recorded calls are read under the fake's mutex.
        // The predicate is tested before waiting, so a call that has already arrived counts at
        // once. After 10 seconds without a match the result is false and the test fails instead of
        // hanging.
        auto& speech = *platform.fake_speech().state;
        std::unique_lock lock(speech.mutex);
        return speech.changed.wait_for(lock, 10s, [&] {
            return std::find(speech.calls.begin(), speech.calls.end(), expected) != speech.calls.end();
        });
    }

    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    CommandTable commands;
};

TEST_F(DesktopCommands, ArgumentsAreReadByTheirExactKeysWithExactRejections)
{
    struct Case {
        char const* command;
        Value args;
        std::string error;
    };
    // None of these rows calls start(), so a refusal about an argument shows that it was read
    // before the state was looked up. In the third row the wrongly cased requesthint goes
    // unreported and the complaint is about fallbackLocale, so unknown keys are ignored. A
    // negative width is an invalid value, not an invalid type, because it is an integer outside
    // the u32 range.
    std::vector<Case> const cases {
        // Read before the state, so these hold before start-up as well.
        { "speak", Value::object(),
          "invalid args `text` for command `speak`: command speak missing required key text" },
        { "speak",
          { { "text", "hi" }, { "lang", 5 } },
          "invalid args `lang` for command `speak`: invalid type: integer `5`, expected a string" },
        { "speak",
          { { "text", "hi" }, { "requesthint", "x" }, { "fallbackLocale", true } },
          "invalid args `fallbackLocale` for command `speak`: invalid type: boolean `true`, expected a "
          "string" },
        { "combos_held_elsewhere", Value::object(),
          "invalid args `combos` for command `combos_held_elsewhere`: command combos_held_elsewhere missing "
          "required key combos" },
        { "combos_held_elsewhere",
          { { "combos", "ctrl+c" } },
          "invalid args `combos` for command `combos_held_elsewhere`: invalid type: string \"ctrl+c\", "
          "expected a sequence" },
        { "combos_held_elsewhere",
          { { "combos", { "ctrl+c", 3 } } },
          "invalid args `combos` for command `combos_held_elsewhere`: invalid type: integer `3`, expected a "
          "string" },
        { "set_panel_border", Value::object(),
          "invalid args `enabled` for command `set_panel_border`: command set_panel_border missing required "
          "key enabled" },
        { "set_panel_border",
          { { "enabled", "true" } },
          "invalid args `enabled` for command `set_panel_border`: invalid type: string \"true\", expected a "
          "boolean" },
        { "dock_panel",
          { { "side", "left" }, { "width", -1 } },
          "invalid args `width` for command `dock_panel`: invalid value: integer `-1`, expected u32" },
        { "dock_fill",
          { { "side", "left" } },
          "invalid args `hwnd` for command `dock_fill`: command dock_fill missing required key hwnd" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(rejected(c.command, c.args), c.error) << c.command << " " << c.args.dump();

    // With valid arguments, or none to read, the call gets as far as the state lookup and fails
    // there instead.
    EXPECT_TRUE(rejected("speak", { { "text", "hi" } })
                    .starts_with("state not managed for field `state` on command `speak`"));
    EXPECT_TRUE(rejected("list_tts_voices")
                    .starts_with("state not managed for field `state` on command `list_tts_voices`"));
}

TEST_F(DesktopCommands, SpokenTextReachesTheSpeechPortAndAnEmptyTextStopsPlayback)
{
    // Set before start(), while no speech thread of this test is running yet, so no lock is taken
    // here.
    platform.fake_speech().state->voices = { { "en-1", "English Voice", "en-US", 2 } };
    start();

    // A null lang is accepted like a missing one, and the hint is left out altogether. The command
    // answers null without waiting for playback, which is why the next line has to wait for the
    // thread.
    EXPECT_EQ(ok("speak", { { "text", "Click Save" }, { "lang", nullptr }, { "fallbackLocale", "en-US" } }),
              nullptr);
    EXPECT_TRUE(speech_saw("text Click Save"));

    // An empty text is a valid request, unlike a missing one: it reaches the speech port as a
    // pause, not as empty speech.
    EXPECT_EQ(ok("speak", { { "text", "" } }), nullptr);
    EXPECT_TRUE(speech_saw("pause"));
}

TEST_F(DesktopCommands, VoiceListComesFreshFromTheSpeechThread)
{
    // The second voice has an empty id and is dropped from the answer, since a page would have
    // nothing to select it by.
    platform.fake_speech().state->voices = { { "en-1", "Aria Natural", "en-US", 2 },
                                             { "", "No id", "fr-FR", 1 } };
    start();
    {
        // The speech thread is running by now and shares this list, so the change needs the mutex.
        // Adding the voice after start-up means that a list cached at start-up would miss it and
        // fail the comparison.
        std::lock_guard lock(platform.fake_speech().state->mutex);
        platform.fake_speech().state->voices.push_back({ "zh-1", "Xiaoxiao", "zh_CN", 7 });
    }
    // The short lang is the part of the locale before its separator, with either a hyphen or an
    // underscore: en-US gives en, zh_CN gives zh. The locale itself is passed on unchanged. The
    // unknown gender 7 becomes 0, and natural is true for the voice with Natural in its name.
    EXPECT_EQ(
        ok("list_tts_voices"),
        Value::parse(
            R"([{"id":"en-1","name":"Aria Natural","lang":"en","locale":"en-US","gender":2,"natural":true},)"
            R"({"id":"zh-1","name":"Xiaoxiao","lang":"zh","locale":"zh_CN","gender":0,"natural":false}])"));
}

TEST_F(DesktopCommands, HeldCombosAreAnsweredInOrderAndKeptForTheNextNote)
{
    auto& probe = platform.fake_hotkey_probe();
    // A held combination has to match in its modifiers as well as its key: ctrl+shift+p is
    // reported below, but a bare p with the same key is not.
    probe.held = { { HOTKEY_MOD_CONTROL | HOTKEY_MOD_SHIFT, 0x50 }, { HOTKEY_MOD_CONTROL, 0xC0 } };
    // Matching ignores case, yet the answer repeats the page's own spelling and order. The
    // lower-case and upper-case forms of the same combination therefore both come back and are not
    // merged.
    Value const combos = { "ctrl+shift+p", "p", "alt+f4", "ctrl+backquote", "CTRL+SHIFT+P", "win+d" };
    Value const held = { "ctrl+shift+p", "ctrl+backquote", "CTRL+SHIFT+P" };

    // No state yet: the page still gets its answer.
    EXPECT_EQ(ok("combos_held_elsewhere", { { "combos", combos } }), held);

    auto& state = start();
    // The answer given before start-up had no state to be stored in, so nothing is carried over
    // and there is no note yet.
    EXPECT_EQ(held_keys_prompt_note(state.held_combos), std::nullopt);
    EXPECT_EQ(ok("combos_held_elsewhere", { { "combos", combos } }), held);
    // Asking about no combinations answers an empty array and leaves the remembered ones alone:
    // the note below still lists the three from the call before.
    EXPECT_EQ(ok("combos_held_elsewhere", { { "combos", Value::array() } }), Value::array());
    auto const note = held_keys_prompt_note(state.held_combos);
    ASSERT_TRUE(note);
    // Lower-case names are rewritten for reading, so ctrl+backquote becomes Ctrl+`, while
    // CTRL+SHIFT+P stays as the page wrote it.
    EXPECT_NE(note->find("holds Ctrl+Shift+P, Ctrl+`, CTRL+SHIFT+P for itself"), std::string::npos) << *note;
}

TEST_F(DesktopCommands, PanelBorderSwitchesTheRegisteredFrameOnlyWhileThePanelIsShown)
{
    auto frame = std::make_shared<RecordingPanelFrame>();
    // Registered under the interface type by naming it explicitly, because the pointer's own type
    // is the recording class. There is no start() in this test: the border command needs the frame
    // but not the loaded application state.
    app.state().manage<PanelFrame>(frame);

    // Only the click-through overlay is up: nothing changes.
    auto overlay = testing::app_window(5, platform.fake_desktop().own_process_id, "overlay");
    // The overlay belongs to the same process as the panel, so the process id alone cannot tell
    // them apart. Being click-through is what rules it out as the panel.
    overlay.click_through = true;
    platform.fake_desktop().add_window(overlay);
    EXPECT_EQ(ok("set_panel_border", { { "enabled", false } }), nullptr);
    EXPECT_TRUE(frame->borders.empty());

    add_panel();
    EXPECT_EQ(ok("set_panel_border", { { "enabled", false } }), nullptr);
    // This query takes no frame and no app, so its answer is not tied to the fixture. Switching
    // the border back on before the test ends leaves it false again.
    EXPECT_TRUE(panel_frame_suppressed());
    EXPECT_EQ(ok("set_panel_border", { { "enabled", true } }), nullptr);
    EXPECT_FALSE(panel_frame_suppressed());
    // Two entries for three calls: the first call, made with just the overlay up, left no trace.
    // Hiding the border sets no colour on it and a black caption; showing it again puts both back
    // to the default.
    EXPECT_EQ(frame->borders, (std::vector<std::uint32_t> { PANEL_COLOUR_NONE, PANEL_COLOUR_DEFAULT }));
    EXPECT_EQ(frame->captions, (std::vector<std::uint32_t> { PANEL_CAPTION_BLACK, PANEL_COLOUR_DEFAULT }));
    // One refresh for each switch that took effect.
    EXPECT_EQ(frame->refreshes, 2);
}

TEST_F(DesktopCommands, DockPanelSplitsTheWorkAreaAndDockFillTakesTheRest)
{
    struct Case {
        Value side;
        Value width;
        Value expected;
    };
    // A width of null or 0 means a quarter of the work area: 1920 / 4 = 480. The partner keeps at
    // least 320 pixels, so a request for 1800 is cut to 1920 - 320 = 1600. The side ignores case
    // but not spaces: "left " is not recognised and falls to the right side, where a 600-pixel
    // panel starts at 1920 - 600 = 1320.
    std::vector<Case> const cases {
        { "left", nullptr,
          Value::parse(R"({"panel":{"x":0,"y":0,"width":480,"height":1040},)"
                       R"("partner":{"x":480,"y":0,"width":1440,"height":1040}})") },
        { "Right", 0,
          Value::parse(R"({"panel":{"x":1440,"y":0,"width":480,"height":1040},)"
                       R"("partner":{"x":0,"y":0,"width":1440,"height":1040}})") },
        { "LEFT", 1800,
          Value::parse(R"({"panel":{"x":0,"y":0,"width":1600,"height":1040},)"
                       R"("partner":{"x":1600,"y":0,"width":320,"height":1040}})") },
        { "left ", 600,
          Value::parse(R"({"panel":{"x":1320,"y":0,"width":600,"height":1040},)"
                       R"("partner":{"x":0,"y":0,"width":1320,"height":1040}})") },
    };
    add_panel();
    for (auto const& c : cases) {
        auto const answer = ok("dock_panel", { { "side", c.side }, { "width", c.width } });
        EXPECT_EQ(answer, c.expected) << c.side << " " << c.width;
        // The drawn frame, not the window with its margins, is what lands on the rectangle.
        EXPECT_EQ(platform.fake_desktop().find_window(PANEL)->facts.frame_rect,
                  json::from_value<Rect>(answer["panel"]).value());
    }

    platform.fake_desktop().add_window(testing::app_window(TARGET, 77, "Editor"));
    // Relies on the last row above, which left the panel 600 wide on the right. The side names
    // where the panel is, not where the target goes, so the target gets the left part, 1920 - 600
    // = 1320 wide.
    EXPECT_EQ(ok("dock_fill", { { "hwnd", TARGET }, { "side", "right" } }),
              Value::parse(R"({"x":0,"y":0,"width":1320,"height":1040})"));
    EXPECT_EQ(platform.fake_desktop().find_window(TARGET)->facts.frame_rect, (Rect { 0, 0, 1320, 1040 }));

    platform.fake_desktop().find_window(TARGET)->refuses_move = true;
    // A window that refuses to move and a handle that matches no window both answer null instead
    // of an error.
    EXPECT_EQ(ok("dock_fill", { { "hwnd", TARGET }, { "side", "left" } }), nullptr);
    EXPECT_EQ(ok("dock_fill", { { "hwnd", 999 }, { "side", "left" } }), nullptr);
}

TEST_F(DesktopCommands, DockingWithoutAPanelAnswersNullAndMovesNothing)
{
    platform.fake_desktop().add_window(testing::app_window(TARGET, 77, "Editor"));
    EXPECT_EQ(ok("dock_panel", { { "side", "left" } }), nullptr);
    EXPECT_EQ(ok("dock_fill", { { "hwnd", TARGET }, { "side", "left" } }), nullptr);
    // Neither command may move a window before it has found the panel. The target exists here, so
    // an early move would show up in this list.
    EXPECT_TRUE(platform.fake_desktop().moves.empty());
}

TEST_F(DesktopCommands, ANarrowWorkAreaStillDocksAOnePixelPanel)
{
    // Leaving the partner its 320 pixels would give the panel 300 - 320 = -20, so the width stops
    // at 1 whatever was asked for. The partner then starts at 100 + 1 = 101 and takes the
    // remaining 299. The left edge at 100 also shows that positions count from the work area's
    // origin and not from zero.
    platform.fake_desktop().work_area = Rect { 100, 0, 300, 1040 };
    add_panel({ 150, 100, 200, 500 });
    EXPECT_EQ(ok("dock_panel", { { "side", "left" }, { "width", 250 } }),
              Value::parse(R"({"panel":{"x":100,"y":0,"width":1,"height":1040},)"
                           R"("partner":{"x":101,"y":0,"width":299,"height":1040}})"));
}

TEST_F(DesktopCommands, TheDockedPanelIsNeverNarrowerThanTheLeastWidthItAsksFor)
{
    // A quarter of a 1366-pixel work area is 341 pixels; the panel asks for at least 360 (a window
    // manager that does not enforce it would otherwise squeeze the page below its least width). A
    // remembered narrower width, and a work area too small to leave the partner its 320 pixels, give
    // the same.
    struct Case {
        Rect work;
        Value width;
        Value expected;
    };
    // The least width wins over the other limits. In the first two rows 341 is raised to 360 and
    // the panel starts at 1366 - 360 = 1006. In the third a quarter is 150 and the partner's share
    // would allow 600 - 320 = 280, yet the panel still gets 360 and the partner is left with 240.
    std::vector<Case> const cases {
        { { 0, 0, 1366, 728 },
          nullptr,
          Value::parse(R"({"panel":{"x":1006,"y":0,"width":360,"height":728},)"
                       R"("partner":{"x":0,"y":0,"width":1006,"height":728}})") },
        { { 0, 0, 1366, 728 },
          341,
          Value::parse(R"({"panel":{"x":1006,"y":0,"width":360,"height":728},)"
                       R"("partner":{"x":0,"y":0,"width":1006,"height":728}})") },
        { { 0, 0, 600, 728 },
          nullptr,
          Value::parse(R"({"panel":{"x":240,"y":0,"width":360,"height":728},)"
                       R"("partner":{"x":0,"y":0,"width":240,"height":728}})") },
    };
    add_panel({ 300, 100, 420, 600 }).facts.least_frame_width = 360;
    for (auto const& c : cases) {
        // The work area is changed between calls while the panel stays the same window, so each
        // answer has to come from the area as it is at that moment.
        platform.fake_desktop().work_area = c.work;
        EXPECT_EQ(ok("dock_panel", { { "side", "right" }, { "width", c.width } }), c.expected)
            << c.work.width;
    }
    // Added after the loop, so the 600-pixel work area and the 360-pixel panel of the last row
    // still apply: 600 - 360 = 240.
    platform.fake_desktop().add_window(testing::app_window(TARGET, 77, "Editor"));
    EXPECT_EQ(ok("dock_fill", { { "hwnd", TARGET }, { "side", "right" } }),
              Value::parse(R"({"x":0,"y":0,"width":240,"height":728})"));
}

TEST_F(DesktopCommands, APanelThatKeepsItsWidthIsDockedAtTheWidthItKept)
{
    // The window manager refuses the move: the reply follows the 400 px frame the panel kept.
    add_panel().refuses_move = true;
    // 500 pixels would have put the panel at 1420; the kept 400 put it at 1920 - 400 = 1520, and
    // the partner's width follows from that. A refused move is therefore not an error here,
    // whereas dock_fill answers null for it.
    EXPECT_EQ(ok("dock_panel", { { "side", "right" }, { "width", 500 } }),
              Value::parse(R"({"panel":{"x":1520,"y":0,"width":400,"height":1040},)"
                           R"("partner":{"x":0,"y":0,"width":1520,"height":1040}})"));
}

TEST(ProgramCommands, ThePagesReachTheDesktopAndSpeechCommands)
{
    FakePlatform platform;
    // Builds the program's full table instead of the small one in the fixture, because a command
    // can work there and still be missing from what the pages can reach. Just the names are
    // checked; nothing is called.
    auto const table = make_program_commands(platform, std::make_shared<OverlayReadiness>());
    for (auto const* name : { "speak", "list_tts_voices", "combos_held_elsewhere", "set_panel_border",
                              "dock_panel", "dock_fill" })
        EXPECT_TRUE(table->handles(name)) << name;
}

} // namespace
} // namespace korivane
