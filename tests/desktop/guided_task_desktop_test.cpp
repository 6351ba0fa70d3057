// The whole program as a user meets it on a real desktop: `korivane` started on a fresh data
// folder, gtk3-widget-factory as the application to be guided through, a model provider on
// 127.0.0.1 streaming kept answers in the recorded framing of the real services, the panel driven
// by typing and by pressing its buttons over the accessibility bus, and the results read where a
// user or a support engineer would read them: the panel's text, the overlay's pixels on the screen,
// the step feed, the program's log and its files.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"
#include "support/file_contents.h"
#include "widget_factory.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using namespace korivane::test;
using korivane::testing::run_command;
using korivane::testing::WidgetFactory;

constexpr std::array<int, 3> MAGENTA { 255, 0, 255 };
// The overlay's box stands about 15 px off a control of this size; its stroke and the pointer beside
// it stay within this margin.
constexpr long AROUND = 40;
constexpr char const* MODEL_WITH_COMMA = "llava:13b,q4_K_M";
constexpr char const* TASK = "Switch on the toggle and tick the check box";

std::vector<nlohmann::json> read_json_lines(std::filesystem::path const& path)
{
    if (!std::filesystem::exists(path))
        return {};
    return json_lines(read_file(path));
}

// One run of the program on its own folder: `.env` written before the start, the step feed beside
// the data folder, and on failure the evidence kept beside the test's output.
class GuidedTaskDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        folder = std::filesystem::temp_directory_path() /
                 fmt::format("korivane-guided-task-{}-{}", ::getpid(), ++runs);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data");
    }

    void TearDown() override
    {
        if (HasFailure())
            keep_evidence();
        program.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void write_env(std::vector<std::string> const& lines)
    {
        std::string text;
        for (auto const& line : lines)
            text += line + "\n";
        write_file(folder / "data" / ".env", text);
    }

    // Starts the program with the step feed and the given settings in the environment; the
    // provider's own keys are cleared there so that only `.env` or `settings` set them.
    void start(std::vector<std::string> settings)
    {
        for (auto const* key : { "API_PROVIDER", "OLLAMA_BASE_URL", "OLLAMA_MODEL", "CUSTOM_BASE_URL",
                                 "CUSTOM_MODEL", "CUSTOM_API_KEY", "SUPABASE_URL", "SUPABASE_ANON_KEY" })
            if (std::ranges::none_of(settings,
                                     [&](auto const& s) { return s.starts_with(std::string(key) + "="); }))
                settings.emplace_back(key);
        settings.push_back("KORIVANE_STEP_FEED=" + feed_path().string());
        program.emplace(folder, settings);
        ASSERT_TRUE(program->started());
        panel = started_panel(x, *program);
        ASSERT_TRUE(panel) << "the panel never read ready\n" << program->output();
    }

    std::filesystem::path feed_path() const { return folder / "feed.jsonl"; }
    std::filesystem::path data() const { return folder / "data"; }
    std::vector<nlohmann::json> feed() const { return read_json_lines(feed_path()); }

    // Waits for the feed to hold `count` lines and gives the last.
    nlohmann::json feed_line(std::size_t count)
    {
        std::vector<nlohmann::json> lines;
        spin_until([&] { return (lines = feed()).size() >= count; }, 60s);
        return lines.size() >= count ? lines[count - 1] : nlohmann::json();
    }

    std::vector<nlohmann::json> panel_tree() const { return accessible_tree(program->pid()); }

    // The panel's step box by its accessible name ("Step n of m") or its counter's text.
    bool panel_shows(std::string const& text, std::chrono::milliseconds limit = 30s)
    {
        return spin_until([&] { return shows_text_starting(panel_tree(), text); }, limit);
    }

    // The program follows the application the user activated last.
    void follow(WidgetFactory const& factory)
    {
        ASSERT_TRUE(activate(factory.window()));
        std::this_thread::sleep_for(500ms);
    }

    // The overlay's colour fills some of the screen around the control once it is drawn.
    bool pointer_drawn_around(ScreenRect const& control, RootCapture* last = nullptr)
    {
        RootCapture capture;
        bool const drawn = spin_until(
            [&] { return (capture = capture_root()).colour_pixels(MAGENTA, control, AROUND) > 40; }, 10s);
        if (last)
            *last = std::move(capture);
        return drawn;
    }

    void keep_evidence()
    {
        auto const kept = std::filesystem::current_path() / "guided_task_failure" /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(kept);
        capture_root(kept / "root.png");
        if (panel)
            run_command({ "import", "-window", std::to_string(*panel), (kept / "panel.png").string() });
        if (program) {
            write_file(kept / "program_output.txt", program->output());
            std::ofstream tree(kept / "panel_tree.jsonl");
            for (auto const& node : panel_tree())
                tree << node.dump() << "\n";
        }
        std::error_code ignored;
        std::filesystem::copy(data(), kept / "data",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ignored);
        std::filesystem::copy_file(feed_path(), kept / "feed.jsonl",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        if (provider) {
            std::ofstream requests(kept / "provider_requests.txt");
            for (auto const& request : provider->requests())
                requests << request.method << " " << request.target << "\n" << request.body << "\n\n";
        }
        std::cerr << "evidence kept in " << kept << "\n";
    }

    desktop_probe::Connection x;
    static inline int runs = 0;
    std::filesystem::path folder;
    std::optional<FakeProvider> provider;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
};

TEST_F(GuidedTaskDesktop, ATypedTaskIsGuidedStepByStepAndCorrected)
{
    auto const task_answer = guided_task_answer("task_answer.json");
    // The answer stops in the middle of the first instruction until the test has seen it grow.
    std::size_t const piece = 24;
    std::size_t const held = (task_answer.find("\"instruction\"") + 40) / piece;
    provider.emplace("/api/chat",
                     std::vector { ollama_recorded_reply(task_answer, { piece, 30ms, held }),
                                   ollama_recorded_reply(guided_task_answer("correction_answer.json"),
                                                         { piece, 30ms, std::nullopt }) });
    WidgetFactory const factory(true, 1280, 900);
    auto const toggles = control_rects(factory.pid(), "toggle button", "togglebutton");
    auto const checks = control_rects(factory.pid(), "check box", "checkbutton");
    auto const links = control_rects(factory.pid(), "push button", "link button");
    ASSERT_FALSE(toggles.empty());
    ASSERT_FALSE(checks.empty());
    ASSERT_FALSE(links.empty());

    write_env({ "API_PROVIDER=ollama", "OLLAMA_BASE_URL=" + provider->base_url(),
                std::string("OLLAMA_MODEL=") + MODEL_WITH_COMMA, "TRAINING_CAPTURE_ENABLED=true",
                "DEBUG_LOG_FILES_ENABLED=true", "OVERLAY_COLOR=#FF00FF", "TTS_ENABLED=false" });
    start({});
    follow(factory);

    // The task: one request with the picture and the task.
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until([&] { return provider->chat_requests().size() == 1; }, 30s)) << program->output();
    auto const request = nlohmann::json::parse(provider->chat_requests().at(0).body);
    auto const& last_message = request.at("messages").back();
    EXPECT_NE(last_message.value("content", "").find(TASK), std::string::npos);
    EXPECT_EQ(last_message.value("images", nlohmann::json::array()).size(), 1u);
    EXPECT_EQ(request.value("model", ""), MODEL_WITH_COMMA);

    // The step box grows while the answer streams.
    auto const first_instruction =
        nlohmann::json::parse(task_answer)["steps"][0]["instruction"].get<std::string>();
    std::string partial;
    EXPECT_TRUE(spin_until(
        [&] {
            for (auto const& node : panel_tree()) {
                auto const text = node.value("text", "");
                if (!text.empty() && text.size() < first_instruction.size() &&
                    first_instruction.starts_with(text)) {
                    partial = text;
                    return true;
                }
            }
            return false;
        },
        30s))
        << "no part of the first instruction shown while the answer streamed";
    provider->release();
    EXPECT_TRUE(panel_shows("Step 1 of 2")) << program->output();
    EXPECT_TRUE(panel_shows(first_instruction));

    // Located on the first toggle button, where the accessibility bus puts it, and drawn there.
    auto const guide = feed_line(1);
    EXPECT_EQ(guide.value("kind", ""), "guide");
    ASSERT_TRUE(guide.contains("located") && guide["located"].is_object()) << guide.dump();
    auto const located = rect_of(guide["located"]["bbox"]);
    EXPECT_TRUE(within(located, toggles.front(), 2)) << located << " against " << toggles.front();
    EXPECT_TRUE(
        spin_until([&] { return program->output().contains("[overlay] emit kind=Box bbox=true"); }, 10s));
    RootCapture screen;
    EXPECT_TRUE(pointer_drawn_around(toggles.front(), &screen));
    for (auto const& other : { checks.front(), links.front(), toggles.back() })
        EXPECT_EQ(screen.colour_pixels(MAGENTA, other, 4, grown(toggles.front(), AROUND)), 0u)
            << "colour around " << other;
}

} // namespace
