// The page log lines, the debug folder and the channel probes as the pages reach them: through the
// command table, with the state that start-up loads on the fake platform.

#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "app/diagnostics_commands.h"
#include "app/setup.h"
#include "diag_log/record_writers.h"
#include "platform/fake/fake_platform.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/file_contents.h"
#include "support/python_script.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Adds the commands without loading the state, so the page log lines and the debug folder are
// exercised without it; tests of the probes and screenshots call start() themselves.
class DiagnosticsCommands : public ::testing::Test {
protected:
    DiagnosticsCommands()
    {
        platform.fake_paths().data = dir.path();
        // The data folder is given in two places, the platform's paths and the app handle. Both
        // name the same temporary folder, so a command finds it by either route.
        app.app_folders.data = dir.path();
        add_diagnostics_commands(commands, platform);
    }

    // The app receives the state before the reference is returned, so what a test stores through
    // the reference is what the commands read.
    AppState& start()
    {
        auto state = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
        return *state;
    }

    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(commands, app, name, std::move(args));
    }

    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    CommandTable commands;
};

TEST_F(DiagnosticsCommands, PageLinesAreTaggedAndCutAtWholeCharacters)
{
    // 250 characters, most of them two, three or four bytes long.
    std::string line;
    // One round is 5 characters but 1 + 2 + 3 + 4 + 2 = 12 bytes in UTF-8, so the line has 250
    // characters in 600 bytes. A limit counted in bytes would give a different result from one
    // counted in characters.
    for (int i = 0; i < 50; ++i)
        line += "aé€😀ß";
    std::string first_200;
    // 40 rounds of 5 characters make the 200 that a voice line may keep, which is 480 bytes.
    for (int i = 0; i < 40; ++i)
        first_200 += "aé€😀ß";
    struct Case {
        char const* command;
        std::string line;
        log::Level level;
        std::string logged;
    };
    // The limit depends on the command: a voice line is cut at 200 characters, an update line at
    // 300, and the 250 characters of the hotkeys line pass whole. Line breaks are removed without
    // a space in their place, so the words on both sides join. An empty line is still logged, as
    // its bare tag.
    for (auto const& c : std::vector<Case> {
             { "log_voice", line, log::Level::info, "[voice] " + first_200 },
             { "log_hotkeys", line, log::Level::info, "[hotkeys] " + line },
             { "log_update", std::string(301, 'x'), log::Level::warn, "[update] " + std::string(300, 'x') },
             { "log_voice", "", log::Level::info, "[voice] " },
             // A page cannot start a log line of its own.
             { "log_update", "failed\r\n[hotkeys] forged\r", log::Level::warn,
               "[update] failed[hotkeys] forged" },
             { "log_hotkeys", "held\n[update] forged", log::Level::info, "[hotkeys] held[update] forged" },
             { "log_voice", "\r\nheard\n", log::Level::info, "[voice] heard" },
         }) {
        // Opened anew for each case, so the count of one line below does not include earlier
        // cases.
        log::CaptureScope capture;
        EXPECT_EQ(ok(c.command, { { "line", c.line } }), nullptr);
        ASSERT_EQ(capture.lines().size(), 1u) << c.command;
        EXPECT_EQ(capture.lines()[0].text, c.logged) << c.command;
        EXPECT_EQ(capture.lines()[0].level, c.level) << c.command;
        EXPECT_EQ(capture.lines()[0].target, "korivane_backend_lib");
    }
    EXPECT_EQ(rejected("log_voice", { { "line", 5 } }),
              "invalid args `line` for command `log_voice`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(rejected("log_update").starts_with("invalid args `line` for command `log_update`: "));
}

TEST_F(DiagnosticsCommands, TheDebugFolderOpensOnlyInDeveloperMode)
{
    struct Case {
        std::optional<std::string> dev;
        bool opens;
    };
    // Exactly "1" and "true" switch developer mode on; case matters. An empty value counts as off,
    // like an unset one, and so does a byte that is not valid UTF-8.
    for (auto const& c : std::vector<Case> { { "1", true },
                                             { "true", true },
                                             { "TRUE", false },
                                             { "yes", false },
                                             { "", false },
                                             { std::nullopt, false },
                                             { "\xff", false } }) {
        // A folder left by an earlier case would make the check for a new folder pass, and the
        // check for no folder fail, for the wrong reason.
        fs::remove_all(dir / "debug");
        if (c.dev)
            ASSERT_TRUE(platform.fake_env().set("KORIVANE_DEV", *c.dev));
        else
            platform.fake_env().remove("KORIVANE_DEV");
        // The launcher's list grows over the whole loop, so a refused case is judged by the list
        // keeping its length and not by its being empty.
        auto const before = platform.fake_launcher().opened_uris().size();
        if (c.opens) {
            EXPECT_EQ(ok("open_debug_folder"), nullptr) << *c.dev;
            EXPECT_TRUE(fs::is_directory(dir / "debug"));
            EXPECT_EQ(platform.fake_launcher().opened_uris().back(), file_uri(dir / "debug"));
        } else {
            EXPECT_EQ(rejected("open_debug_folder"), "Developer mode not enabled")
                << c.dev.value_or("<unset>");
            // The mode is checked before anything is touched: a refusal leaves no folder behind.
            EXPECT_FALSE(fs::exists(dir / "debug"));
            EXPECT_EQ(platform.fake_launcher().opened_uris().size(), before);
        }
    }
}

TEST_F(DiagnosticsCommands, TheDebugFolderReportsEachFailureWithItsPrefix)
{
    ASSERT_TRUE(platform.fake_env().set("KORIVANE_DEV", "1"));
    // The folder is made before the file manager is asked, so this failure comes from the second
    // step and its message carries the address that was tried.
    platform.fake_launcher().fail_with = "no handler";
    auto const refused = rejected("open_debug_folder");
    EXPECT_EQ(refused, "file manager: could not open " + file_uri(dir / "debug") + ": no handler");
    // The folder made before the launch failed stays.
    EXPECT_TRUE(fs::is_directory(dir / "debug"));

    // The launcher works again from here, which leaves making the folder as the one step that can
    // fail.
    platform.fake_launcher().fail_with.reset();
    fs::remove_all(dir / "debug");
    // A plain file now has the folder's name, so the folder cannot be made. The stream is a
    // temporary and is closed at the end of this statement, so the file is there before the
    // command runs.
    std::ofstream(dir / "debug") << "a file in the way";
    EXPECT_TRUE(rejected("open_debug_folder").starts_with("create_dir: ")) << rejected("open_debug_folder");
}

TEST(FileUri, EncodesEveryByteOutsideThePlainSet)
{
    // Encoding works on UTF-8 bytes, not characters: Ü is the two bytes C3 9C and becomes %C3%9C.
    // The percent sign is itself encoded as %25, so a name that already contains %c is not misread
    // when decoded. Slashes stay, since they separate the folders.
    EXPECT_EQ(file_uri("/tmp/a b/%c/Ünï#?"), "file:///tmp/a%20b/%25c/%C3%9Cn%C3%AF%23%3F");
    EXPECT_EQ(file_uri("/srv/data-1_x.y~z"), "file:///srv/data-1_x.y~z");
}

TEST_F(DiagnosticsCommands, ChannelProbesAnswerOnceTheStateIsRegistered)
{
    EXPECT_TRUE(rejected("ping_sidecar")
                    .starts_with("state not managed for field `state` on command `ping_sidecar`"));
    start();
    EXPECT_EQ(ok("ping_sidecar"), "pong");
    // An empty text is a value like any other and comes back empty; null is refused further down.
    // The spaces and line break in the next call show that nothing is trimmed.
    EXPECT_EQ(ok("sidecar_echo", { { "text", "" } }), "");
    EXPECT_EQ(ok("sidecar_echo", { { "text", " ünï \n" } }), " ünï \n");
    EXPECT_EQ(rejected("sidecar_echo", { { "text", nullptr } }),
              "invalid args `text` for command `sidecar_echo`: invalid type: null, expected a string");
}

TEST_F(DiagnosticsCommands, TheChatsFullScreenshotIsTheFrameOfThatRequestInBase64)
{
    AppState& state = start();
    EXPECT_EQ(ok("get_chat_full_screenshot"), nullptr); // an empty ring
    // 304 bytes that are not valid UTF-8, so they could not be sent to the page as plain text.
    // With the number added, r1 has 305 bytes and needs padding in base64, while r20 has 306, a
    // multiple of 3, and needs none.
    std::string jpeg_one = std::string("\xFF\xD8", 2) + std::string(300, '\x01') + std::string("\xFF\xD9", 2);
    // Stores r0 to r20, 21 ids in a ring that keeps 20, so r0 is dropped and r1 is the oldest
    // left.
    for (int i = 0; i < 21; ++i) {
        std::string bytes = jpeg_one + std::to_string(i);
        store_full_frame(state.chat_screenshots, "r" + std::to_string(i),
                         std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // Stored again: the frame is replaced and becomes the newest.
    std::string const again = "again";
    // Replacing r5 must not push out another frame: r1 is still found below. It also moves r5
    // ahead of r20, so a request without an id gets "again".
    store_full_frame(state.chat_screenshots, "r5", std::vector<std::uint8_t>(again.begin(), again.end()));

    struct Case {
        Value args;
        std::optional<std::string> frame;
    };
    // A missing requestId and a null one both mean the newest frame. An id that was dropped and
    // one that was never stored both answer null, so the page cannot tell the two apart.
    for (auto const& c : std::vector<Case> {
             { Value::object(), again },
             { { { "requestId", nullptr } }, again },
             { { { "requestId", "r20" } }, jpeg_one + "20" },
             { { { "requestId", "r1" } }, jpeg_one + "1" },
             { { { "requestId", "r0" } }, std::nullopt }, // the 21st id pushed it out
             { { { "requestId", "elsewhere" } }, std::nullopt },
         }) {
        auto const answer = ok("get_chat_full_screenshot", c.args);
        if (!c.frame) {
            EXPECT_EQ(answer, nullptr) << c.args.dump();
            // A null answer has nothing to decode, so the comparison below is skipped.
            continue;
        }
        ASSERT_TRUE(answer.is_string()) << c.args.dump();
        test::TempDir scratch;
        // Both sides go to Python through files, which keeps the raw frame bytes out of the
        // command line.
        test::write_file(scratch / "b64.txt", answer.get<std::string>());
        test::write_file(scratch / "expected.bin", *c.frame);
        // Python's strict decoder: the standard alphabet with padding and nothing else.
        EXPECT_EQ(
            test::python_output(R"PY(
import base64, sys
text = open(sys.argv[1]).read()
print(base64.b64decode(text, validate=True) == open(sys.argv[2], "rb").read())
)PY",
                                { (scratch / "b64.txt").string(), (scratch / "expected.bin").string() }),
            "True\n")
            << c.args.dump();
    }
    // Null was accepted above as no id at all, but another type is refused and not converted to
    // text.
    EXPECT_EQ(rejected("get_chat_full_screenshot", { { "requestId", 3 } }),
              "invalid args `requestId` for command `get_chat_full_screenshot`: invalid type: integer `3`, "
              "expected a string");
}

} // namespace
} // namespace korivane
