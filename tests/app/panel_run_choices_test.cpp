// The panel's choices of this run, as a page that starts again reads them back: through the program's
// command table, before and after start-up has loaded the state.

#include <memory>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "platform/fake/fake_platform.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "util/json/json.h"

namespace korivane {
namespace {

using json::Value;

// Tests that do not call start() run the commands with no state managed, which is how a page meets
// the program while it is still loading.
class PanelRunChoicesCommands : public ::testing::Test {
protected:
    PanelRunChoicesCommands()
    {
        commands = make_program_commands(platform, std::make_shared<OverlayReadiness>());
    }

    // Sends a command that is expected to succeed and returns its answer; without args the payload
    // is an empty object.
    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(*commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(*commands, app, name, std::move(args));
    }

    // The fixture keeps its own shared pointer to the state, so the returned reference stays valid
    // for the whole test.
    AppState& start()
    {
        state = load_app_state(platform, dir.path(), testing::fake_tracking_services(tracking));
        app.state().manage(state);
        return *state;
    }

    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    // Built from platform, so it must stay declared after it: members are initialised in
    // declaration order.
    std::shared_ptr<testing::FakeTracking> tracking = std::make_shared<testing::FakeTracking>(platform);
    std::shared_ptr<CommandTable> commands;
    std::shared_ptr<AppState> state;
};

// Builds a whole report with the camelCase keys the page sends; the commands answer with
// snake_case keys. Pass nullptr as place when the icon has none.
Value choices(bool caption, bool icon, Value place, bool autopilot)
{
    return Value { { "captionOn", caption },
                   { "iconMode", icon },
                   { "iconPlace", std::move(place) },
                   { "autopilotOn", autopilot } };
}

TEST_F(PanelRunChoicesCommands, AFirstPageFindsNothingAndAPageThatStartsAgainFindsWhatTheLastOneReported)
{
    // Before start-up has loaded the state, too: a page that starts again asks first of all.
    EXPECT_TRUE(ok("panel_run_choices").is_null());

    // The negative y checks that a place left of or above the origin comes back unchanged, sign
    // included.
    ok("remember_panel_choices", choices(false, true, Value { { "x", 1800 }, { "y", -40 } }, true));
    EXPECT_EQ(ok("panel_run_choices"), (Value { { "caption_on", false },
                                                { "icon_mode", true },
                                                { "icon_place", { { "x", 1800 }, { "y", -40 } } },
                                                { "autopilot_on", true } }));

    // Each report replaces the one before whole.
    ok("remember_panel_choices", choices(true, false, nullptr, false));
    // The place went from 1800, -40 to null, so nothing of the first report is left over.
    EXPECT_EQ(ok("panel_run_choices"), (Value { { "caption_on", true },
                                                { "icon_mode", false },
                                                { "icon_place", nullptr },
                                                { "autopilot_on", false } }));
}

TEST_F(PanelRunChoicesCommands, AReportThatIsNotWholeIsRefusedAndChangesNothing)
{
    // Both switches start as false, while several bad reports below carry true. If one of those
    // were stored even in part, the two checks at the end would see it.
    ok("remember_panel_choices", choices(false, false, nullptr, false));
    // The refusal field is only a piece of the expected text: the argument or inner field at
    // fault, or the command's name when the payload is not an object at all.
    struct Case {
        char const* what;
        Value args;
        char const* refusal;
    };
    Case const cases[] = {
        { "no caption", Value { { "iconMode", true }, { "autopilotOn", false } }, "captionOn" },
        { "caption as text",
          Value { { "captionOn", "off" },
                  { "iconMode", false },
                  { "iconPlace", nullptr },
                  { "autopilotOn", false } },
          "captionOn" },
        { "a place without y", choices(true, true, Value { { "x", 3 } }, false), "y" },
        { "a place of text", choices(true, true, Value { { "x", "3" }, { "y", 4 } }, false), "x" },
        { "no object", Value::array(), "remember_panel_choices" },
    };
    // The cases share one fixture and run in turn, so the final checks cover what all of them left
    // behind.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(rejected("remember_panel_choices", c.args).find(c.refusal), std::string::npos);
    }
    EXPECT_EQ(ok("panel_run_choices")["caption_on"], false);
    EXPECT_EQ(ok("panel_run_choices")["icon_mode"], false);
}

TEST_F(PanelRunChoicesCommands, ACaptionTurnedOffIsTheLookAnOverlayPageThatStartsAgainDrawsIn)
{
    // This test needs the loaded state, because the look is kept by the overlay of its tracker.
    auto& loaded = start();
    ASSERT_TRUE(loaded.tracker->overlay.saved_look());
    // The caption has to be on at first; otherwise the false after the first report would prove
    // nothing.
    ASSERT_TRUE(loaded.tracker->overlay.saved_look()->subtitle_enabled);

    ok("remember_panel_choices", choices(false, false, nullptr, false));
    EXPECT_FALSE(loaded.tracker->overlay.saved_look()->subtitle_enabled);
    // Turning it back on shows that the saved look follows both directions, without another start.
    ok("remember_panel_choices", choices(true, false, nullptr, false));
    EXPECT_TRUE(loaded.tracker->overlay.saved_look()->subtitle_enabled);
}

} // namespace
} // namespace korivane
