// How the program's command table takes its arguments, as the pages call it: names matched byte
// for byte, the first failing argument in the table's order deciding the refusal, and the exact
// refusal texts of each argument kind.

#include <gtest/gtest.h>

#include "ai/types.h"
#include "app/app_state.h"
#include "app/command_args.h"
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

// The placeholder takes the command's name, so each expected refusal is built with fmt::format.
constexpr char const* NOT_MANAGED = "state not managed for field `state` on command `{}`. You must call "
                                    "`.manage()` before using this command";

// The table is built in the constructor, but the state is registered only by start(). A test can
// therefore call the same table on both sides of start-up and compare the refusals.
class ProgramCommandTable : public ::testing::Test {
protected:
    ProgramCommandTable()
    {
        // The fake desktop gets one monitor before any command runs, so the calls that work on
        // monitors have one to find.
        MonitorRecord monitor;
        monitor.rect = { 0, 0, 1920, 1080 };
        platform.fake_desktop().monitors.push_back(monitor);
        commands = make_program_commands(platform, std::make_shared<OverlayReadiness>());
    }

    void start()
    {
        app.state().manage(load_app_state(platform, dir.path(), testing::fake_tracking_services(platform)));
    }

    // The app handle is declared after the platform and the folder, so it is destroyed before
    // them, along with its hold on the state.
    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    std::shared_ptr<CommandTable> commands;
};

TEST_F(ProgramCommandTable, NamesMatchExactlyByteForByte)
{
    // The names include a changed capital, a trailing space, an empty string and a bare prefix of
    // a real command. A lookup that trimmed, folded case or compared only the beginning would
    // accept one of them.
    for (std::string const name :
         { "Backend_ready", "backend_ready ", "", "backend", "abcdefghijklmnopqrstuvw",
           "get_chat_full_screenshot_", "abcdefghijklmnopqrstuvwxyz0123" }) {
        // Both ways of asking have to agree: the table denies the name, and calling it is refused
        // with the name quoted back unchanged. For the empty name that leaves two spaces in
        // "Command  not found".
        EXPECT_FALSE(commands->handles(name)) << name;
        EXPECT_EQ(testing::refusal_text(*commands, app, name), fmt::format("Command {} not found", name));
    }
}

TEST_F(ProgramCommandTable, TheFirstFailingArgumentInTableOrderDecidesTheRefusal)
{
    // The error is the whole refusal text, so a change in wording breaks these cases as surely as
    // a change in order.
    struct Case {
        char const* command;
        Value args;
        std::string error;
    };
    // No state is registered yet. The guide row sends a number where text is expected, and the
    // refusal still speaks of the state, so the state comes before the task as well.
    std::vector<Case> const before_start {
        // The state is taken before the window handle.
        { "pin_target_window", { { "hwnd", -1 } }, fmt::format(NOT_MANAGED, "pin_target_window") },
        { "backend_ready", Value::object(), fmt::format(NOT_MANAGED, "backend_ready") },
        { "guide", { { "task", 1 } }, fmt::format(NOT_MANAGED, "guide") },
        // Arguments of commands without the state are read all the same.
        { "report_boot_timing",
          { { "phase", "mount" } },
          "invalid args `timeOriginMs` for command `report_boot_timing`: command report_boot_timing missing "
          "required key timeOriginMs" },
    };
    // This loop has to run before start(), because once the state is registered these commands go
    // on to read their arguments.
    for (auto const& c : before_start)
        EXPECT_EQ(testing::refusal_text(*commands, app, c.command, c.args), c.error) << c.command;

    start();
    // An integer outside the range is an "invalid value", while a fraction, text, null or boolean
    // is an "invalid type". The width 4294967296 is one more than the largest u32, 4294967295.
    // Rows with two bad arguments show the order: dock_fill gets an array for hwnd and a number
    // for side, and only hwnd is reported; report_boot_timing likewise stops at phase and does not
    // mention timeOriginMs.
    std::vector<Case> const cases {
        // The task before isReply; advance may be left out.
        { "guide",
          { { "isReply", "yes" } },
          "invalid args `task` for command `guide`: command guide missing required key task" },
        { "guide",
          { { "task", "Save" } },
          "invalid args `isReply` for command `guide`: command guide missing required key isReply" },
        { "pin_target_window", Value::object(),
          "invalid args `hwnd` for command `pin_target_window`: command pin_target_window missing required "
          "key "
          "hwnd" },
        // A key in another case is missing.
        { "pin_target_window",
          { { "HWND", 5 } },
          "invalid args `hwnd` for command `pin_target_window`: command pin_target_window missing required "
          "key "
          "hwnd" },
        { "pin_target_window",
          { { "hwnd", -1 } },
          "invalid args `hwnd` for command `pin_target_window`: invalid value: integer `-1`, expected "
          "usize" },
        { "pin_target_window",
          { { "hwnd", 1.5 } },
          "invalid args `hwnd` for command `pin_target_window`: invalid type: floating point `1.5`, expected "
          "usize" },
        { "pin_target_window",
          { { "hwnd", "5" } },
          "invalid args `hwnd` for command `pin_target_window`: invalid type: string \"5\", expected usize" },
        { "pin_target_window",
          { { "hwnd", nullptr } },
          "invalid args `hwnd` for command `pin_target_window`: invalid type: null, expected usize" },
        { "pin_full_screen_target",
          { { "monitorIndex", true } },
          "invalid args `monitorIndex` for command `pin_full_screen_target`: invalid type: boolean `true`, "
          "expected usize" },
        { "flash_monitor",
          { { "monitorIndex", -3 } },
          "invalid args `monitorIndex` for command `flash_monitor`: invalid value: integer `-3`, expected "
          "usize" },
        { "dock_panel",
          { { "side", "left" }, { "width", 4294967296 } },
          "invalid args `width` for command `dock_panel`: invalid value: integer `4294967296`, expected "
          "u32" },
        { "dock_fill",
          { { "hwnd", Value::array() }, { "side", 1 } },
          "invalid args `hwnd` for command `dock_fill`: invalid type: sequence, expected usize" },
        { "dock_is_intact",
          { { "side", Value::object() } },
          "invalid args `side` for command `dock_is_intact`: invalid type: map, expected a string" },
        { "combos_held_elsewhere",
          { { "combos", 3 } },
          "invalid args `combos` for command `combos_held_elsewhere`: invalid type: integer `3`, expected a "
          "sequence" },
        { "report_boot_timing",
          { { "phase", 1 }, { "timeOriginMs", "x" } },
          "invalid args `phase` for command `report_boot_timing`: invalid type: integer `1`, expected a "
          "string" },
        { "report_boot_timing",
          { { "phase", "load" }, { "timeOriginMs", 1 }, { "connectMs", "x" } },
          "invalid args `connectMs` for command `report_boot_timing`: invalid type: string \"x\", expected "
          "f64" },
    };
    // The payload is printed with the command, since several rows share a command and differ only
    // in their arguments.
    for (auto const& c : cases)
        EXPECT_EQ(testing::refusal_text(*commands, app, c.command, c.args), c.error)
            << c.command << " " << c.args.dump();

    // Optional arguments: missing, null or a key in another case are all absent.
    for (auto const& args :
         { Value::object(), Value { { "monitorIndex", nullptr } }, Value { { "monitorindex", 0 } } })
        EXPECT_EQ(testing::answered_value(*commands, app, "flash_monitor", args), nullptr) << args.dump();
}

TEST_F(ProgramCommandTable, EveryMissingRequiredKeyIsRefusedAsInvalidArgs)
{
    // The state must be registered first, or commands that take it would be refused for the state
    // before their keys are looked at.
    start();
    // Each command that takes a required argument, with the first of them; an empty payload never
    // reaches a body.
    std::vector<std::pair<std::string, std::string>> const first_required {
        { "guide", "task" },
        { "next_step", "stepIndex" },
        { "retry_locate", "stepIndex" },
        { "locate_a11y", "text" },
        { "locate_element", "text" },
        { "dock_panel", "side" },
        { "dock_fill", "hwnd" },
        { "dock_is_intact", "side" },
        { "pin_target_window", "hwnd" },
        { "save_settings", "payload" },
        { "list_ollama_models", "baseUrl" },
        { "copy_text", "text" },
        { "log_update", "line" },
        { "log_hotkeys", "line" },
        { "log_voice", "line" },
        { "sidecar_echo", "text" },
        { "submit_feedback", "payload" },
        { "report_boot_timing", "phase" },
        { "set_panel_border", "enabled" },
        { "speak", "text" },
        { "combos_held_elsewhere", "combos" },
        { "get_pack_starters", "hwnd" },
        { "open_learned_guide", "exe" },
        { "delete_learned_guide", "exe" },
        { "blender_addon_status", "hwnd" },
        { "install_blender_addon", "hwnd" },
        { "export_session", "title" },
        { "load_session", "sessionId" },
        { "session_frame", "sessionId" },
        { "export_sessions_html", "ids" },
        { "sign_up_email", "email" },
        { "resend_email_otp", "email" },
        { "verify_email_otp", "email" },
        { "sign_in_email", "email" },
        { "request_password_reset", "email" },
        { "verify_password_reset", "email" },
        { "change_password", "currentPassword" },
        { "create_checkout", "amountUsd" },
    };
    // The list is kept by hand, so a new command with a required argument needs its own row. For
    // speak the pattern gives "invalid args `text` for command `speak`: command speak missing
    // required key text". A command with several required keys, such as guide, is listed with the
    // one read first.
    for (auto const& [command, key] : first_required)
        EXPECT_EQ(testing::refusal_text(*commands, app, command),
                  fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}",
                              command, key));
}

TEST_F(ProgramCommandTable, TheReadinessProbeIsRefusedUntilTheStateIsRegisteredThenAnswersTrue)
{
    // The probe takes no arguments, so the missing state is the only thing that can refuse it
    // here.
    EXPECT_EQ(testing::refusal_text(*commands, app, "backend_ready"),
              fmt::format(NOT_MANAGED, "backend_ready"));
    start();
    // It is asked twice to show that answering uses nothing up: a page may repeat the probe.
    EXPECT_EQ(testing::answered_value(*commands, app, "backend_ready"), true);
    EXPECT_EQ(testing::answered_value(*commands, app, "backend_ready"), true);
}

// A page tells a program still starting from any other refusal by the code beside the text: the
// settings read (a task), an ordered command and a synchronous one alike; a refusal for another
// cause carries none.
TEST_F(ProgramCommandTable, RefusalsWhileStartingCarryTheirCodeAndNoOtherRefusalDoes)
{
    // All three get the same payload. Only pin_target_window needs hwnd, and the extra key does
    // not alter the refusal of the others.
    for (auto const* command : { "get_settings", "backend_ready", "pin_target_window" }) {
        auto const answer = testing::call_command(*commands, app, command, { { "hwnd", 1 } });
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.code, STILL_STARTING_CODE) << command;
        // The answer is JSON text, so the expected message is dumped as a JSON string, quotes
        // included, before comparing.
        EXPECT_EQ(answer.json, Value(fmt::format(NOT_MANAGED, command)).dump()) << command;
    }
    // This command reads its arguments without the state, so it fails on the missing timeOriginMs
    // even now. Its empty code shows that the code follows the cause of a refusal and not merely
    // the moment it happens.
    auto const unreadable =
        testing::call_command(*commands, app, "report_boot_timing", { { "phase", "mount" } });
    EXPECT_FALSE(unreadable.ok);
    EXPECT_EQ(unreadable.code, "");

    start();
    // The same call was refused above; registering the state is all that changed.
    EXPECT_TRUE(testing::call_command(*commands, app, "get_settings").ok);
    // After start-up guide gets past the state and fails on its missing task, so the code is empty
    // again.
    auto const refused = testing::call_command(*commands, app, "guide", { { "isReply", "yes" } });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "");
}

// The kinds that no command of this table takes yet, read the way every entry reads its arguments.
TEST(CommandArgumentKinds, EachKindNamesItsExpectedTypeInTheRefusal)
{
    // Each error is worked out while the list is built, so the loop below only compares finished
    // texts.
    struct Case {
        std::string error;
        std::string expected;
    };
    // The lambda is generic because each call returns a result of another type. A value that is
    // wrongly taken becomes "accepted", which shows up as a mismatch instead of reading an error
    // that is not there.
    auto const refusal = [](auto const& result) {
        return result ? std::string("accepted") : result.error().render();
    };
    // One payload serves all the rows, with a value that does not fit the type asked for: 300, for
    // instance, is above the u8 limit of 255. In the two lists the first element is good and the
    // second bad, so a check of the first element alone would let them through.
    Value const args { { "quality", 300 },     { "timeoutMs", -1 },
                       { "avoidBboxes", "x" }, { "redactedSteps", { 1, -2 } },
                       { "amountUsd", "5" },   { "ids", { "a", false } } };
    // A bad element is reported under the list's own key but with the element's type: -2 in
    // redactedSteps gives "expected usize", not "expected a sequence". The last row asks for
    // "Quality" while the payload has "quality", and so finds the key missing.
    std::vector<Case> const cases {
        { refusal(typed_command_arg<std::uint8_t>(args, "capture_screen", "quality")),
          "invalid args `quality` for command `capture_screen`: invalid value: integer `300`, expected u8" },
        { refusal(typed_command_arg<std::uint64_t>(args, "locate_a11y", "timeoutMs")),
          "invalid args `timeoutMs` for command `locate_a11y`: invalid value: integer `-1`, expected u64" },
        { refusal(typed_command_arg<std::vector<AvoidEntry>>(args, "retry_locate", "avoidBboxes")),
          "invalid args `avoidBboxes` for command `retry_locate`: invalid type: string \"x\", expected a "
          "sequence" },
        { refusal(typed_command_arg<std::vector<CommandIndex>>(args, "export_session", "redactedSteps")),
          "invalid args `redactedSteps` for command `export_session`: invalid value: integer `-2`, expected "
          "usize" },
        { refusal(typed_command_arg<double>(args, "create_checkout", "amountUsd")),
          "invalid args `amountUsd` for command `create_checkout`: invalid type: string \"5\", expected "
          "f64" },
        { refusal(typed_command_arg<std::vector<std::string>>(args, "export_sessions_html", "ids")),
          "invalid args `ids` for command `export_sessions_html`: invalid type: boolean `false`, expected a "
          "string" },
        { refusal(typed_command_arg<std::uint8_t>(args, "capture_screen", "Quality")),
          "invalid args `Quality` for command `capture_screen`: command capture_screen missing required key "
          "Quality" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.error, c.expected);
    // A whole number is accepted where a double is asked for, so 5 becomes 5.0. The reverse does
    // not hold: 1.5 is refused as a window handle in the table test above.
    EXPECT_EQ(typed_command_arg<double>(Value { { "n", 5 } }, "c", "n"), 5.0);
}

} // namespace
} // namespace korivane
