// The Blender pack's add-on inside a real Blender: installed by our installer into a throw-away
// settings root, enabled at start, read by our bridge client, and its tool and tab rectangles clicked
// on the real window.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "a11y_desktop_support.h"
#include "locator/adapters/app_state_block.h"
#include "locator/adapters/blender_bridge.h"
#include "locator/locate_trace.h"
#include "locator/orchestrator.h"
#include "packs/blender_addon.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_platform.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::run_command;
using namespace std::chrono_literals;

// Blender draws with Mesa's software renderer here; on a loaded machine its first frame takes long.
constexpr auto BRIDGE_START_LIMIT = 80s;
constexpr auto ANSWER_LIMIT = 20s;

template<typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

std::optional<std::string> active_tool()
{
    auto const state = blender_bridge_query(R"({"q":"state"})");
    if (!state || !state->is_object() || !state->contains("active_tool") ||
        !(*state)["active_tool"].is_string())
        return std::nullopt;
    return (*state)["active_tool"].get<std::string>();
}

// A busy Blender makes the adapter miss and the locator's other tiers try.
bool from_adapter(LocateResult const& result)
{
    return result.trace.final_decision.kind == FinalDecision::Kind::hit_adapter;
}

// Like a hand: the pointer comes from the viewport (a click that follows straight on another one in
// the toolbar is not taken as a click), rests on the control, then the button goes down.
void click(Point at, Point from)
{
    run_command({ "xdotool", "mousemove", "--sync", std::to_string(from.x), std::to_string(from.y) });
    std::this_thread::sleep_for(300ms);
    run_command({ "xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y) });
    std::this_thread::sleep_for(300ms);
    run_command({ "xdotool", "click", "1" });
}

class BlenderDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (run_command({ "sh", "-c", "command -v blender" }).status != 0)
            GTEST_SKIP() << "Blender is not installed";
        // The version folder a first run of Blender leaves behind.
        fs::create_directories(config() / "blender" / "3.4");
        env.set("XDG_CONFIG_HOME", config().string()).value();
        packs = load_packs(std::nullopt, fs::path(KORIVANE_SOURCE_DIR) / "packs");
    }

    void TearDown() override { blender.reset(); }

    fs::path config() const { return home / "config"; }

    void start_blender()
    {
        auto const scripts = config() / "blender" / "3.4" / "scripts";
        blender = std::make_unique<ChildProcess>(std::vector<std::string> {
            "sh", "-c",
            "exec env HOME='" + home.path().string() + "' XDG_CONFIG_HOME='" + config().string() +
                "' BLENDER_USER_SCRIPTS='" + scripts.string() +
                "' blender --factory-startup --addons korivane_bridge --window-geometry 0 0 1000 700 > '" +
                (home / "blender.log").string() + "' 2>&1" });
    }

    WindowId blender_window()
    {
        auto const found =
            run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(blender->pid()) });
        return std::strtoull(found.output.c_str(), nullptr, 10);
    }

    LocateResult locate(WindowId window, std::string_view target, std::optional<std::string> role)
    {
        LocateRequest request;
        request.target_window = window;
        request.target_role = std::move(role);
        request.a11y_budget_ms = 300;
        return locate_target(locator_ports(platform), target, request, {});
    }

    test::TempDir home;
    FakeEnv env;
    std::vector<Pack> packs;
    Platform platform = make_linux_platform();
    std::unique_ptr<ChildProcess> blender;
};

TEST_F(BlenderDesktop, TheInstalledAddOnAnswersAndItsRectanglesHitBlendersOwnControls)
{
    auto const before = blender_addon_status(env, *platform.windows, packs, std::nullopt);
    EXPECT_TRUE(before.available);
    EXPECT_EQ(before.pack_version, BLENDER_BRIDGE_VERSION);
    ASSERT_EQ(before.installs.size(), 1u);
    EXPECT_EQ(before.installs[0].installed_version, std::nullopt);

    auto const installed = install_blender_addon(env, *platform.windows, packs, std::nullopt);
    EXPECT_EQ(installed.installed, std::vector<std::string> { "3.4" });
    EXPECT_TRUE(installed.errors.empty());
    EXPECT_TRUE(installed.needs_enable);

    start_blender();
    if (!wait_for([] { return blender_bridge_probe().has_value(); }, BRIDGE_START_LIMIT)) {
        auto const log = test::read_file(home / "blender.log");
        ASSERT_EQ(log.find("Traceback"), std::string::npos) << log;
        GTEST_SKIP() << "Blender's bridge did not answer within 80 s; its log:\n" << log;
    }
    // While Blender draws its first frames in software its main thread, which answers the bridge,
    // can be busy for longer than the client waits: every read below is retried for a while.
    EXPECT_TRUE(wait_for(
        [] {
            return blender_bridge_probe() == std::pair<std::int64_t, std::string> { 2, "3.4.1" };
        },
        ANSWER_LIMIT));
    WindowId window = 0;
    ASSERT_TRUE(wait_for([&] { return (window = blender_window()) != 0; }, 10s));

    auto const status = blender_addon_status(env, *platform.windows, packs, window);
    ASSERT_EQ(status.installs.size(), 1u);
    EXPECT_EQ(status.installs[0].installed_version, BLENDER_BRIDGE_VERSION);

    std::optional<std::string> block;
    ASSERT_TRUE(wait_for(
        [&] { return (block = app_state_block(locator_ports(platform).adapters(), window)).has_value(); },
        ANSWER_LIMIT));
    EXPECT_NE(block->find("[App State — Blender]"), std::string::npos) << *block;
    EXPECT_NE(block->find("\nactive_tool: Select Box\n"), std::string::npos) << *block;

    // The splash screen closes at the first click outside it, here in the viewport's lower left.
    auto const origin = platform.client_origins->client_origin(window);
    ASSERT_TRUE(origin);
    Point const viewport { origin->x + 500, origin->y + 400 };
    click({ origin->x + 150, origin->y + 560 }, viewport);

    for (std::string const tool : { "Move", "Select Box" }) {
        SCOPED_TRACE(tool);
        std::optional<LocateResult> result;
        wait_for([&] { return from_adapter(*(result = locate(window, tool, "button"))); }, ANSWER_LIMIT);
        ASSERT_TRUE(result->located) << serialize_locate_trace(result->trace);
        EXPECT_EQ(result->trace.adapter->name, "blender");
        EXPECT_EQ(result->located->role, "BlenderTool");
        click(centre_of(result->located->bbox), viewport);
        EXPECT_TRUE(wait_for([&] { return active_tool() == tool; }, ANSWER_LIMIT))
            << active_tool().value_or("?");
    }

    // The sidebar opens with N over the viewport; its tabs then answer too.
    run_command({ "xdotool", "mousemove", "--sync", std::to_string(origin->x + 400),
                  std::to_string(origin->y + 450), "key", "n" });
    std::optional<LocateResult> tab;
    EXPECT_TRUE(wait_for(
        [&] {
            tab = locate(window, "View tab", "tab");
            return from_adapter(*tab);
        },
        ANSWER_LIMIT));
    ASSERT_TRUE(tab && tab->located) << serialize_locate_trace(tab->trace);
    EXPECT_EQ(tab->located->role, "BlenderTab");
    EXPECT_EQ(tab->located->name, "View");
    EXPECT_TRUE(contains(Rect { std::int32_t(origin->x), std::int32_t(origin->y), 1000, 700 },
                         centre_of(tab->located->bbox)));
}

} // namespace
} // namespace korivane
