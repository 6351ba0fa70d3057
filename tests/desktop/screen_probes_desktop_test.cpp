// The screen probe commands of the program's command table on a real X desktop: our GTK test window
// is the target, xdotool types into it, and Python's imaging library reads the JPEGs the capture
// commands return.

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "a11y_desktop_support.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "guide/candidate_resolution.h"
#include "platform/linux/linux_platform.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/python_script.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yTestWindow;
using testing::run_command;

constexpr std::string_view JPEG_SIZE_SCRIPT = R"(
import sys
from PIL import Image
with Image.open(sys.argv[1]) as picture:
    print(picture.format, picture.size[0], picture.size[1])
)";

class ScreenProbesDesktop : public ::testing::Test {
protected:
    ScreenProbesDesktop()
    {
        app.app_folders.data = dir.path();
        commands = make_program_commands(platform, std::make_shared<OverlayReadiness>());
        state = load_app_state(platform, dir.path(), testing::fake_tracking_services(tracking));
        app.state().manage(state);
    }

    // "JPEG {width} {height}" as Python reads the reply's picture.
    std::string python_reads(nlohmann::json const& reply)
    {
        auto const bytes = base64_decode(reply.at("jpeg_base64").get<std::string>());
        if (!bytes)
            return "not base64";
        auto const path = dir / "capture.jpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        auto text = test::python_output(JPEG_SIZE_SCRIPT, { path.string() });
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    bool screen_changed(std::optional<std::uint32_t> min_cells = std::nullopt)
    {
        nlohmann::json args = nlohmann::json::object();
        if (min_cells)
            args["minCells"] = *min_cells;
        auto const reply = nlohmann::json::parse(
            testing::answered_value(*commands, app, "check_screen_changed", json::Value::parse(args.dump()))
                .dump());
        return reply.at("changed").get<bool>();
    }

    test::TempDir dir;
    Platform platform = make_linux_platform();
    std::shared_ptr<testing::FakeTracking> tracking = std::make_shared<testing::FakeTracking>(platform);
    testing::FakeAppHandle app;
    std::shared_ptr<CommandTable> commands;
    std::shared_ptr<AppState> state;
};

TEST_F(ScreenProbesDesktop, TypingIntoTheTargetCountsAsAChange)
{
    A11yTestWindow window("Korivane screen change window");
    ASSERT_NE(window.window(), 0u);
    auto const note = window.controls().at("Note");

    EXPECT_FALSE(screen_changed()) << "no step shown yet: no baseline";

    state->target_window.lock()->pinned_hwnd = window.window();
    auto flow = flow_context(*state, app, platform);
    refresh_screen_baseline(flow);
    ASSERT_TRUE(state->screen_baseline.snapshot().has_value());
    EXPECT_FALSE(screen_changed()) << "nothing happened since the baseline";

    run_command({ "xdotool", "mousemove", std::to_string(note.x + static_cast<int>(note.width) / 2),
                  std::to_string(note.y + static_cast<int>(note.height) / 2), "click", "3" });
    run_command({ "xdotool", "key", "--window", std::to_string(window.window()), "Escape" });
    run_command({ "xdotool", "mousemove", std::to_string(note.x + static_cast<int>(note.width) / 2),
                  std::to_string(note.y + static_cast<int>(note.height) / 2), "click", "1" });
    run_command({ "xdotool", "key", "--window", std::to_string(window.window()), "ctrl+a" });
    run_command({ "xdotool", "type", "--delay", "5", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW" });

    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i) {
        changed = screen_changed(4);
        if (!changed)
            std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(screen_changed(4)) << "the baseline stays until the next shown step";
    EXPECT_FALSE(screen_changed(200)) << "a typed line does not move 200 cells";
}

TEST_F(ScreenProbesDesktop, CapturesComeBackAsTheJpegTheyDescribe)
{
    A11yTestWindow window("Korivane capture window");
    ASSERT_NE(window.window(), 0u);
    run_command({ "xdotool", "windowactivate", "--sync", std::to_string(window.window()) });

    auto const screen =
        nlohmann::json::parse(testing::answered_value(*commands, app, "capture_screen").dump());
    EXPECT_TRUE(screen.at("crop_rect").is_null());
    EXPECT_EQ(python_reads(screen),
              fmt::format("JPEG {} {}", screen.at("width").get<int>(), screen.at("height").get<int>()));
    EXPECT_LE(screen.at("width").get<int>(), 1536);
    EXPECT_LE(screen.at("height").get<int>(), 768);

    auto const best = nlohmann::json::parse(testing::answered_value(*commands, app, "capture_active_window",
                                                                    json::Value::parse(R"({"quality":95})"))
                                                .dump());
    auto const small = nlohmann::json::parse(testing::answered_value(*commands, app, "capture_active_window",
                                                                     json::Value::parse(R"({"quality":30})"))
                                                 .dump());
    EXPECT_EQ(python_reads(small),
              fmt::format("JPEG {} {}", small.at("width").get<int>(), small.at("height").get<int>()));
    EXPECT_LT(small.at("bytes").get<int>(), best.at("bytes").get<int>());
    ASSERT_FALSE(small.at("crop_rect").is_null());
    auto const facts = platform.windows->facts(window.window());
    ASSERT_TRUE(facts);
    auto const frame = facts->frame_rect;
    EXPECT_EQ(small.at("crop_rect").at("width").get<std::uint32_t>(), frame->width);
    EXPECT_EQ(small.at("crop_rect").at("height").get<std::uint32_t>(), frame->height);
}

} // namespace
} // namespace korivane
