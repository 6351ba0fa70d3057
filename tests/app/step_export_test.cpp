// What the session export records of the steps a user goes through, driven as the panel drives it:
// guide requests answered by a local model stand-in, Next, the local retry and the export itself,
// all through the command table, on a fake desktop whose screen shows each task in a colour of its
// own, so that a picture tells which task it was taken for.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/guide_command.h"
#include "app/history_commands.h"
#include "app/setup.h"
#include "gfx/image_decode.h"
#include "guide/model_answers.h"
#include "guide/request_capture.h"
#include "guide/turn_recording.h"
#include "router/ai_router.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "util/file_io.h"
#include "util/json/json.h"

namespace korivane {
namespace {

using json::Value;

constexpr Rgba MAIL_SCREEN { 40, 90, 160, 255 };
constexpr Rgba BANK_SCREEN { 200, 60, 30, 255 };
// Inside the application window (100, 100, 800 × 600) on every picture of the 1920 × 1080 monitor.
constexpr std::uint32_t PROBE_X = 500;
constexpr std::uint32_t PROBE_Y = 400;

test::ScriptedResponse answer_of(std::vector<std::pair<std::string, std::string>> const& steps)
{
    std::vector<nlohmann::json> answer;
    for (auto const& [instruction, target] : steps)
        answer.push_back(test::answer_step(instruction, target));
    return test::ollama_reply(test::answer_with(std::move(answer)));
}

// Whether a picture (JPEG or PNG) shows that colour inside the window, give or take what JPEG
// changes.
bool shows(std::span<std::uint8_t const> picture, Rgba colour)
{
    auto const frame = decode_image(picture);
    if (!frame || frame->width <= PROBE_X || frame->height <= PROBE_Y)
        return false;
    auto const seen = frame->at(PROBE_X, PROBE_Y);
    auto const near = [](int a, int b) { return std::abs(a - b) <= 12; };
    return near(seen.r, colour.r) && near(seen.g, colour.g) && near(seen.b, colour.b);
}

class RecordedSteps : public ::testing::Test {
protected:
    RecordedSteps()
        : server({ answer_of({ { "Open the site", "Sign in" },
                               { "Type the password", "Password" },
                               { "Press Sign in", "Sign in" } }),
                   answer_of({ { "Open the bank", "Accounts" }, { "Show the balance", "Balance" } }) })
    {
        test::add_guided_desktop(platform, true);
        platform.fake_paths().data = dir.path();
        platform.fake_paths().home = dir.path();
        platform.fake_paths().documents = dir / "documents";
        app.app_folders.data = dir.path();
        add_guide_command(commands, platform, [this](GuideHooks& hooks) {
            auto const inline_effects = test::inline_hooks();
            hooks.adjust_stream_effects = inline_effects.adjust_stream_effects;
            hooks.run_capture = [this](RequestCaptureInput const& input) {
                if (before_capture)
                    before_capture(input);
                RequestCaptureServices const services {
                    { *platform.windows, *platform.displays, *platform.screen_grabber }
                };
                return run_capture_job(services, input);
            };
        });
        add_step_commands(commands, platform);
        add_history_commands(commands, platform, SystemClock::instance());

        state = load_app_state(platform, dir.path(), testing::fake_tracking_services(tracking));
        app.state().manage(state);
        reconfigure_router(state->router, test::ollama_config(server.url("")));
        export_switched(true);
        state->target_window.lock()->followed_hwnd = test::GUIDED_APP;
    }

    // As a save switches it: for the flows that record, and for the export that writes.
    void export_switched(bool on)
    {
        std::lock_guard router(state->router_lock);
        state->router.config.session_export_enabled = on;
        state->settings_in_force.lock()->session_export_enabled = on;
    }

    void screen_shows(Rgba colour) { platform.fake_desktop().set_screen({ 0, 0, 1920, 1080 }, colour); }

    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    Value task(std::string text) { return ok("guide", { { "task", std::move(text) }, { "isReply", false } }); }
    Value next(std::uint64_t index) { return ok("next_step", { { "stepIndex", index } }); }
    Value retry(std::uint64_t index)
    {
        return ok("retry_locate", { { "stepIndex", index }, { "avoidBboxes", Value::array() } });
    }

    std::deque<RecordedTurn> recorded() { return state->export_record.snapshot().turns; }

    // Every picture the record holds, of every step of every turn.
    std::vector<std::vector<std::uint8_t>> recorded_pictures()
    {
        std::vector<std::vector<std::uint8_t>> pictures;
        for (auto const& turn : recorded())
            for (auto const& step : turn.steps)
                if (step.frame)
                    pictures.push_back(*step.frame);
        return pictures;
    }

    // Saves the record with its clean pictures into a folder of its own; that folder.
    std::filesystem::path saved()
    {
        Value args { { "destination", (dir / "exports").string() },
                     { "title", "Mail" },
                     { "cropToApp", false },
                     { "saveClean", true },
                     { "drawPointer", false },
                     { "drawCaption", false },
                     { "redactedSteps", Value::array() } };
        return std::filesystem::path(ok("export_session", std::move(args)).get<std::string>());
    }

    test::TempDir dir;
    test::FakeHttpServer server;
    FakePlatform platform;
    testing::FakeAppHandle app;
    std::shared_ptr<testing::FakeTracking> tracking = std::make_shared<testing::FakeTracking>(platform);
    CommandTable commands;
    std::shared_ptr<AppState> state;
    // Heard by each guide request's capture job before it captures.
    std::function<void(RequestCaptureInput const&)> before_capture;
};

void expect_same_steps(std::vector<RecordedStep> const& now, std::vector<RecordedStep> const& before)
{
    ASSERT_EQ(now.size(), before.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(before[i].instruction);
        EXPECT_EQ(now[i].frame, before[i].frame) << "the step's picture changed";
        EXPECT_EQ(now[i].pointer, before[i].pointer);
        EXPECT_EQ(now[i], before[i]);
    }
}

// A user logs in to the mail with the export on, switches it off for a look at the bank balance,
// steps and retries there, and switches it on again to save: the password step keeps its own
// picture and pointer, and nothing taken while the export was off is kept anywhere.
TEST_F(RecordedSteps, AStepKeepsItsOwnPictureAndPointerWhileAnotherTaskRunsWithTheExportOff)
{
    screen_shows(MAIL_SCREEN);
    ASSERT_EQ(task("Log in to the mail")["steps"].size(), 3u);
    next(1);
    next(2);
    auto const mail = recorded();
    ASSERT_EQ(mail.size(), 1u);
    for (auto const& step : mail.front().steps) {
        SCOPED_TRACE(step.instruction);
        ASSERT_TRUE(step.frame);
        EXPECT_TRUE(shows(*step.frame, MAIL_SCREEN));
    }
    ASSERT_TRUE(std::holds_alternative<PointerHint>(mail.front().steps[1].pointer))
        << "the model's box is shown as a hint where nothing is located";

    export_switched(false);
    screen_shows(BANK_SCREEN);
    EXPECT_EQ(task("Show my bank balance")["instruction"], "Open the bank");
    EXPECT_EQ(next(1)["instruction"], "Show the balance");
    EXPECT_EQ(retry(1)["instruction"], "Show the balance");
    export_switched(true);

    auto const now = recorded();
    ASSERT_EQ(now.size(), 1u) << "the bank answer came while the export was off";
    expect_same_steps(now.front().steps, mail.front().steps);
    for (auto const& picture : recorded_pictures())
        EXPECT_FALSE(shows(picture, BANK_SCREEN)) << "a picture taken while the export was off was kept";

    auto const folder = saved();
    auto const json = read_file_if_exists(folder / "session.json");
    ASSERT_TRUE(json && *json);
    auto const password = Value::parse(**json)["turns"][0]["assistant"]["steps"][1];
    EXPECT_EQ(password["instruction"], "Type the password");
    EXPECT_EQ(password["pointer"], serialize_pointer_state(mail.front().steps[1].pointer));
    for (auto const* name : { "01-open-the-site.png", "02-type-the-password.png", "03-press-sign-in.png" }) {
        SCOPED_TRACE(name);
        auto const picture = read_file_if_exists(folder / "steps" / name);
        ASSERT_TRUE(picture && *picture);
        auto const& bytes = **picture;
        EXPECT_TRUE(shows(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()),
                          MAIL_SCREEN));
    }
}

// The export is switched off in the middle of a recorded task: the steps shown meanwhile get no
// picture, and once it is on again the next step is recorded as before.
TEST_F(RecordedSteps, NoPictureIsTakenWhileTheExportIsOffEvenForARecordedTask)
{
    screen_shows(MAIL_SCREEN);
    task("Log in to the mail");
    export_switched(false);
    screen_shows(BANK_SCREEN);
    next(1);
    retry(1);
    export_switched(true);
    screen_shows(MAIL_SCREEN);
    next(2);

    auto const steps = recorded().front().steps;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].frame);
    EXPECT_FALSE(steps[1].frame) << "shown only while the export was off";
    EXPECT_EQ(steps[1].pointer, PointerState { PointerMiss {} });
    ASSERT_TRUE(steps[2].frame);
    EXPECT_TRUE(shows(*steps[2].frame, MAIL_SCREEN));
    for (auto const& picture : recorded_pictures())
        EXPECT_FALSE(shows(picture, BANK_SCREEN));
}

// The bank request captures while something else holds the router, so its answer is not recorded
// although the export is on: stepping through its plan and relocating there leave the mail's turn
// as it was.
TEST_F(RecordedSteps, AnAnswerThatWasNotRecordedLeavesTheEarlierTurnAlone)
{
    screen_shows(MAIL_SCREEN);
    task("Log in to the mail");
    next(1);
    auto const mail = recorded();
    ASSERT_EQ(mail.size(), 1u);

    // The request's capture begins (the drawing is cleared first) while another holds the router.
    std::promise<void> clearing;
    std::promise<void> router_held;
    std::promise<bool> captured_for_export;
    auto held = router_held.get_future().share();
    std::once_flag once;
    tracking->host.before_emit = [&](std::string_view event) {
        if (event == "overlay:update")
            std::call_once(once, [&] {
                clearing.set_value();
                held.wait();
            });
    };
    before_capture = [&](RequestCaptureInput const& input) { captured_for_export.set_value(input.session_export); };
    screen_shows(BANK_SCREEN);
    auto bank = testing::start_command(commands, app, "guide",
                                       { { "task", "Show my bank balance" }, { "isReply", false } });
    ASSERT_EQ(clearing.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::unique_lock router(state->router_lock);
    router_held.set_value();
    auto captured = captured_for_export.get_future();
    ASSERT_EQ(captured.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(captured.get()) << "the request saw the router free";
    router.unlock();
    auto const answered = testing::wait_for_answer(app, bank, std::chrono::seconds(20));
    ASSERT_TRUE(answered && answered->ok);
    tracking->host.before_emit = nullptr;
    before_capture = nullptr;

    EXPECT_EQ(next(1)["instruction"], "Show the balance");
    EXPECT_EQ(retry(1)["instruction"], "Show the balance");
    auto const now = recorded();
    ASSERT_EQ(now.size(), 1u);
    expect_same_steps(now.front().steps, mail.front().steps);
    EXPECT_EQ(state->target_window.lock()->plan_turn, std::nullopt);
}

// A panel page that starts again in the middle of the mail task takes up the step on show; the
// steps it goes on to still go into the mail's turn, each with its picture.
TEST_F(RecordedSteps, APanelThatStartsAgainGoesOnRecordingIntoThePlansTurn)
{
    screen_shows(MAIL_SCREEN);
    task("Log in to the mail");
    next(1);
    auto const taken_up = ok("current_guidance");
    ASSERT_TRUE(taken_up["step"].is_object());
    EXPECT_EQ(taken_up["step"]["step_index"], 1);
    EXPECT_EQ(next(2)["instruction"], "Press Sign in");

    auto const turns = recorded();
    ASSERT_EQ(turns.size(), 1u);
    ASSERT_EQ(turns.front().steps.size(), 3u);
    for (auto const& step : turns.front().steps) {
        SCOPED_TRACE(step.instruction);
        ASSERT_TRUE(step.frame);
        EXPECT_TRUE(shows(*step.frame, MAIL_SCREEN));
    }
}

} // namespace
} // namespace korivane
