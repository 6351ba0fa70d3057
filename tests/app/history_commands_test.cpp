// The session history and export commands through the command table, with the state that start-up
// loads from a data folder on the fake platform.

#include <cerrno>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/history_commands.h"
#include "app/setup.h"
#include "gfx/png.h"
#include "history/session_html.h"
#include "platform/fake/fake_platform.h"
#include "session/session_files.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/session_ids.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/json/json.h"
#include "util/time.h"

namespace korivane {
namespace {

using json::Value;

class HistoryCommands : public ::testing::Test {
protected:
    HistoryCommands()
    {
        platform.fake_paths().data = dir.path();
        platform.fake_paths().documents = documents.path();
        add_history_commands(commands, platform);
    }

    AppState& start()
    {
        auto state = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
        return *state;
    }

    std::filesystem::path sessions_folder() { return dir / "sessions"; }

    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(commands, app, name, std::move(args));
    }

    Value export_args(std::string slug)
    {
        return Value { { "title", "Chart" },
                       { "slug", std::move(slug) },
                       { "cropToApp", false },
                       { "saveClean", true },
                       { "drawPointer", false },
                       { "drawCaption", false },
                       { "redactedSteps", Value::array() } };
    }

    test::TempDir dir;
    test::TempDir documents;
    FakePlatform platform;
    testing::FakeAppHandle app;
    CommandTable commands;
};

void record_one_turn(AppState& state, std::string instruction = "Open")
{
    auto record = state.export_record.lock();
    RecordedTurn turn;
    turn.seq = ++record->turn_counter;
    turn.user_input.text = "Chart";
    RecordedStep step;
    step.instruction = std::move(instruction);
    turn.steps.push_back(step);
    record->turns.push_back(turn);
}

TEST_F(HistoryCommands, ExportIsRefusedWhileDisabledOrBusyAndUnsafeSlugsNeverLeave)
{
    auto& state = start();
    record_one_turn(state);
    EXPECT_EQ(rejected("export_session", export_args("")), "export_disabled");
    state.router.config.session_export_enabled = true;
    {
        std::scoped_lock busy(state.router_lock);
        EXPECT_EQ(rejected("export_session", export_args("")), "export_disabled");
        EXPECT_EQ(rejected("pick_export_folder"), "export_disabled");
    }
    auto const destination = dir / "out";
    for (std::string const slug : { "../up", "a/b", "..", "a\\b" }) {
        auto args = export_args(slug);
        args["destination"] = destination.string();
        EXPECT_EQ(rejected("export_session", args), "invalid slug: " + slug);
    }
    EXPECT_FALSE(std::filesystem::exists(destination));

    auto args = export_args("");
    args["destination"] = destination.string();
    auto const folder = ok("export_session", args).get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "session.json"));
    // The folder is remembered and reported from then on.
    EXPECT_EQ(ok("export_status")["destination"], destination.string());
}

// Named pipes in place of session.json in every folder an export may name within the next minute:
// opened for reading at once, so the writer gets in, but its writing stops once a pipe is full
// until the test reads it.
class HeldExportFiles {
public:
    HeldExportFiles(std::filesystem::path const& destination, std::string const& slug)
    {
        auto const now = system_time_now();
        for (int second = -1; second < 60; ++second) {
            auto const folder =
                destination /
                ("korivane-" + format_local_time(now + std::chrono::seconds(second), "%Y%m%d-%H%M%S") + "-" +
                 slug);
            std::filesystem::create_directories(folder);
            auto const pipe = folder / "session.json";
            EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
            m_pipes.push_back({ ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), POLLIN, 0 });
        }
    }
    ~HeldExportFiles()
    {
        for (auto const& pipe : m_pipes)
            ::close(pipe.fd);
    }
    HeldExportFiles(HeldExportFiles const&) = delete;
    HeldExportFiles& operator=(HeldExportFiles const&) = delete;

    // Until the writer has filled one of the pipes (at most 20 s).
    bool wait_until_writing() { return ::poll(m_pipes.data(), m_pipes.size(), 20'000) > 0; }

    // Reads what the writer writes until it closes its end.
    void release()
    {
        char buffer[65536];
        for (auto& pipe : m_pipes) {
            if (!(pipe.revents & POLLIN))
                continue;
            pollfd one { pipe.fd, POLLIN, 0 };
            while (::poll(&one, 1, 20'000) > 0) {
                auto const got = ::read(pipe.fd, buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    break;
            }
        }
    }

private:
    std::vector<pollfd> m_pipes;
};

// The export writes for a long time; starting over and the export status, which the page calls on
// the main thread meanwhile, answer at once, and the export still writes what was recorded.
TEST_F(HistoryCommands, StartingOverDuringASlowExportAnswersAtOnce)
{
    auto& state = start();
    state.router.config.session_export_enabled = true;
    // More than a pipe holds, so the writing stops inside session.json.
    record_one_turn(state, std::string(100'000, 'o'));
    auto const destination = dir / "out";
    HeldExportFiles held(destination, "held");
    auto args = export_args("held");
    args["destination"] = destination.string();
    auto exported = testing::start_command(commands, app, "export_session", args);
    ASSERT_TRUE(held.wait_until_writing());

    auto page = std::async(std::launch::async, [&] {
        auto const started_over = testing::call_command(commands, app, "new_session");
        auto const status = testing::call_command(commands, app, "export_status");
        return started_over.ok && status.ok;
    });
    bool const answered_at_once = page.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    held.release();
    EXPECT_TRUE(answered_at_once) << "new_session waited for the export";
    EXPECT_TRUE(page.get());

    auto const answer = testing::wait_for_answer(app, exported, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    auto const folder = std::filesystem::path(Value::parse(answer->json).get<std::string>());
    EXPECT_TRUE(std::filesystem::exists(folder / "session.md"));
    EXPECT_TRUE(state.export_record.lock()->turns.empty());
}

TEST_F(HistoryCommands, PickedFolderIsRememberedAndCancelKeepsIt)
{
    auto& state = start();
    state.router.config.session_export_enabled = true;
    EXPECT_EQ(ok("export_status")["destination"], (documents / "Korivane" / "exports").string());
    platform.fake_pickers().answer(dir / "chosen");
    EXPECT_EQ(ok("pick_export_folder"), (dir / "chosen").string());
    EXPECT_EQ(ok("export_status")["destination"], (dir / "chosen").string());
    EXPECT_EQ(ok("pick_export_folder"), nullptr); // cancelled
    EXPECT_EQ(ok("export_status")["destination"], (dir / "chosen").string());
    auto const asked = platform.fake_pickers().asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].start, documents / "Korivane" / "exports");
    EXPECT_EQ(asked[1].start, dir / "chosen");
}

TEST_F(HistoryCommands, LoadAndFrameArgumentsAreCheckedBeforeTheStore)
{
    start();
    EXPECT_EQ(rejected("load_session", { { "sessionId", "../../x" } }), "not a session id");
    EXPECT_EQ(ok("load_session", { { "sessionId", "0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d" } }), nullptr);
    EXPECT_EQ(rejected("session_frame", { { "sessionId", "a/b" }, { "frame", "1.png" }, { "thumb", true } }),
              "not a session id");
    EXPECT_EQ(
        rejected("session_frame", { { "sessionId", "abc" }, { "frame", "../1.png" }, { "thumb", true } }),
        "not a frame name");
    EXPECT_EQ(ok("session_frame", { { "sessionId", "abc" }, { "frame", "1.png" }, { "thumb", true } }),
              nullptr);
    EXPECT_EQ(ok("session_keep_count"), 20);
}

TEST_F(HistoryCommands, NewSessionResetsTheRecordAndThePlan)
{
    auto& state = start();
    record_one_turn(state);
    state.target_window.lock()->current_session_id = "x";
    state.target_window.lock()->followed_hwnd = WindowId { 5 };
    EXPECT_EQ(ok("new_session"), nullptr);
    EXPECT_TRUE(state.export_record.lock()->turns.empty());
    EXPECT_EQ(state.export_record.lock()->turn_counter, 0u);
    EXPECT_EQ(state.target_window.lock()->current_session_id, std::nullopt);
    EXPECT_EQ(state.target_window.lock()->followed_hwnd, std::nullopt);
}

Session stored_session()
{
    Session session;
    session.id = test::numbered_id(3);
    session.task_description = "Stored";
    session.started_at = "2026-01-15T10:00:00Z";
    session.last_active_at = "2026-01-15T10:22:33Z";
    Turn turn;
    turn.role = "user";
    turn.content = "Hi";
    turn.timestamp = "t";
    turn.frame = "1.png";
    session.conversation.push_back(turn);
    return session;
}

TEST_F(HistoryCommands, ExportThenImportKeepsTheStoredSessionAndItsPictures)
{
    auto& state = start();
    auto const session = stored_session();
    ASSERT_TRUE(state.router.session_store.save_session(session));
    auto const png = encode_png_rgb(RgbaFrame::filled(16, 16, Rgba { 9, 9, 9, 255 }));
    ASSERT_TRUE(store_frame(sessions_folder(), session.id, "1.png", *png));

    platform.fake_pickers().answer(dir / "html");
    auto const exported = ok("export_sessions_html", { { "ids", Value::array() } });
    EXPECT_EQ(exported["count"], 1);
    auto const stored_before = read_file_if_exists(session_file_path(sessions_folder(), session.id));

    platform.fake_pickers().answer(dir / "html" / "2026-01-15-stored.html");
    auto const opened = ok("open_session_file");
    // The store holds that id: the import gets a fresh one, and the stored file stays as it was.
    EXPECT_NE(opened["session"]["id"], session.id.to_string());
    EXPECT_EQ(opened["session"]["task_description"], "Stored");
    EXPECT_EQ(opened["pictures"].size(), 1u);
    EXPECT_EQ(opened["pictures"][0]["turn"], 0);
    EXPECT_FALSE(opened["session"]["conversation"][0].contains("frame"));
    EXPECT_EQ(read_file_if_exists(session_file_path(sessions_folder(), session.id)), stored_before);
    ASSERT_NE(state.router.session_store.current_session(), nullptr);
    EXPECT_EQ(state.router.session_store.current_session()->id.to_string(), opened["session"]["id"]);
    auto const asked = platform.fake_pickers().asked();
    EXPECT_EQ(asked.back().extension, "html");
    EXPECT_EQ(asked.back().start, documents / "Korivane" / "exports" / "sessions");
}

// A page whose turns all name one picture.
std::string page_repeating_one_picture(std::size_t turns)
{
    auto session = stored_session();
    session.conversation.assign(turns, session.conversation.front());
    return "<script type=\"application/json\" id=\"korivane-session\">" + serialize_session(session) +
           "</script><figure data-frame=\"1.png\"><img src=\"data:image/jpeg;base64," +
           base64_encode(std::string(30000, 'p')) + "\"></figure>";
}

TEST_F(HistoryCommands, ImportRefusesWhatIsNoSessionPage)
{
    auto& state = start();
    struct Case {
        std::string content;
        std::string error;
    };
    Case const cases[] = {
        { "<html>hello</html>", "that file is not a Korivane session" },
        { std::string("\xFF\xFE<html>", 8), "could not read the file: stream did not contain valid UTF-8" },
        { page_repeating_one_picture(100),
          "that session file cannot be opened: it shows its pictures on so many turns that opening it would "
          "take more than 2 times the file's size" },
    };
    for (auto const& c : cases) {
        auto const path = dir / "page.html";
        ASSERT_TRUE(write_whole_file(path, c.content));
        platform.fake_pickers().answer(path);
        EXPECT_EQ(rejected("open_session_file"), c.error);
        EXPECT_EQ(state.router.session_store.current_session(), nullptr) << "nothing changes";
    }
    // Larger than 256 MiB: refused before it is read (a sparse file costs no space).
    auto const huge = dir / "huge.html";
    ASSERT_TRUE(write_whole_file(huge, ""));
    std::filesystem::resize_file(huge, 256ull * 1024 * 1024 + 1);
    platform.fake_pickers().answer(huge);
    EXPECT_EQ(rejected("open_session_file"), "could not read the file: larger than 256 MiB");
    platform.fake_pickers().answer(std::nullopt);
    EXPECT_EQ(ok("open_session_file"), nullptr);
}

} // namespace
} // namespace korivane
