// A model request that the user leaves after the web process of the pages died: the whole program
// beside gtk3-widget-factory, a model provider on 127.0.0.1 that holds its answer back, the web
// process killed (once or twice) while a step command waits for it, and in the panel that starts
// again the user cancels or starts a new task. The request ends later, long after the user left it
// or right after; the commands of the pages that died, and the restarted panel's question about the
// work, are answered then. The program runs on, a new task gets its step, and once the program has
// run past the time WebKit keeps the JavaScript context those answers went through, Next still
// takes the user on.
//
// The panel is quiet for longer than WebKit keeps that context (10 s) before the request ends, as
// it is while a user waits: answers made in the context WebKit had replaced meanwhile once ended the
// program with a segmentation fault some seconds after the request.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/process_descriptors.h"
#include "desktop/running_program.h"
#include "desktop/web_processes.h"
#include "support/file_contents.h"
#include "widget_factory.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using namespace korivane::test;
using korivane::testing::run_command;
using korivane::testing::WidgetFactory;

// Longer than WebKit keeps its JavaScript context for script messages without a use (10 s).
constexpr auto QUIET = 13s;

// The step command the held request belongs to.
enum class AtWork {
    task,       // the typed task
    correction, // "✗ This is wrong" on the first step
    next,       // "→ Next" on the last step of the plan, which asks the model again
};

// How the user leaves the request in the panel that started again.
enum class Leave { cancel, new_task, pause_hotkey };

std::ostream& operator<<(std::ostream& out, Leave leave)
{
    return out << (leave == Leave::cancel ? "Cancel" : leave == Leave::new_task ? "NewTask" : "PauseHotkey");
}

// When the held request ends: long after the user left it (the panel quiet meanwhile), or right
// after the user, who had watched it run for a while, left it.
enum class Ends { long_after, right_after };

struct AbandonedRequest {
    char const* name;
    AtWork at_work;
    int kills;
    Leave leave;
    Ends ends;
};

std::ostream& operator<<(std::ostream& out, AbandonedRequest const& c)
{
    return out << c.name;
}

class AbandonedRequestFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { factory.emplace(true, 1280, 900); }
    static void TearDownTestSuite() { factory.reset(); }

    void SetUp() override
    {
        ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        folder = std::filesystem::temp_directory_path() / fmt::format("korivane-abandoned-{}", ::getpid());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data");
    }

    void TearDown() override
    {
        if (HasFailure() && program) {
            auto const kept = std::filesystem::current_path() / "abandoned_request_failure" /
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::filesystem::create_directories(kept);
            write_file(kept / "program_output.txt", program->output());
            std::error_code ignored;
            std::filesystem::copy_file(feed_path(), kept / "feed.jsonl",
                                       std::filesystem::copy_options::overwrite_existing, ignored);
            std::cerr << "evidence kept in " << kept << "\n";
        }
        if (provider)
            provider->release();
        program.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void start(std::vector<ScriptedResponse> answers, std::string const& more_settings = "")
    {
        provider.emplace("/api/chat", std::move(answers));
        write_file(folder / "data" / ".env", "API_PROVIDER=ollama\nOLLAMA_BASE_URL=" + provider->base_url() +
                                                 "\nOLLAMA_MODEL=llava\nTTS_ENABLED=false\n" + more_settings);
        // A packaged program leaves updates to its store: the panel does not check for one 5 s after
        // it starts, and is quiet once its start-up is done.
        program.emplace(folder, std::vector<std::string> { "KORIVANE_STEP_FEED=" + feed_path().string(),
                                                           "FLATPAK_ID=com.korivane.app", "API_PROVIDER",
                                                           "OLLAMA_BASE_URL", "OLLAMA_MODEL" });
        ASSERT_TRUE(program->started());
        panel = started_panel(x, *program);
        ASSERT_TRUE(panel) << "the panel never read ready\n" << program->output();
        ASSERT_TRUE(spin_until([&] { return activate(factory->window()); }, 45s));
    }

    std::filesystem::path feed_path() const { return folder / "feed.jsonl"; }
    std::vector<nlohmann::json> feed() const
    {
        return std::filesystem::exists(feed_path()) ? json_lines(read_file(feed_path()))
                                                    : std::vector<nlohmann::json> {};
    }

    // The program runs on for that long; false as soon as it has ended.
    bool runs_on_for(std::chrono::milliseconds duration)
    {
        auto const until = std::chrono::steady_clock::now() + duration;
        spin_until([&] { return !program->still_runs() || std::chrono::steady_clock::now() > until; },
                   duration + 5s);
        return program->still_runs();
    }

    // A task typed into the panel and answered: its first step is on show.
    void task_answered(std::size_t feed_lines)
    {
        ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        ASSERT_TRUE(spin_until([&] { return feed().size() >= feed_lines; }, 60s)) << program->output();
        EXPECT_EQ(feed().at(feed_lines - 1).value("ok", false), true) << feed().at(feed_lines - 1).dump();
        EXPECT_TRUE(panel_shows(*program, { "Step 1 of 2" }, 30s)) << program->output();
    }

    // Brings the step command of the case to its model request, which the provider holds.
    void put_to_work(AtWork at_work)
    {
        if (at_work == AtWork::task) {
            ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        } else {
            ASSERT_NO_FATAL_FAILURE(task_answered(1));
            if (at_work == AtWork::correction) {
                ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
                ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
            } else {
                ASSERT_TRUE(press_button(*program, "→ Next"));
                ASSERT_TRUE(spin_until([&] { return feed().size() >= 2; }, 60s)) << program->output();
                ASSERT_TRUE(panel_shows(*program, { "Step 2 of 2" }, 30s)) << program->output();
                ASSERT_TRUE(press_button(*program, "→ Next"));
            }
        }
        std::size_t const asked = at_work == AtWork::task ? 1 : 2;
        ASSERT_TRUE(spin_until([&] { return provider->chat_requests().size() >= asked; }, 60s))
            << program->output();
    }

    // Kills the web process the program's two pages share, as a crash ends it, and waits for the
    // panel's page to run again.
    void kill_pages()
    {
        auto const starts = program->page_starts("panel");
        ASSERT_TRUE(kill_web_processes(program->pid())) << "the program has no web process";
        ASSERT_TRUE(spin_until([&] { return program->page_starts("panel") > starts; }, 60s))
            << "the panel page did not start again\n"
            << program->output();
    }

    std::size_t cancels() const { return program->output_count("[cancel] the user cancelled"); }

    // The user leaves the request at work in the way given, and the program hears of it.
    void leave(Leave how)
    {
        auto const cancelled = cancels();
        switch (how) {
        case Leave::cancel:
            ASSERT_TRUE(press_button_starting(*program, "⏹ Cancel (")) << "no Cancel in the panel";
            break;
        case Leave::new_task:
            ASSERT_TRUE(press_button(*program, "＋ New task"));
            break;
        case Leave::pause_hotkey:
            ASSERT_EQ(run_command({ "xdotool", "key", PAUSE_KEYS }).status, 0);
            break;
        }
        ASSERT_TRUE(spin_until([&] { return cancels() > cancelled; }, 30s)) << program->output();
    }

    static inline std::optional<WidgetFactory> factory;

    desktop_probe::Connection x;
    std::filesystem::path folder;
    std::optional<FakeProvider> provider;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
};

class AbandonedRequestDesktop : public AbandonedRequestFixture,
                                public ::testing::WithParamInterface<AbandonedRequest> {};

TEST_P(AbandonedRequestDesktop, TheProgramRunsOnAndTheNextTaskGetsItsStep)
{
    auto const& c = GetParam();
    auto const task_answer = guided_task_answer("task_answer.json");
    std::vector<ScriptedResponse> answers;
    if (c.at_work != AtWork::task)
        answers.push_back(ollama_recorded_reply(task_answer, {}));
    // Held before its first piece: nothing ends the request until the test lets the answer go.
    answers.push_back(ollama_recorded_reply(
        c.at_work == AtWork::correction ? guided_task_answer("correction_answer.json") : task_answer,
        { 40, 0ms, 0 }));
    answers.push_back(ollama_recorded_reply(task_answer, {}));
    ASSERT_NO_FATAL_FAILURE(start(std::move(answers)));

    ASSERT_NO_FATAL_FAILURE(put_to_work(c.at_work));
    for (int kill = 0; kill < c.kills; ++kill)
        ASSERT_NO_FATAL_FAILURE(kill_pages());
    ASSERT_TRUE(panel_shows(*program, { "⏹ Cancel (" }, 60s))
        << "the restarted panel does not say the request runs\n"
        << program->output();

    auto const lines_before = feed().size();
    if (c.ends == Ends::right_after) {
        ASSERT_TRUE(runs_on_for(QUIET)) << "the program ended while the request ran\n" << program->output();
    }
    ASSERT_NO_FATAL_FAILURE(leave(c.leave));
    if (c.ends == Ends::long_after) {
        ASSERT_TRUE(runs_on_for(QUIET)) << "the program ended after the user left the request\n"
                                        << program->output();
    }

    // The request ends; its step command is refused as cancelled, and the commands of the pages that
    // died are answered.
    provider->release();
    ASSERT_TRUE(spin_until([&] { return feed().size() > lines_before || !program->still_runs(); }, 60s))
        << program->output();
    ASSERT_TRUE(program->still_runs()) << "the program ended when the request did\n" << program->output();
    EXPECT_EQ(feed().back().value("error", ""), "cancelled by the user") << feed().back().dump();

    // The panel works on: a new task gets its step at once, and after the program has run on past the
    // time WebKit lets go of the context those answers went through, Next takes the user on.
    ASSERT_NO_FATAL_FAILURE(task_answered(feed().size() + 1));
    ASSERT_TRUE(runs_on_for(QUIET)) << "the program ended after the request did\n" << program->output();
    auto const lines = feed().size();
    ASSERT_TRUE(press_button(*program, "→ Next"));
    ASSERT_TRUE(spin_until([&] { return feed().size() > lines; }, 60s)) << program->output();
    EXPECT_EQ(feed().back().value("ok", false), true) << feed().back().dump();
    EXPECT_TRUE(panel_shows(*program, { "Step 2 of 2" }, 30s)) << program->output();
    EXPECT_TRUE(program->still_runs()) << program->output();
}

INSTANTIATE_TEST_SUITE_P(
    , AbandonedRequestDesktop,
    ::testing::Values(AbandonedRequest { "TaskCancelledLongBeforeItsEnd", AtWork::task, 1, Leave::cancel,
                                         Ends::long_after },
                      AbandonedRequest { "TaskLeftForANewOneRightBeforeItsEnd", AtWork::task, 1,
                                         Leave::new_task, Ends::right_after },
                      AbandonedRequest { "CorrectionCancelledLongBeforeItsEnd", AtWork::correction, 1,
                                         Leave::cancel, Ends::long_after },
                      AbandonedRequest { "NextLeftForANewTaskRightBeforeItsEnd", AtWork::next, 1,
                                         Leave::new_task, Ends::right_after },
                      AbandonedRequest { "TaskThroughTwoKillsCancelledLongBeforeItsEnd", AtWork::task, 2,
                                         Leave::cancel, Ends::long_after }),
    [](auto const& tested) { return std::string(tested.param.name); });

// The connection of a request the user leaves after the web process started again is closed at
// once: the server sees it end within moments of the Cancel, the New task or the pause hotkey, and
// no process the program started holds it. A web process that inherited it once kept it open for
// minutes, and a model that serves one request at a time made the next task wait for it.
class LeftRequestConnectionDesktop : public AbandonedRequestFixture,
                                     public ::testing::WithParamInterface<Leave> {};

TEST_P(LeftRequestConnectionDesktop, TheServerSeesTheConnectionEndWhenTheUserLeavesTheRequest)
{
    auto const task_answer = guided_task_answer("task_answer.json");
    // Held before its first piece: only the client's hang-up ends it before the test lets it go.
    ASSERT_NO_FATAL_FAILURE(
        start({ ollama_recorded_reply(task_answer, { 40, 0ms, 0 }), ollama_recorded_reply(task_answer, {}) },
              PAUSE_SETTING));
    ASSERT_NO_FATAL_FAILURE(put_to_work(AtWork::task));
    // The web process starts again while the request is open.
    ASSERT_NO_FATAL_FAILURE(kill_pages());
    ASSERT_TRUE(panel_shows(*program, { "⏹ Cancel (" }, 60s))
        << "the restarted panel does not say the request runs\n"
        << program->output();

    for (pid_t web : web_processes_of(program->pid()))
        EXPECT_EQ(open_files_shared_with(web, program->pid()), std::vector<std::string> {})
            << "the web process started again holds these of the program's";
    auto const connections = client_sockets_to(provider->port());
    ASSERT_FALSE(connections.empty()) << "no connection to the model server";
    for (auto const& connection : connections)
        EXPECT_EQ(holders_besides(connection, program->pid()), std::vector<pid_t> {})
            << "other processes hold the request's connection " << connection;

    ASSERT_EQ(provider->hang_ups(), 0);
    auto const lines_before = feed().size();
    ASSERT_NO_FATAL_FAILURE(leave(GetParam()));
    auto const left = std::chrono::steady_clock::now();
    // Seconds at most on a loaded machine; an inherited connection stayed open for minutes.
    ASSERT_TRUE(spin_until([&] { return provider->hang_ups() > 0; }, 20s))
        << "the model server never saw the left request's connection end\n"
        << program->output();
    std::cerr << "the server saw the connection end "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       left)
                     .count()
              << " ms after the program heard of the user leaving the request\n";

    // The left step command is refused as cancelled, and the next task is answered.
    ASSERT_TRUE(spin_until([&] { return feed().size() > lines_before; }, 30s)) << program->output();
    EXPECT_EQ(feed().back().value("error", ""), "cancelled by the user") << feed().back().dump();
    ASSERT_NO_FATAL_FAILURE(task_answered(feed().size() + 1));
    EXPECT_TRUE(program->still_runs()) << program->output();
}

INSTANTIATE_TEST_SUITE_P(, LeftRequestConnectionDesktop,
                         ::testing::Values(Leave::cancel, Leave::new_task, Leave::pause_hotkey),
                         [](auto const& tested) {
                             std::ostringstream name;
                             name << tested.param;
                             return name.str();
                         });

} // namespace
