// The pictures a session keeps, across every flow that asks the model in one session on fakes: the
// task, Next, the Wrong button, a follow-up and a Next past the plan's end. Each request is captured
// from a screen of its own colour, so a picture that a later request wrote over shows the later colour.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow_fixture.h"
#include "gfx/png.h"
#include "guide/correction_request.h"
#include "guide/guidance_request.h"
#include "guide/next_step.h"
#include "model_answers.h"
#include "session/session_files.h"
#include "util/file_io.h"

namespace korivane {
namespace {

using test::answer_step;
using test::answer_with;
using test::ollama_reply;

std::set<std::string> file_names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Rgba centre_of_picture(std::filesystem::path const& path)
{
    auto const bytes = read_file_if_exists(path);
    if (!bytes || !*bytes)
        return {};
    auto const& text = **bytes;
    auto const picture =
        decode_png(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    if (!picture)
        return {};
    return picture->at(picture->width / 2, picture->height / 2);
}

TEST(SessionFrames, EveryAnsweredTurnKeepsItsOwnPicture)
{
    test::FakeHttpServer server({
        ollama_reply(answer_with({ answer_step("Click Save", "Save"), answer_step("Click Open", "Open") })),
        ollama_reply(answer_with({ answer_step("Click the File menu", "File") })),
        ollama_reply(answer_with({ answer_step("Click Print", "Print") })),
        ollama_reply(answer_with({ answer_step("Click Close", "Close") })),
    });
    test::FlowFixture fixture(test::ollama_config(server.url("")));
    test::add_guided_desktop(fixture.platform, true);
    fixture.target_window.lock()->followed_hwnd = test::GUIDED_APP;
    auto flow = fixture.context();
    auto const hooks = test::inline_hooks();

    std::vector<Rgba> const screens {
        { 200, 30, 30, 255 }, { 30, 200, 30, 255 }, { 30, 30, 200, 255 }, { 200, 200, 30, 255 }
    };
    auto show = [&](std::size_t request) {
        fixture.platform.fake_desktop().set_screen({ 0, 0, 1920, 1080 }, screens[request]);
    };
    auto answered = [](StepOutcome const& outcome) {
        ASSERT_TRUE(outcome) << outcome.error().render();
        ASSERT_TRUE(outcome->ok) << outcome->error.value_or("");
    };

    show(0);
    ASSERT_NO_FATAL_FAILURE(
        answered(run_guidance_request(flow, hooks, { "Save the report", false, std::nullopt })));
    // Next within the plan asks nothing and keeps no picture.
    ASSERT_NO_FATAL_FAILURE(answered(run_next_step(flow, hooks, 1)));
    show(1);
    ASSERT_NO_FATAL_FAILURE(answered(
        run_correction_request(flow, hooks, { std::nullopt, std::nullopt, "wrong_instruction", 1 })));
    show(2);
    ASSERT_NO_FATAL_FAILURE(
        answered(run_guidance_request(flow, hooks, { "And print it too?", true, std::nullopt })));
    show(3);
    ASSERT_NO_FATAL_FAILURE(
        answered(run_guidance_request(flow, hooks, { "[User completed: \"Click Print\"]", false, "next" })));
    ASSERT_EQ(server.requests().size(), 4u);

    auto const& store = fixture.router.router.session_store;
    auto const* session = store.current_session();
    ASSERT_TRUE(session);
    auto const& turns = session->conversation;
    ASSERT_EQ(turns.size(), 8u);
    // Each asking turn names its picture by its own place in the conversation.
    std::vector<std::string> const roles { "user", "assistant", "correction", "assistant",
                                           "user", "assistant", "user",       "assistant" };
    for (std::size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(turns[i].role, roles[i]);
        if (turns[i].role == "assistant")
            EXPECT_EQ(turns[i].frame, std::nullopt);
        else
            EXPECT_EQ(turns[i].frame, std::to_string(i) + ".png");
    }
    // One file per asking turn, each showing the screen that turn was asked from.
    auto const folder = session_frames_folder(store.sessions_folder(), session->id);
    EXPECT_EQ(file_names_in(folder), (std::set<std::string> { "0.png", "2.png", "4.png", "6.png" }));
    for (std::size_t request = 0; request < screens.size(); ++request) {
        SCOPED_TRACE(request);
        EXPECT_EQ(centre_of_picture(folder / (std::to_string(2 * request) + ".png")), screens[request]);
    }
    // The stored file says the same.
    auto const stored = read_session_file(session_file_path(store.sessions_folder(), session->id));
    ASSERT_TRUE(stored) << stored.error().render();
    EXPECT_EQ(stored->conversation, turns);
}

} // namespace
} // namespace korivane
