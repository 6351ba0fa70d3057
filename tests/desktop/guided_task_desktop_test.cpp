// The whole program as a user meets it on a real desktop: `korivane` started on a fresh data
// folder, gtk3-widget-factory as the application to be guided through, a model provider on
// 127.0.0.1 streaming kept answers in the recorded framing of the real services, the panel driven
// by typing and by pressing its buttons over the accessibility bus, and the results read where a
// user or a support engineer would read them: the panel's text, the overlay's pixels on the screen,
// the step feed, the program's log and its files.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/continuous_grabs.h"
#include "desktop/guided_task_driver.h"
#include "desktop/monitors.h"
#include "desktop/panel_driver.h"
#include "desktop/pointer_follow.h"
#include "desktop/running_program.h"
#include "desktop/web_processes.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_screen_grabber.h"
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
// The panel's fixed note for the "Wrong instruction" reason, sent to the model as the user's note.
constexpr char const* WRONG_INSTRUCTION_NOTE = "That instruction was the wrong action for my goal. "
                                               "Reconsider the task and propose a different next step.";

std::vector<nlohmann::json> read_json_lines(std::filesystem::path const& path)
{
    if (!std::filesystem::exists(path))
        return {};
    return json_lines(read_file(path));
}

std::string first_instruction(std::string const& answer)
{
    return nlohmann::json::parse(answer)["steps"][0]["instruction"].get<std::string>();
}

// One run of the program on its own folder beside the widget factory, which all runs share: `.env`
// written before the start, the step feed beside the data folder, and on failure the evidence kept
// beside the test's output.
class GuidedTaskDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        factory.emplace(true, 1280, 900);
        auto const nodes = accessible_tree(factory->pid(), true);
        toggles = control_rects(nodes, "toggle button", "togglebutton");
        checks = control_rects(nodes, "check box", "checkbutton");
        links = control_rects(nodes, "push button", "link button");
    }
    static void TearDownTestSuite() { factory.reset(); }

    void SetUp() override
    {
        ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        ASSERT_FALSE(toggles.empty());
        ASSERT_FALSE(checks.empty());
        ASSERT_FALSE(links.empty());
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
    // provider's own keys are cleared there so that only `.env` or `settings` set them. The program
    // then follows the factory, as it does once the user has activated it.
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
        ASSERT_TRUE(activate(factory->window()));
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

    // Waits for the panel to show every one of the texts (as the start of a name or a text).
    bool panel_shows(std::vector<std::string> const& texts, std::chrono::milliseconds limit = 30s)
    {
        return korivane::test::panel_shows(*program, texts, limit);
    }

    enum class Found {
        control, // the control's own rectangle, as the accessibility tree gives it (±2 px)
        inside,  // somewhere inside the control, by whichever tier (its label read from the pixels)
    };

    // The feed line's pointer stands on the control as the accessibility bus reports it, the
    // overlay's colour is drawn around that control and around none of the others.
    void expect_pointer_on(nlohmann::json const& line, ScreenRect const& control,
                           Found found = Found::control)
    {
        ASSERT_TRUE(line.contains("located") && line["located"].is_object()) << line.dump();
        auto const located = rect_of(line["located"]["bbox"]);
        if (found == Found::control)
            EXPECT_TRUE(within(located, control, 2)) << located << " against " << control;
        else
            EXPECT_TRUE(located.x >= control.x && located.y >= control.y &&
                        located.x + located.width <= control.x + control.width &&
                        located.y + located.height <= control.y + control.height)
                << located << " not inside " << control;
        RootCapture screen;
        EXPECT_TRUE(spin_until(
            [&] { return (screen = capture_root()).colour_pixels(MAGENTA, control, AROUND) > 40; }, 10s))
            << "no overlay colour around " << control;
        for (auto const& other : { toggles.front(), toggles.back(), checks.front(), links.front() })
            if (other != control) {
                EXPECT_EQ(screen.colour_pixels(MAGENTA, other, 4, grown(control, AROUND)), 0u)
                    << "overlay colour around " << other;
            }
    }

    // The data folder as Python's json and csv modules read it, after a run whose step-feed lines
    // were of these kinds.
    void expect_files(std::vector<std::string> const& kinds, std::string const& note = {})
    {
        std::string joined;
        for (auto const& kind : kinds)
            joined += (joined.empty() ? "" : ",") + kind;
        std::vector<std::string> command { "/usr/bin/python3",
                                           KORIVANE_SOURCE_DIR "/tests/desktop/guided_task_files.py",
                                           data().string(),
                                           feed_path().string(),
                                           MODEL_WITH_COMMA,
                                           TASK,
                                           joined };
        if (!note.empty())
            command.push_back(note);
        auto const checked = run_command(command);
        EXPECT_EQ(checked.status, 0) << checked.output;
    }

    // A task typed and guided step by step, as a user starting the program with `settings` in its
    // environment meets it: the first step pointed at (and followed while the application's window
    // is dragged), "→ Next" to the second, "✗ This is wrong" to a corrected one, then Quit and the
    // files the run left.
    void guide_step_by_step_and_correct(std::vector<std::string> const& settings)
    {
        auto const task_answer = guided_task_answer("task_answer.json");
        // The answer stops in the middle of the first instruction until the test has seen it grow.
        std::size_t const piece = 24;
        std::size_t const held = (task_answer.find("\"instruction\"") + 40) / piece;
        provider.emplace("/api/chat",
                         std::vector { ollama_recorded_reply(task_answer, { piece, 30ms, held }),
                                       ollama_recorded_reply(guided_task_answer("correction_answer.json"),
                                                             { piece, 30ms, std::nullopt }) });
        write_env({ "API_PROVIDER=ollama", "OLLAMA_BASE_URL=" + provider->base_url(),
                    std::string("OLLAMA_MODEL=") + MODEL_WITH_COMMA, "TRAINING_CAPTURE_ENABLED=true",
                    "DEBUG_LOG_FILES_ENABLED=true", "OVERLAY_COLOR=#FF00FF", "TTS_ENABLED=false" });
        start(settings);

        // The task: one request with the picture and the task.
        ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        ASSERT_TRUE(spin_until([&] { return provider->chat_requests().size() == 1; }, 30s))
            << program->output();
        auto const request = nlohmann::json::parse(provider->chat_requests().at(0).body);
        auto const& last_message = request.at("messages").back();
        EXPECT_NE(last_message.value("content", "").find(TASK), std::string::npos);
        EXPECT_EQ(last_message.value("images", nlohmann::json::array()).size(), 1u);
        EXPECT_EQ(request.value("model", ""), MODEL_WITH_COMMA);

        // The step box grows while the answer streams.
        auto const instruction = first_instruction(task_answer);
        EXPECT_TRUE(spin_until(
            [&] {
                return std::ranges::any_of(panel_tree(), [&](auto const& node) {
                    auto const text = node.value("text", "");
                    return !text.empty() && text.size() < instruction.size() && instruction.starts_with(text);
                });
            },
            30s))
            << "no part of the first instruction shown while the answer streamed";
        provider->release();

        // Located on the first toggle button and pointed at there.
        auto const guide = feed_line(1);
        EXPECT_EQ(guide.value("kind", ""), "guide");
        expect_pointer_on(guide, toggles.front());
        EXPECT_TRUE(panel_shows({ "Step 1 of 2", instruction })) << program->output();
        EXPECT_TRUE(program->output().contains("[overlay] emit kind=Box bbox=true"));
        expect_pointer_follows_a_drag(guide);

        // "→ Next": the stored second step, without asking the model; the pointer moves to it.
        ASSERT_TRUE(press_button(*program, "→ Next"));
        auto const next = feed_line(2);
        EXPECT_EQ(next.value("kind", ""), "next");
        EXPECT_EQ(next.value("step_index", 0), 1);
        expect_pointer_on(next, checks.front(), Found::inside);
        EXPECT_TRUE(panel_shows({ "Step 2 of 2" }));
        EXPECT_EQ(provider->chat_requests().size(), 1u);

        // "✗ This is wrong", "Wrong instruction": the model hears which step was rejected and why, and
        // its one new step is pointed at.
        ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
        ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
        auto const correction = feed_line(3);
        ASSERT_EQ(provider->chat_requests().size(), 2u);
        auto const corrected = nlohmann::json::parse(provider->chat_requests().at(1).body);
        auto const correction_text = corrected.at("messages").back().value("content", "");
        auto const second_instruction =
            nlohmann::json::parse(task_answer)["steps"][1]["instruction"].get<std::string>();
        EXPECT_NE(correction_text.find(second_instruction), std::string::npos) << correction_text;
        EXPECT_NE(correction_text.find(WRONG_INSTRUCTION_NOTE), std::string::npos) << correction_text;
        EXPECT_EQ(correction.value("kind", ""), "correction");
        expect_pointer_on(correction, links.front(), Found::inside);

        // Quit, and what the run left behind, read by Python.
        ASSERT_TRUE(press_button(*program, "Quit"));
        EXPECT_EQ(program->wait_for_exit(20s), 0);
        expect_files({ "guide", "next", "correction" }, WRONG_INSTRUCTION_NOTE);
        // A model on this machine: the feedback rows stay here, nothing is uploaded.
        EXPECT_TRUE(program->output().contains(
            "[feedback] request row not logged: the AI runs on this machine or network"));
    }

    // The user drags the application's window down in steps of 10 px while a step is shown, as far
    // as the window manager lets it go, twice: the pointer follows its control (in most pictures
    // taken meanwhile it is at the control or close behind, and it is at the control soon after each
    // stop), and the caption at the bottom of the monitor stays where it is in every picture.
    void expect_pointer_follows_a_drag(nlohmann::json const& line)
    {
        using Clock = std::chrono::steady_clock;
        ASSERT_TRUE(line.contains("located") && line["located"].is_object()) << line.dump();
        auto const box = rect_of(line["located"]["bbox"]);
        // The factory's window ends about 160 px above the screen's bottom, and the window manager
        // moves it no further down than that edge.
        constexpr int STEPS = 14;
        constexpr long STEP = 10;
        std::vector<korivane::Rect> places;
        for (int i = 0; i <= STEPS; ++i)
            places.push_back({ static_cast<std::int32_t>(box.x), static_cast<std::int32_t>(box.y + i * STEP),
                               static_cast<std::uint32_t>(box.width),
                               static_cast<std::uint32_t>(box.height) });
        auto const window = factory->window();
        auto const origin = window_origin(window);
        ASSERT_TRUE(origin);
        korivane::LinuxDisplays displays;
        auto const monitors = korivane::list_monitor_rects(displays);
        auto const monitor = std::ranges::find_if(monitors, [&](korivane::Rect const& m) {
            return korivane::contains(m, korivane::centre_of(places.front()));
        });
        ASSERT_NE(monitor, monitors.end());
        korivane::Rect const band { monitor->x, monitor->y + static_cast<std::int32_t>(monitor->height) - 150,
                                    monitor->width, 150 };
        // The caption's band once it has not changed for a second.
        auto const caption = settled_picture(band, 1s, 20s);
        ASSERT_TRUE(caption) << "the caption's band did not settle";
        korivane::LinuxScreenGrabber grabber;
        // Its text: the pixels drawn in pure white, which stay so over whatever the window below
        // shows through the caption's box.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> text;
        for (std::uint32_t y = 0; y < caption->height; ++y)
            for (std::uint32_t x = 0; x < caption->width; ++x)
                if (caption->at(x, y) == korivane::Rgba { 255, 255, 255, 255 })
                    text.emplace_back(x, y);
        ASSERT_GT(text.size(), 50u) << "no caption at the bottom of the monitor";
        ContinuousGrabs still(
            band,
            [&](korivane::RgbaFrame const& frame) {
                bool const same = std::ranges::all_of(text, [&](auto const& at) {
                    return frame.at(at.first, at.second) == korivane::Rgba { 255, 255, 255, 255 };
                });
                return same ? std::string() : std::string("the caption moved or went");
            },
            5ms);
        korivane::Rect const around { places.front().x - 60, places.front().y - 60,
                                      places.front().width + 120,
                                      static_cast<std::uint32_t>(places.back().y - places.front().y) +
                                          places.front().height + 120 };
        PointerFollow follow(places, 0xFF00FF, 5, 250ms);
        ContinuousGrabs grabs(
            around, [&](korivane::RgbaFrame const& frame) { return follow.judge(frame, around); }, 5ms);
        // Two drags down, the window put back between them at once.
        // The factory was put at the root's top left corner; the window manager moves it as asked.
        auto const move_window = [&](int step) {
            XMoveWindow(x.get(), window, 0, static_cast<int>(step * STEP));
            XFlush(x.get());
            std::pair const moved(origin->first, origin->second + static_cast<int>(step * STEP));
            ASSERT_TRUE(spin_until([&] { return window_origin(window) == moved; }, 10s))
                << "the window manager did not move the window to " << moved.second;
        };
        auto const expect_at_rest = [&](std::size_t place) {
            auto const stopped = Clock::now();
            EXPECT_TRUE(spin_until(
                [&] {
                    auto const frame = grabber.grab(around);
                    return frame && follow.place_in(*frame, around) == place;
                },
                15s))
                << "the pointer never came to rest at the control";
            auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
            EXPECT_LT(took, 1500ms) << "the pointer came to the control " << took.count()
                                    << " ms after the window stopped";
        };
        for (int drag = 0; drag < 2; ++drag) {
            SCOPED_TRACE(fmt::format("drag {}", drag + 1));
            follow.set_moving(true);
            for (int i = 1; i <= STEPS; ++i) {
                // A step every other display frame, as a hand drags gently.
                std::this_thread::sleep_for(33ms);
                move_window(i);
                follow.move_to(static_cast<std::size_t>(i));
            }
            follow.set_moving(false);
            expect_at_rest(STEPS);
            move_window(0);
            follow.move_to(0);
            expect_at_rest(0);
        }
        grabs.stop();
        still.stop();
        EXPECT_EQ(window_origin(window), origin) << "the window is not back where it was";
        EXPECT_GT(follow.taken(), 20);
        EXPECT_LE(follow.wrong() * 4, follow.taken()) << follow.wrong() << " of " << follow.taken()
                                                      << " pictures taken while the window moved are wrong, "
                                                      << follow.first_fault() << "; " << follow.lags();
        EXPECT_EQ(still.faults(), 0) << "of " << still.grabs() << " pictures of the caption's band, "
                                     << still.first_fault();
        std::cerr << "dragged: " << follow.taken() << " pictures while moving, " << follow.wrong()
                  << " wrong; " << follow.lags() << "\n";
    }

    // Where a window's top left corner stands on the root window.
    std::optional<std::pair<int, int>> window_origin(Window window) const
    {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(x.get(), window, &attributes))
            return std::nullopt;
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &left, &top, &child);
        return std::pair(left, top);
    }

    void keep_evidence()
    {
        auto const kept = std::filesystem::current_path() / "guided_task_failure" /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(kept / "data");
        capture_root(kept / "root.png");
        if (panel)
            run_command({ "import", "-window", std::to_string(*panel), (kept / "panel.png").string() });
        // A program that has ended has no tree to read (and asking the bus for it only waits).
        if (program && !program->wait_for_exit(0ms)) {
            std::ofstream tree(kept / "panel_tree.jsonl");
            for (auto const& node : panel_tree())
                tree << node.dump() << "\n";
        }
        if (program)
            write_file(kept / "program_output.txt", program->output());
        // The data folder without the web view's own cache.
        std::error_code ignored;
        for (auto const& entry : std::filesystem::directory_iterator(data(), ignored))
            if (entry.path().filename() != "EBWebView")
                std::filesystem::copy(entry.path(), kept / "data" / entry.path().filename(),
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

    static inline std::optional<WidgetFactory> factory;
    static inline std::vector<ScreenRect> toggles, checks, links;
    static inline int runs = 0;

    desktop_probe::Connection x;
    std::filesystem::path folder;
    std::optional<FakeProvider> provider;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
};

TEST_F(GuidedTaskDesktop, ATypedTaskIsGuidedStepByStepAndCorrected)
{
    guide_step_by_step_and_correct({});
}

// A user whose driver fails on WebKit's DMA-BUF path and who turned it off for every WebKit program
// gets the same guidance: the program keeps that intent (frames in shared memory), says so, and
// still composites the pages, so the pointer follows a dragged window and leaves nothing behind.
TEST_F(GuidedTaskDesktop, WithWebKitsDmaBufRendererTurnedOffAUserIsGuidedTheSame)
{
    guide_step_by_step_and_correct({ "WEBKIT_DISABLE_DMABUF_RENDERER=1" });
    EXPECT_TRUE(program->output().contains("WEBKIT_DISABLE_DMABUF_RENDERER was set"));
    EXPECT_TRUE(program->output().contains("WEBKIT_DMABUF_RENDERER_FORCE_SHM=1"));
}

TEST_F(GuidedTaskDesktop, ACustomEndpointGuidesToTheNamedControl)
{
    provider.emplace("/v1/chat/completions",
                     std::vector { openai_chat_recorded_reply(guided_task_answer("task_answer.json"),
                                                              { 48, 10ms, std::nullopt }) });
    write_env({ "API_PROVIDER=custom", "CUSTOM_BASE_URL=" + provider->base_url() + "/v1",
                "CUSTOM_MODEL=vision-test", "OVERLAY_COLOR=#FF00FF", "TTS_ENABLED=false" });
    start({});
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    auto const guide = feed_line(1);
    EXPECT_EQ(provider->chat_requests().size(), 1u);
    EXPECT_EQ(guide.value("kind", ""), "guide");
    expect_pointer_on(guide, toggles.front(), Found::inside);
}

// The port of a listener that has been closed again: nothing answers there.
// How often the page in the window of that label has started: once per load.
// The user's settings name a provider of their own and were saved once in Settings. While the
// model's answer to a task is held back, the web process of the panel and the overlay dies. The
// panel that starts again has the user's settings and says it is ready while that answer is still
// awaited; Settings → OK, pressed then, leaves the settings file as it was.
TEST_F(GuidedTaskDesktop, APanelThatStartsAgainWhileTheModelAnswersHasTheUsersSettingsAndOkKeepsThem)
{
    // The answer is held before its first piece: the stream stays open, and nothing ends the request
    // until the test lets the answer go.
    FakeProvider provider("/api/chat",
                          { ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, 0 }) });
    write_env({ "API_PROVIDER=ollama", "OLLAMA_BASE_URL=" + provider.base_url(), "OLLAMA_MODEL=llava",
                "HOTKEY_WRONG=Ctrl+Alt+KeyW", "TTS_ENABLED=false" });
    start({});
    std::string const ready = "Korivane ready — using Ollama · llava";
    ASSERT_TRUE(panel_shows({ ready }));
    auto const settings_open = [&] { return node_where(panel_tree(), "dialog", "Settings").has_value(); };
    auto const settings_ok = [&] {
        if (!press_button(*program, "Settings") || !spin_until(settings_open, 30s))
            return false;
        return press_button(*program, "OK");
    };
    // Saved once, the file holds every setting the panel sends.
    ASSERT_TRUE(settings_ok());
    ASSERT_TRUE(spin_until([&] { return !settings_open(); }, 30s));
    auto const saved = read_file(data() / ".env");
    ASSERT_NE(saved.find("\nHOTKEY_WRONG=Ctrl+Alt+KeyW\n"), std::string::npos) << saved;

    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until([&] { return provider.chat_requests().size() == 1; }, 60s)) << program->output();
    auto const starts = program->page_starts("panel");
    ASSERT_TRUE(kill_web_processes(program->pid())) << "the program has no web process";
    ASSERT_TRUE(spin_until([&] { return program->page_starts("panel") > starts; }, 60s))
        << "the panel page did not start again\n"
        << program->output();

    ASSERT_TRUE(panel_shows({ ready }, 60s))
        << "the panel that started again did not read the user's settings while the answer was awaited\n"
        << program->output();
    EXPECT_EQ(provider.chat_requests().size(), 1u) << "the request the answer is awaited for ended meanwhile";
    EXPECT_TRUE(feed().empty());
    ASSERT_TRUE(settings_ok());

    // The answer comes; the save that waited for it is done, and the dialog closes.
    provider.release();
    EXPECT_TRUE(spin_until([&] { return !settings_open(); }, 60s)) << program->output();
    EXPECT_EQ(feed_line(1).value("ok", false), true);
    EXPECT_EQ(read_file(data() / ".env"), saved);
    EXPECT_TRUE(panel_shows({ ready }));
}

std::uint16_t closed_loopback_port()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(GuidedTaskDesktop, AFirstStartWithoutSettingsOffersTheManagedServiceAndSaysWhenItIsDown)
{
    start({ fmt::format("SUPABASE_URL=http://127.0.0.1:{}", closed_loopback_port()) });
    EXPECT_TRUE(
        panel_shows({ "⚠️ Korivane server is temporarily unavailable. Retry later or switch to your own "
                      "API key or Ollama in Settings → Provider.",
                      "Korivane ready — using Managed (Regular)" }));
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    auto const guide = feed_line(1);
    EXPECT_FALSE(guide.value("ok", true)) << guide.dump();
    std::vector<nlohmann::json> nodes;
    EXPECT_TRUE(spin_until(
        [&] {
            nodes = panel_tree();
            auto const box = node_where(nodes, "entry", TASK_BOX);
            return box && box->value("text", "") == TASK;
        },
        30s))
        << "the task box did not get the task back";
    EXPECT_TRUE(std::ranges::any_of(nodes, [](auto const& node) {
        return node.value("role", "") == "paragraph" && node.value("text", "").starts_with("⚠️ ") &&
               !node.value("text", "").starts_with("⚠️ Korivane server is temporarily unavailable");
    })) << "no warning line with the error";
}

// A model request that the model never answers: the connection stays open and silent.
ScriptedResponse never_answered()
{
    ScriptedResponse silent;
    silent.never_answer = true;
    return silent;
}

// What the user presses to give up the request at work.
enum class GiveUp { cancel, new_task };

// Presses the panel's Cancel (its name counts the seconds the request has run) or "＋ New task".
bool give_up(RunningProgram const& program, GiveUp how)
{
    if (how == GiveUp::new_task)
        return press_button(program, "＋ New task");
    return spin_until([&] { return press_button_starting(program, "⏹ Cancel ("); }, 20s);
}

// The user gives up a task whose model never answers, by Cancel or by New task, and types the task
// again: the request given up ends at once, and the new one is pointed at as soon as the model
// answers it, not once the request given up has run out of time (two minutes).
TEST_F(GuidedTaskDesktop, ATaskTypedAfterGivingUpAHungOneIsPointedAtAtOnce)
{
    for (auto const how : { GiveUp::cancel, GiveUp::new_task }) {
        SCOPED_TRACE(how == GiveUp::cancel ? "Cancel" : "New task");
        FakeProvider provider(
            "/api/chat",
            { never_answered(), ollama_recorded_reply(guided_task_answer("task_answer.json"), {}) });
        write_env({ "API_PROVIDER=ollama", "OLLAMA_BASE_URL=" + provider.base_url(), "OLLAMA_MODEL=llava",
                    "OVERLAY_COLOR=#FF00FF", "TTS_ENABLED=false" });
        std::filesystem::remove(feed_path());
        start({});
        ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        ASSERT_TRUE(spin_until([&] { return provider.chat_requests().size() == 1; }, 60s))
            << program->output();

        ASSERT_TRUE(give_up(*program, how)) << program->output();
        std::vector<nlohmann::json> lines;
        ASSERT_TRUE(spin_until([&] { return !(lines = feed()).empty(); }, 20s))
            << "the request given up still waits for its model\n"
            << program->output();
        EXPECT_EQ(lines.front().value("error", ""), "cancelled by the user") << lines.front().dump();

        ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        ASSERT_TRUE(spin_until([&] { return (lines = feed()).size() >= 2; }, 30s))
            << "the new task waited for the request given up\n"
            << program->output();
        EXPECT_EQ(provider.chat_requests().size(), 2u);
        expect_pointer_on(lines.at(1), toggles.front());
        program.reset();
    }
}

// The user reports a step as wrong, and while the model, which never answers the correction, is
// asked, starts a new task: the new task is pointed at as soon as the model answers it.
TEST_F(GuidedTaskDesktop, ATaskTypedAfterANewTaskCutsAHungCorrectionShortIsPointedAtAtOnce)
{
    auto const answer = guided_task_answer("task_answer.json");
    FakeProvider provider("/api/chat", { ollama_recorded_reply(answer, {}), never_answered(),
                                         ollama_recorded_reply(answer, {}) });
    write_env({ "API_PROVIDER=ollama", "OLLAMA_BASE_URL=" + provider.base_url(), "OLLAMA_MODEL=llava",
                "OVERLAY_COLOR=#FF00FF", "TTS_ENABLED=false" });
    start({});
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    expect_pointer_on(feed_line(1), toggles.front());

    ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
    ASSERT_TRUE(spin_until([&] { return provider.chat_requests().size() == 2; }, 60s)) << program->output();
    ASSERT_TRUE(give_up(*program, GiveUp::new_task));
    std::vector<nlohmann::json> lines;
    ASSERT_TRUE(spin_until([&] { return (lines = feed()).size() >= 2; }, 20s))
        << "the correction given up still waits for its model\n"
        << program->output();
    EXPECT_EQ(lines.at(1).value("kind", ""), "correction");
    EXPECT_EQ(lines.at(1).value("error", ""), "cancelled by the user") << lines.at(1).dump();

    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until([&] { return (lines = feed()).size() >= 3; }, 30s))
        << "the new task waited for the correction given up\n"
        << program->output();
    EXPECT_EQ(provider.chat_requests().size(), 3u);
    expect_pointer_on(lines.at(2), toggles.front());
}

} // namespace
