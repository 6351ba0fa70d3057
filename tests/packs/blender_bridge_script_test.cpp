// The Blender pack's bridge add-on, run by Python outside Blender with a small stand-in for Blender's
// module, answering our bridge client: what the client reads of its replies, and what the add-on
// refuses.

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "locator/adapters/blender_adapter.h"
#include "locator/adapters/blender_bridge.h"
#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_client_origins.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_office.h"
#include "support/temp_dir.h"
#include "support/window_facts.h"

extern char** environ;

namespace korivane {
namespace {

constexpr WindowId BLENDER_WINDOW = 0x70;

// The add-on under tests/packs/bridge_harness.py, on the port it reports; ended when dropped.
class HarnessedBridge {
public:
    HarnessedBridge()
    {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::string const harness = KORIVANE_SOURCE_DIR "/tests/packs/bridge_harness.py";
        std::string const addon = KORIVANE_SOURCE_DIR "/packs/blender";
        char const* argv[] = { "/usr/bin/python3", harness.c_str(), addon.c_str(), nullptr };
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        std::string line;
        char c = 0;
        while (::read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(output[0]);
        port = std::uint16_t(std::atoi(line.c_str()));
    }

    ~HarnessedBridge()
    {
        // Closing its input ends the harness; a stuck one is ended by signal.
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid <= 0)
            return;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            ::usleep(10'000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    HarnessedBridge(HarnessedBridge const&) = delete;
    HarnessedBridge& operator=(HarnessedBridge const&) = delete;

    std::uint16_t port = 0;

private:
    pid_t m_pid = 0;
    int m_input = -1;
};

class BridgeScript : public ::testing::Test {
protected:
    BridgeScript()
    {
        desktop.add_window(testing::app_window(BLENDER_WINDOW, 21, "Blender"));
        desktop.exe_paths[21] = "/usr/bin/blender";
        origins.origins[BLENDER_WINDOW] = Point { 100, 50 };
    }

    void SetUp() override { ASSERT_NE(bridge.port, 0) << "the harness did not start"; }

    AdapterPorts ports() { return { desktop.windows_port, a11y, office, origins, bridge.port }; }

    FakeDesktop desktop;
    FakeA11y a11y;
    FakeOfficeAutomation office;
    FakeClientOrigins origins { desktop };
    HarnessedBridge bridge;
};

TEST_F(BridgeScript, TheStateReplyBecomesThePromptBlock)
{
    EXPECT_EQ(blender_bridge_probe(bridge.port), (std::pair<std::int64_t, std::string> { 2, "3.4.1" }));
    // The stand-in names one object with a line break inside: it must not start a line of its own.
    EXPECT_EQ(blender_state_block(ports(), BLENDER_WINDOW),
              "\n[App State — Blender] authoritative for the fields listed here; the screenshot remains "
              "authoritative for layout and anything not listed.\n"
              "blender: 3.4.1\nmode: OBJECT\nworkspace_tab: Layout\nactive_tool: Select Box\n"
              "viewport_shading: SOLID\nactive_object: \"Cube\" (MESH)\nselected_objects: 1\n"
              "scene_objects: Cube, LightLamp, Camera\n");
}

TEST_F(BridgeScript, ToolsAndTabsBecomeScreenRectangles)
{
    BlenderAdapter const adapter;
    // Single tools and grouped ones are both slots; the window is 700 high with its client area at
    // (100, 50), and the add-on's rectangles count from the bottom.
    auto const move = adapter.locate(ports(), BLENDER_WINDOW, { "Move", {}, "button", {} });
    ASSERT_TRUE(move && move->match) << (move ? move->detail : move.error().message());
    EXPECT_EQ(move->match->method, "BlenderTool");
    EXPECT_EQ(move->match->rect, (Rect { 100, 173, 60, 35 }));
    auto const select_box = adapter.locate(ports(), BLENDER_WINDOW, { "Select Box", {}, "button", {} });
    ASSERT_TRUE(select_box && select_box->match);
    EXPECT_EQ(select_box->match->rect, (Rect { 100, 96, 60, 35 }));

    auto const view = adapter.locate(ports(), BLENDER_WINDOW, { "View tab", {}, "tab", {} });
    ASSERT_TRUE(view && view->match) << (view ? view->detail : view.error().message());
    EXPECT_EQ(view->match->method, "BlenderTab");
    EXPECT_EQ(view->match->label, "View");
}

TEST_F(BridgeScript, AnythingButTheFourQueriesIsAnUnknownQuery)
{
    test::TempDir dir;
    auto const marker = dir / "evaluated";
    auto const code = "__import__('os').system('touch " + marker.string() + "')";
    for (std::string const& request : { std::string(R"({"q":"layout"})"), R"({"q":")" + code + R"("})", code,
                                       std::string(R"(["state"])") }) {
        SCOPED_TRACE(request);
        auto const reply = blender_bridge_query(request, bridge.port);
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(reply->dump(), R"({"error":"unknown query"})");
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
} // namespace korivane
