// The window shell in this process, on a real X desktop, with the real pages: invoke round trips,
// grants, events into pages, the overlay's drawing and global shortcuts.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/window_startup.h"
#include "desktop/continuous_grabs.h"
#include "desktop/desktop_probe.h"
#include "desktop/monitors.h"
#include "desktop/page_script.h"
#include "desktop/pointer_follow.h"
#include "desktop/program_shell.h"
#include "desktop/web_processes.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_screen_grabber.h"
#include "shell/page_message.h"
#include "shell/shell.h"
#include "shell/shell_overlay_host.h"
#include "shell/shell_plugins.h"
#include "shell/shell_window.h"
#include "shell/web_painting.h"
#include "support/fake_http_server.h"
#include "tracking/overlay.h"
#include "tracking/overlay_reach.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// The pages of every shell in this test program paint as the program's do: chosen before main, while
// no other thread runs yet.
[[maybe_unused]] bool const PAGES_PAINTED_AS_IN_THE_PROGRAM = (choose_web_painting(), true);

using namespace std::chrono_literals;
using desktop_probe::spin_for;
using desktop_probe::spin_until;
using test::ContinuousGrabs;

// A refusal reads as its text; one the pages must tell apart carries its code as well.
constexpr char const* INVOKE =
    "const ipc = window.__KORIVANE_IPC__;\n"
    "try { return { value: await ipc.invoke(cmd, args) }; }\n"
    "catch (error) {\n"
    "  return typeof error === 'string' ? { error } : { error: String(error), code: error.code };\n"
    "}";

// An overlay:update payload for the page's view over `area`, with the fields the backend always writes.
nlohmann::json overlay_update(std::string_view kind, nlohmann::json bbox, Rect const& area,
                              nlohmann::json text = nullptr, nlohmann::json screen = nullptr,
                              nlohmann::json candidates = nlohmann::json::array())
{
    return { { "kind", kind },
             { "bbox", std::move(bbox) },
             { "text", std::move(text) },
             { "virtual_origin", { area.x, area.y } },
             { "virtual_size", { area.width, area.height } },
             { "active_screen", screen },
             { "work_area", screen },
             { "ai_bbox", nullptr },
             { "candidates", std::move(candidates) } };
}

Rect rect_of(XWindowAttributes const& window)
{
    return { window.x, window.y, static_cast<std::uint32_t>(window.width),
             static_cast<std::uint32_t>(window.height) };
}

std::string invoke_body(std::string const& cmd, nlohmann::json const& args)
{
    return fmt::format("const cmd = {}; const args = {};\n{}", nlohmann::json(cmd).dump(), args.dump(),
                       INVOKE);
}

class ShellOnDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
            << "these tests need an X display (scripts/with-desktop)";
    }

    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / fmt::format("korivane-shell-test-{}", ::getpid());
        std::filesystem::create_directories(m_folder);

        auto table = m_table = std::make_shared<CommandTable>();
        table->add_sync("echo", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
            return JsonReply::of(invocation.args.value("text", std::string()));
        });
        table->add_async("echo_later", [](Invocation invocation, Responder responder, AppHandle&) {
            std::thread([text = invocation.args.value("text", std::string()),
                         responder = std::move(responder)]() mutable {
                responder.resolve(JsonReply::of(text));
            }).detach();
        });
        table->add_sync("fail_plainly", [](Invocation const&, AppHandle&) -> Result<JsonReply> {
            return fail("the body failed");
        });
        // A command whose state start-up has not registered yet.
        table->add_task("fail_starting",
                        [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                            TRY(app.state().require<std::string>("state", invocation.command));
                            return JsonReply::null();
                        });
        add_window_startup_commands(*table, m_readiness);

        ShellParts parts;
        parts.dispatcher = table;
        parts.plugins.push_back(make_url_opener_plugin());
        parts.plugins.push_back(make_global_shortcuts_plugin());
        parts.webview_data_dir = m_folder / "EBWebView";
        parts.folders.log = m_folder / "logs";
        spoil_page_loads(parts);
        bool const spoilt = !parts.failing_page_loads.empty() || !parts.stalled_page_loads.empty();
        parts.page_lost = [this](AppHandle&, std::string_view label) { m_lost_pages.emplace_back(label); };

        auto shell = test::start_shell(std::move(parts));
        ASSERT_TRUE(shell) << shell.error().render();
        m_shell = std::move(*shell);
        // A page refused on purpose is the test's to wait for.
        ASSERT_TRUE(spin_until([&] {
            return m_shell->is_page_loaded("panel") && (m_shell->is_page_loaded("overlay") || spoilt);
        }));
    }

    // Asks the shell to refuse or leave unanswered loads of the pages.
    virtual void spoil_page_loads(ShellParts&) const {}

    void TearDown() override
    {
        m_shell.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Runs an async function body in a page and answers its result as JSON text.
    std::string js(char const* label, std::string const& body)
    {
        auto const outcome = desktop_probe::run_page_script(m_shell->web_view(label), body);
        EXPECT_TRUE(outcome.finished);
        if (outcome.error)
            return fmt::format("script error: {}", *outcome.error);
        return outcome.json.value_or("undefined");
    }

    // Configures the overlay as start-up does; it shows once its page is alive.
    void configure_overlay()
    {
        ASSERT_TRUE(m_shell->configure_overlay("overlay"));
        m_readiness->mark_configured(*m_shell);
    }

    // Configures the overlay, reports its page alive, and answers whether its window came up.
    bool show_live_overlay(desktop_probe::Connection& x)
    {
        configure_overlay();
        js("overlay", invoke_body("overlay_script_alive", nlohmann::json::object()));
        return spin_until([&] { return x.viewable_window_named("Korivane Screen Guide").has_value(); });
    }

    // Where the overlay window lies (its origin and size): the page maps screen coordinates onto it.
    static XWindowAttributes overlay_area(desktop_probe::Connection& x)
    {
        auto const overlay = x.viewable_window_named("Korivane Screen Guide");
        EXPECT_TRUE(overlay.has_value());
        return overlay ? x.attributes(*overlay) : XWindowAttributes {};
    }

    // Asks the overlay to point at a target in the colour #00FF00 (`bbox` null clears it).
    void point_at(nlohmann::json bbox, desktop_probe::Connection& x)
    {
        auto const area = overlay_area(x);
        m_shell->emit_to("overlay", "overlay:theme",
                         R"({"color":"#00FF00","thickness":4,"subtitle_enabled":true})");
        auto const kind = bbox.is_null() ? "none" : "box";
        send_overlay_update(overlay_update(kind, std::move(bbox), rect_of(area)));
    }

    // Sends the overlay page an update under the next serial, its view put over the update's area
    // first as the backend puts it: the shell shows only frames drawn for an update it put the view
    // over.
    void send_overlay_update(nlohmann::json update)
    {
        Rect const area { update["virtual_origin"][0].get<std::int32_t>(),
                          update["virtual_origin"][1].get<std::int32_t>(),
                          update["virtual_size"][0].get<std::uint32_t>(),
                          update["virtual_size"][1].get<std::uint32_t>() };
        update["serial"] = place_view(area);
        m_shell->emit_to("overlay", "overlay:update", update.dump());
    }

    // Puts the overlay's view over an area for the next serial, and answers the serial.
    std::uint32_t place_view(Rect const& area)
    {
        ++m_serial;
        if (auto* window = m_shell->window("overlay"); window && window->placed_view())
            window->placed_view()->place(area, m_serial);
        return m_serial;
    }

    std::filesystem::path m_folder;
    std::shared_ptr<OverlayReadiness> m_readiness = std::make_shared<OverlayReadiness>();
    // The shell's commands; tests run on the main thread that dispatches them, so they may add more.
    std::shared_ptr<CommandTable> m_table;
    std::unique_ptr<Shell> m_shell;
    std::vector<std::string> m_lost_pages;
    std::uint32_t m_serial = 0;
};

TEST_F(ShellOnDesktop, InvokeRoundTripsAnswerThePage)
{
    struct Case {
        char const* label;
        std::string cmd;
        nlohmann::json args;
        nlohmann::json expected;
    };
    std::vector<Case> const cases {
        { "panel", "echo", { { "text", "hi" } }, { { "value", "hi" } } },
        { "panel", "echo_later", { { "text", "from a worker" } }, { { "value", "from a worker" } } },
        { "panel", "fail_plainly", nlohmann::json::object(), { { "error", "the body failed" } } },
        { "panel", "Echo", nlohmann::json::object(), { { "error", "Command Echo not found" } } },
        { "panel",
          "fail_starting",
          nlohmann::json::object(),
          { { "error", StateRegistry::not_managed_text("state", "fail_starting") },
            { "code", "still_starting" } } },
        { "panel", "plugin:app|version", nlohmann::json::object(), { { "value", "0.7.47" } } },
        { "panel", "plugin:app|identifier", nlohmann::json::object(), { { "value", "com.korivane.app" } } },
        { "overlay",
          "echo",
          { { "text", "commands are open to both pages" } },
          { { "value", "commands are open to both pages" } } },
    };
    for (auto const& c : cases) {
        auto reply = nlohmann::json::parse(js(c.label, invoke_body(c.cmd, c.args)));
        EXPECT_EQ(reply, c.expected) << c.label << " " << c.cmd;
    }
}

// WebKit makes the JavaScript values of script messages in a context of its own, lets go of it after
// this long without a use and makes a new one at the next use.
constexpr auto WEBKIT_SCRIPT_CONTEXT_IDLE = 10s;

// Commands answered only after their page has been quiet for longer than WebKit keeps that context,
// as model requests that run long are: the page gets every answer, and the shell runs on past the
// time WebKit lets go of the context the answers went through. Answers once made in the context of
// the page's messages, which WebKit had let go of meanwhile, ended the process with a segmentation
// fault when WebKit let go of the next one (as soon as the memory of one of them had been used
// again: answers of several sizes make that likely).
TEST_F(ShellOnDesktop, CommandsAnsweredAfterALongQuietReachTheirPageAndTheShellRunsOn)
{
    // The commands held, by name and arguments.
    struct Held {
        std::mutex mutex;
        std::map<std::string, Responder> responders;

        std::size_t count()
        {
            std::lock_guard lock(mutex);
            return responders.size();
        }
        void answer(std::string const& key, JsonReply const& reply)
        {
            std::lock_guard lock(mutex);
            if (auto found = responders.extract(key))
                found.mapped().resolve(reply);
        }
        void answer_the_rest(JsonReply const& reply)
        {
            std::lock_guard lock(mutex);
            for (auto& [key, responder] : responders)
                responder.resolve(reply);
            responders.clear();
        }
    };
    auto const held = std::make_shared<Held>();
    auto const hold = [held](Invocation invocation, Responder responder, AppHandle&) {
        std::lock_guard lock(held->mutex);
        held->responders.insert_or_assign(invocation.command + invocation.args.dump(), std::move(responder));
    };
    // The panel's page goes on with its start-up once it has heard that the backend is ready, and
    // reports the update check it makes 5 s after it started: it stays quiet after that report.
    m_table->add_async("backend_ready", hold);
    m_table->add_async("log_update", hold);
    m_table->add_async("answer_when_told", hold);
    std::vector<std::size_t> const sizes { 40, 90, 200, 320, 480, 700, 1000, 1500, 3000, 6000 };
    ASSERT_EQ(
        js("panel", fmt::format("window.late = [];\n"
                                "for (const size of {}) window.__KORIVANE_IPC__.invoke('answer_when_told', "
                                "{{ size }}).then(\n"
                                "  (value) => window.late.push(value === 'a'.repeat(size) ? size : value),\n"
                                "  (error) => window.late.push(String(error)));\n"
                                "return null;",
                                nlohmann::json(sizes).dump())),
        "null");
    ASSERT_TRUE(spin_until([&] { return held->count() == sizes.size() + 2; }))
        << "the page did not ask, or did not report its update check";

    // Nothing runs in the pages meanwhile: their scripts' results would use WebKit's context too.
    spin_for(WEBKIT_SCRIPT_CONTEXT_IDLE + 2s);
    for (auto size : sizes)
        held->answer(fmt::format("answer_when_told{{\"size\":{}}}", size),
                     JsonReply::of(std::string(size, 'a')));
    // The start-up's questions too: the backend is ready.
    held->answer_the_rest(JsonReply::of(true));
    // The page's start-up then runs on for a moment before it is quiet again.
    spin_for(WEBKIT_SCRIPT_CONTEXT_IDLE + 4s);

    std::string late;
    EXPECT_TRUE(spin_until(
        [&] {
            return nlohmann::json::parse(late = js("panel", "return window.late;")).size() == sizes.size();
        },
        10s))
        << late;
    EXPECT_EQ(nlohmann::json::parse(late), nlohmann::json(sizes));
    EXPECT_EQ(nlohmann::json::parse(js("panel", invoke_body("echo", { { "text", "still heard" } }))),
              nlohmann::json({ { "value", "still heard" } }));
}

TEST_F(ShellOnDesktop, OverlayPageMayOnlyUseEventOperations)
{
    struct Case {
        std::string cmd;
        nlohmann::json args;
        bool allowed;
    };
    std::vector<Case> const cases {
        { "plugin:window|show", nlohmann::json::object(), false },
        { "plugin:app|version", nlohmann::json::object(), false },
        { "plugin:opener|open_url", { { "url", "https://example.com" } }, false },
        { "plugin:global-shortcut|register", { { "shortcuts", { "Ctrl+KeyK" } }, { "handler", 1 } }, false },
        { "plugin:event|listen", { { "event", "overlay:update" } }, true },
        { "plugin:event|emit_to",
          { { "target", "panel" }, { "event", "overlay:hello" }, { "payload", 1 } },
          true },
        { "overlay_script_alive", nlohmann::json::object(), true },
    };
    for (auto const& c : cases) {
        auto reply = nlohmann::json::parse(js("overlay", invoke_body(c.cmd, c.args)));
        if (c.allowed) {
            EXPECT_TRUE(reply.contains("value")) << c.cmd << ": " << reply.dump();
        } else {
            ASSERT_TRUE(reply.contains("error")) << c.cmd << ": " << reply.dump();
            EXPECT_NE(reply["error"].get<std::string>().find("not allowed"), std::string::npos)
                << reply.dump();
        }
    }
    EXPECT_TRUE(m_readiness->page_alive());
}

TEST_F(ShellOnDesktop, PanelKeepsItsMinimumSize)
{
    ASSERT_TRUE(m_shell->show_window("panel"));
    desktop_probe::Connection x;
    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane").has_value(); }));
    auto shrink = nlohmann::json::parse(
        js("panel", invoke_body("plugin:window|set_size", { { "width", 100 }, { "height", 100 } })));
    EXPECT_EQ(shrink, nlohmann::json({ { "value", nullptr } }));
    nlohmann::json size;
    EXPECT_TRUE(spin_until(
        [&] {
            size = nlohmann::json::parse(
                js("panel", invoke_body("plugin:window|inner_size", nlohmann::json::object())));
            return size["value"]["width"] == 360;
        },
        10s))
        << size.dump();
    EXPECT_EQ(size["value"], nlohmann::json({ { "width", 360 }, { "height", 380 } }));
}

// The minimum binds the user's resizing only: a panel the page made fixed collapses to its icon.
TEST_F(ShellOnDesktop, AFixedPanelMayBeSetBelowItsMinimumSize)
{
    ASSERT_TRUE(m_shell->show_window("panel"));
    desktop_probe::Connection x;
    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane").has_value(); }));
    js("panel", invoke_body("plugin:window|set_resizable", { { "value", false } }));
    js("panel", invoke_body("plugin:window|set_size", { { "width", 56 }, { "height", 56 } }));
    nlohmann::json size;
    EXPECT_TRUE(spin_until(
        [&] {
            size = nlohmann::json::parse(
                js("panel", invoke_body("plugin:window|inner_size", nlohmann::json::object())));
            return size["value"]["width"] == 56 && size["value"]["height"] == 56;
        },
        10s))
        << size.dump();
    js("panel", invoke_body("plugin:window|set_resizable", { { "value", true } }));
    js("panel", invoke_body("plugin:window|set_size", { { "width", 100 }, { "height", 100 } }));
    EXPECT_TRUE(spin_until(
        [&] {
            size = nlohmann::json::parse(
                js("panel", invoke_body("plugin:window|inner_size", nlohmann::json::object())));
            return size["value"]["width"] == 360;
        },
        10s))
        << size.dump();
}

TEST_F(ShellOnDesktop, OpenUrlIsLimitedToWebMailAndPhoneAddresses)
{
    for (auto const* url : { "file:///etc/passwd", "ftp://example.com/file", "javascript:alert(1)" }) {
        auto reply =
            nlohmann::json::parse(js("panel", invoke_body("plugin:opener|open_url", { { "url", url } })));
        ASSERT_TRUE(reply.contains("error")) << url;
        EXPECT_NE(reply["error"].get<std::string>().find("Not allowed to open url"), std::string::npos)
            << reply.dump();
    }
}

TEST_F(ShellOnDesktop, EmittedEventsReachListeningPagesAndWaitForThem)
{
    // Sent before the page listens: held, then handed over when it does.
    m_shell->emit_to("panel", "test:ping", R"({"n":0})");
    js("panel",
       "window.received = [];\n"
       "window.__KORIVANE_IPC__.addEventHandler('test:ping', (e) => window.received.push(e.payload));\n"
       "return await window.__KORIVANE_IPC__.invoke('plugin:event|listen', { event: 'test:ping' });");
    std::thread([&] { m_shell->emit_all("test:ping", R"({"n":1})"); }).join();
    m_shell->emit_to("overlay", "test:ping", R"({"n":"not for the panel"})");
    m_shell->emit_to("panel", "test:ping", R"({"n":2})");

    std::string received;
    ASSERT_TRUE(spin_until([&] {
        received = js("panel", "return window.received;");
        return nlohmann::json::parse(received).size() >= 3;
    })) << received;
    spin_for(100ms);
    EXPECT_EQ(nlohmann::json::parse(js("panel", "return window.received;")),
              nlohmann::json::parse(R"([{"n":0},{"n":1},{"n":2}])"));
}

TEST_F(ShellOnDesktop, OverlayDrawsThePointerAnUpdateAsksForAndClearsIt)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    ASSERT_TRUE(show_live_overlay(x));

    // The pointer's frame around a 100 × 40 target at (400, 300) starts at (382, 282); a dot of the
    // theme colour sits on each corner.
    int const corner_x = 382, corner_y = 282;
    unsigned long const before = x.pixel(corner_x, corner_y);
    point_at({ { "x", 400 }, { "y", 300 }, { "width", 100 }, { "height", 40 } }, x);
    EXPECT_TRUE(
        spin_until([&] { return desktop_probe::is_close(x.pixel(corner_x, corner_y), 0x00FF00, 60); }, 15s))
        << std::hex << x.pixel(corner_x, corner_y);

    // Moved elsewhere: nothing stays behind at the old corner.
    point_at({ { "x", 1200 }, { "y", 600 }, { "width", 100 }, { "height", 40 } }, x);
    EXPECT_TRUE(spin_until([&] { return x.pixel(corner_x, corner_y) == before; }, 15s))
        << std::hex << x.pixel(corner_x, corner_y);
    EXPECT_TRUE(spin_until([&] { return desktop_probe::is_close(x.pixel(1182, 582), 0x00FF00, 60); }, 15s));

    point_at(nullptr, x);
    EXPECT_TRUE(spin_until([&] { return !desktop_probe::is_close(x.pixel(1182, 582), 0x00FF00, 60); }, 15s));
}

// The view is moved before its page has drawn for the new place (the backend sends the update after
// moving it, and the page may take long): until the page's frame for the new place comes, the screen
// shows the frame drawn for the old place where it belongs, never moved along with the view.
TEST_F(ShellOnDesktop, AFrameDrawnForTheViewsOldPlaceStaysThereUntilThePageDrawsForTheNewOne)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    ASSERT_TRUE(show_live_overlay(x));
    m_shell->emit_to("overlay", "overlay:theme",
                     R"({"color":"#00FF00","thickness":4,"subtitle_enabled":true})");
    auto const update_over = [](Rect const& area) {
        return overlay_update("box", { { "x", 500 }, { "y", 400 }, { "width", 100 }, { "height", 40 } },
                              area);
    };
    // The pointer's frame around the target starts at (482, 382), a dot of the colour on its corner.
    Rect const first { 300, 200, 600, 400 };
    send_overlay_update(update_over(first));
    auto const green_at = [&](int px, int py) {
        return desktop_probe::is_close(x.pixel(px, py), 0x00FF00, 60);
    };
    ASSERT_TRUE(spin_until([&] { return green_at(482, 382); }, 15s)) << std::hex << x.pixel(482, 382);

    // Moved 50 up and to the left and made larger, with no update for the new place yet.
    Rect const moved { 250, 150, 700, 500 };
    place_view(moved);
    // Until the page draws for it, frames keep coming (the view's new size makes the web view draw
    // the old frame again) and each is painted where the page drew it for.
    auto const until = std::chrono::steady_clock::now() + 1500ms;
    int looks = 0;
    while (std::chrono::steady_clock::now() < until) {
        spin_for(50ms);
        ++looks;
        EXPECT_TRUE(green_at(482, 382)) << "look " << looks << ": the pointer left its place";
        EXPECT_FALSE(green_at(432, 332)) << "look " << looks << ": the old frame moved with the view";
    }
    send_overlay_update(update_over(moved));
    spin_for(500ms);
    EXPECT_TRUE(green_at(482, 382));
    EXPECT_FALSE(green_at(432, 332));
}

// Candidate boxes and the caption reach the screen too, each on its own part of the window, and go
// with the next update.
TEST_F(ShellOnDesktop, OverlayDrawsNumberedBoxesAndTheCaptionAndClearsThem)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    ASSERT_TRUE(show_live_overlay(x));

    auto const area = overlay_area(x);
    m_shell->emit_to("overlay", "overlay:theme",
                     R"({"color":"#00FF00","thickness":4,"subtitle_enabled":true})");
    nlohmann::json const screen { { "x", 0 }, { "y", 0 }, { "width", 1920 }, { "height", 1080 } };
    auto update = overlay_update("candidates", nullptr, rect_of(area), "Pick the first box", screen,
                                 { { { "x", 300 }, { "y", 200 }, { "width", 200 }, { "height", 80 } },
                                   { { "x", 900 }, { "y", 200 }, { "width", 200 }, { "height", 80 } } });
    // White caption text on its dark plate, whose bottom stands 12 px above the work area's bottom.
    auto const caption_pixels = [&] {
        int white = 0;
        for (int y = 1030; y < 1060; ++y)
            for (int px = 880; px < 1040; ++px)
                if (desktop_probe::is_close(x.pixel(px, y), 0xFFFFFF, 60))
                    ++white;
        return white;
    };
    send_overlay_update(update);

    // The first box, grown by 8 px, is solid along its top edge at y = 192; the second one is dashed.
    EXPECT_TRUE(spin_until([&] { return desktop_probe::is_close(x.pixel(400, 192), 0x00FF00, 70); }, 15s))
        << std::hex << x.pixel(400, 192);
    EXPECT_TRUE(spin_until([&] { return caption_pixels() > 20; }, 15s));

    update["kind"] = "none";
    update["text"] = nullptr;
    update["candidates"] = nlohmann::json::array();
    send_overlay_update(update);
    EXPECT_TRUE(spin_until([&] { return !desktop_probe::is_close(x.pixel(400, 192), 0x00FF00, 70); }, 15s));
    EXPECT_TRUE(spin_until([&] { return caption_pixels() == 0; }, 15s));
}

// The web processes this test process started (one serves every page of the shell).
std::vector<pid_t> own_web_processes()
{
    return test::web_processes_of(::getpid());
}

TEST_F(ShellOnDesktop, KilledWebProcessIsReplacedAndBothPagesComeBackWorking)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    ASSERT_TRUE(m_shell->configure_overlay("overlay"));
    m_readiness->mark_configured(*m_shell);
    ASSERT_TRUE(
        spin_until([&] { return x.viewable_window_named("Korivane Screen Guide").has_value(); }, 30s));

    log::CaptureScope logged;
    auto const killed = own_web_processes();
    ASSERT_FALSE(killed.empty());
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(spin_until([&] { return logged.contains("[startup] overlay page alive"); }, 60s))
        << fmt::format("{}", fmt::join(logged.texts(), "\n"));
    ASSERT_TRUE(spin_until([&] { return logged.contains("[startup] panel page alive"); }, 60s));
    EXPECT_TRUE(logged.contains(log::Level::error,
                                "[shell] the overlay page: web process crashed; loading it again"));
    EXPECT_TRUE(
        logged.contains(log::Level::error, "[shell] the panel page: web process crashed; loading it again"));
    for (pid_t pid : own_web_processes())
        EXPECT_EQ(std::ranges::find(killed, pid), killed.end()) << "a new web process serves the pages";

    // The panel answers invokes again, and the overlay draws the next update it is sent.
    EXPECT_EQ(js("panel", invoke_body("echo", { { "text", "again" } })), R"({"value":"again"})");
    point_at({ { "x", 400 }, { "y", 300 }, { "width", 100 }, { "height", 40 } }, x);
    EXPECT_TRUE(spin_until([&] { return desktop_probe::is_close(x.pixel(382, 282), 0x00FF00, 60); }, 30s))
        << std::hex << x.pixel(382, 282);
}

// The overlay page's first load is spoilt: its document refused, as a failed load ends, or never
// answered, as in a start that never loaded the overlay.
struct SpoiltOverlayLoad {
    char const* name;
    FailingPageLoads ShellParts::*loads;
    char const* reload_line;
    // A hung page is loaded again in a new web process, which the panel shares.
    bool new_process;
};

void PrintTo(SpoiltOverlayLoad const& spoilt, std::ostream* out)
{
    *out << spoilt.name;
}

class ShellWithASpoiltOverlayLoad : public ShellOnDesktop,
                                    public ::testing::WithParamInterface<SpoiltOverlayLoad> {
protected:
    void spoil_page_loads(ShellParts& parts) const override
    {
        parts.*(GetParam().loads) = { { "overlay", 1 } };
    }
    log::CaptureScope m_logged;
};

TEST_P(ShellWithASpoiltOverlayLoad, LoadsTheOverlayAgainAndItShowsAndDraws)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    configure_overlay();
    auto const before = own_web_processes();
    // A hung load waits out the silence limit first.
    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane Screen Guide").has_value(); }, 60s))
        << fmt::format("{}", fmt::join(m_logged.texts(), "\n"));
    EXPECT_TRUE(m_logged.contains(log::Level::error, GetParam().reload_line));
    EXPECT_TRUE(m_logged.contains("[startup] overlay page alive"));
    EXPECT_TRUE(m_lost_pages.empty());
    if (GetParam().new_process) {
        for (pid_t pid : own_web_processes())
            EXPECT_EQ(std::ranges::find(before, pid), before.end()) << "a new web process serves the pages";
        EXPECT_TRUE(spin_until(
            [&] {
                return js("panel", invoke_body("echo", { { "text", "again" } })) == R"({"value":"again"})";
            },
            60s))
            << "the panel, loaded again in the new process, works";
    }

    point_at({ { "x", 400 }, { "y", 300 }, { "width", 100 }, { "height", 40 } }, x);
    EXPECT_TRUE(spin_until([&] { return desktop_probe::is_close(x.pixel(382, 282), 0x00FF00, 60); }, 15s))
        << std::hex << x.pixel(382, 282);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, ShellWithASpoiltOverlayLoad,
    ::testing::Values(
        SpoiltOverlayLoad {
            "Refused", &ShellParts::failing_page_loads,
            "[shell] the overlay page: its load failed: refused on purpose; loading it again (1 of 2)",
            false },
        SpoiltOverlayLoad {
            "Hung", &ShellParts::stalled_page_loads,
            "[shell] the overlay page: its load made no progress for 15 s; loading it again (1 of 2)",
            true }),
    [](::testing::TestParamInfo<SpoiltOverlayLoad> const& spoilt) { return std::string(spoilt.param.name); });

// Every load the overlay page gets is refused: the first and both loads again.
class ShellWithAnOverlayThatNeverLoads : public ShellOnDesktop {
protected:
    void spoil_page_loads(ShellParts& parts) const override
    {
        parts.failing_page_loads = { { "overlay", 3 } };
    }
    log::CaptureScope m_logged;
};

TEST_F(ShellWithAnOverlayThatNeverLoads, GivesUpAfterTwoMoreLoadsAndSaysSoOnce)
{
    ASSERT_TRUE(spin_until([&] { return !m_lost_pages.empty(); }, 60s))
        << fmt::format("{}", fmt::join(m_logged.texts(), "\n"));
    for (auto const* line :
         { "[shell] the overlay page: its load failed: refused on purpose; loading it again (1 of 2)",
           "[shell] the overlay page: its load failed: refused on purpose; loading it again (2 of 2)",
           "[shell] the overlay page: its load failed: refused on purpose, and it did not come alive after 2 "
           "new "
           "loads; giving up on it" })
        EXPECT_TRUE(m_logged.contains(log::Level::error, line)) << line;
    // Given up on, the page is left alone: no further loads, and the loss is told once.
    spin_for(2s);
    EXPECT_EQ(m_lost_pages, std::vector<std::string> { "overlay" });
    EXPECT_FALSE(m_readiness->page_alive());
    EXPECT_EQ(js("panel", invoke_body("echo", { { "text", "still here" } })), R"({"value":"still here"})");
}

// The window spans the desktop, the page's view is put over what an update draws and the page draws
// there; a window moved away behind the backend's back is put back.
TEST_F(ShellOnDesktop, OverlayEmitsFromAnotherThreadDrawFollowTheirPointerAndADriftedWindowIsRealigned)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        GTEST_SKIP() << "the transparent overlay needs a compositing manager";
    desktop_probe::Connection x;
    ShellOverlayHost host(*m_shell);
    LinuxDisplays displays;
    auto const monitors = list_monitor_rects(displays);
    auto const primary = std::ranges::find_if(monitors, [](Rect const& m) { return m.x == 0 && m.y == 0; });
    auto const other = std::ranges::find_if(monitors, [](Rect const& m) { return m.x != 0 || m.y != 0; });
    ASSERT_TRUE(primary != monitors.end() && other != monitors.end())
        << "needs two monitors side by side (scripts/with-desktop)";
    auto const covers = [&](Rect const& area) {
        auto const position = host.outer_position();
        auto const size = host.outer_size();
        return position && size && position->x == area.x && position->y == area.y && size->x == area.width &&
               size->y == area.height;
    };
    FakeDesktop fakes;
    Overlay overlay({ displays, fakes.overlay_control, host, SystemClock::instance() });
    auto const desktop = displays.root_rect();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(overlay.configure());
    ASSERT_TRUE(host.show());
    ASSERT_TRUE(spin_until([&] { return covers(*desktop); }));
    ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane Screen Guide").has_value(); }));
    m_shell->emit_to("overlay", "overlay:theme",
                     R"({"color":"#00FF00","thickness":4,"subtitle_enabled":true})");

    // Built and sent from a thread that is not the main thread, which it never waits for.
    auto const point_at = [&](Rect const& box) {
        std::thread([&] {
            auto update = overlay.make_update(OverlayKind::box, box, std::nullopt, std::nullopt, {});
            ASSERT_TRUE(update);
            EXPECT_TRUE(overlay.emit_update(std::move(*update)));
        }).join();
    };
    point_at(Rect { 400, 300, 100, 40 });
    EXPECT_TRUE(spin_until([&] { return desktop_probe::is_close(x.pixel(382, 282), 0x00FF00, 60); }, 15s))
        << std::hex << x.pixel(382, 282);

    // A target on the other monitor: the view is put over the pointer there, which is drawn, and
    // the window stays.
    Rect const far { other->x + 400, other->y + 300, 100, 40 };
    point_at(far);
    auto const around_far = view_area(pointer_reach(far, host.scale_factor()), *desktop, host.scale_factor());
    EXPECT_EQ(overlay.window_area(), around_far);
    EXPECT_TRUE(spin_until(
        [&] { return desktop_probe::is_close(x.pixel(far.x - 18, far.y - 18), 0x00FF00, 60); }, 15s))
        << std::hex << x.pixel(far.x - 18, far.y - 18);
    EXPECT_TRUE(spin_until([&] { return !desktop_probe::is_close(x.pixel(382, 282), 0x00FF00, 60); }, 15s))
        << "the first pointer went with the view";
    EXPECT_TRUE(covers(*desktop));

    // Moved away behind the backend's back: the next emits put it back (at most every 500 ms).
    ASSERT_TRUE(host.set_size(300, 200));
    ASSERT_TRUE(spin_until([&] { return host.outer_size().value_or(Point {}).x == 300; }));
    EXPECT_TRUE(spin_until([&] {
        auto update = overlay.make_update(OverlayKind::none, std::nullopt, std::nullopt, std::nullopt, {});
        EXPECT_TRUE(update && overlay.emit_update(std::move(*update)));
        return covers(*desktop);
    }));
}

// The pixels of a grab close to a colour.
std::size_t colour_pixels(RgbaFrame const& frame, unsigned long colour, int tolerance = 60)
{
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            auto const p = frame.at(x, y);
            unsigned long const rgb = (static_cast<unsigned long>(p.r) << 16) | (p.g << 8) | p.b;
            count += desktop_probe::is_close(rgb, colour, tolerance) ? 1 : 0;
        }
    return count;
}

// The look the panel sends on its defaults.
constexpr char const* DEFAULT_LOOK =
    R"({"color":"#FF6B35","thickness":4,"subtitle_enabled":true,"show_ai_bbox":false})";

// The overlay as the program drives it: the backend's overlay over this shell's window, on the real
// monitors, its page told what to draw by the backend from this (the main) thread.
class OverlayOnDesktop : public ShellOnDesktop {
protected:
    void SetUp() override
    {
        ShellOnDesktop::SetUp();
        if (HasFatalFailure())
            return;
        if (!gdk_screen_is_composited(gdk_screen_get_default()))
            GTEST_SKIP() << "the transparent overlay needs a compositing manager";
        m_host.emplace(*m_shell);
        m_overlay.emplace(
            Overlay::Ports { m_displays, m_fakes.overlay_control, *m_host, SystemClock::instance() });
        // The program's start-up does the same: a page that starts again gets the drawing again. Its
        // look comes from the panel, which answers at once in the program; this shell's panel page
        // waits for a backend that never comes, so the look is sent here in its place.
        m_readiness->on_page_alive([this] {
            m_page_alive_at = std::chrono::steady_clock::now().time_since_epoch().count();
            if (m_panel_answers_at_once)
                m_shell->emit_to("overlay", "overlay:theme", DEFAULT_LOOK);
            m_overlay->page_ready();
        });
        auto const monitors = list_monitor_rects(m_displays);
        auto const primary =
            std::ranges::find_if(monitors, [](Rect const& m) { return m.x == 0 && m.y == 0; });
        ASSERT_NE(primary, monitors.end()) << "needs a monitor at the origin (scripts/with-desktop)";
        m_monitor = *primary;
        ASSERT_TRUE(m_overlay->configure());
        m_readiness->mark_configured(*m_shell);
        js("overlay", invoke_body("overlay_script_alive", nlohmann::json::object()));
        ASSERT_TRUE(
            spin_until([&] { return m_x.viewable_window_named("Korivane Screen Guide").has_value(); }));
    }

    // The overlay and its host use the shell: they end before it.
    void TearDown() override
    {
        m_overlay.reset();
        m_host.reset();
        ShellOnDesktop::TearDown();
    }

    void show(OverlayKind kind, std::optional<Rect> box, std::optional<std::string> text = std::nullopt)
    {
        auto update = m_overlay->make_update(kind, box, std::move(text), std::nullopt, {});
        ASSERT_TRUE(update) << update.error().render();
        ASSERT_TRUE(m_overlay->emit_update(std::move(*update)));
    }

    // A dot of the pointer's colour on the corner of its frame around a 100 × 40 target.
    bool pointer_at(Rect const& box, unsigned long colour)
    {
        return desktop_probe::is_close(m_x.pixel(box.x - 18, box.y - 18), colour, 60);
    }

    desktop_probe::Connection m_x;
    LinuxDisplays m_displays;
    FakeDesktop m_fakes;
    std::optional<ShellOverlayHost> m_host;
    std::optional<Overlay> m_overlay;
    Rect m_monitor;
    // When the overlay page last said it runs, on the steady clock; 0 for not since it was reset.
    std::atomic<std::chrono::steady_clock::rep> m_page_alive_at { 0 };
    // Whether a page that starts is sent the panel's look at once; off for a panel that is slow.
    std::atomic<bool> m_panel_answers_at_once { true };
};

constexpr unsigned long DEFAULT_POINTER = 0xFF6B35;

// The next step's target is lower on the screen: the view moves down, and near the bottom of the
// desktop the web view draws the last frame again cut to the space left. The caption at the bottom of
// the monitor stays as it was in every picture taken meanwhile: never cut, never gone.
TEST_F(OverlayOnDesktop, TheCaptionStaysWholeWhenTheNextStepIsLower)
{
    int const top = m_monitor.y + static_cast<int>(m_monitor.height) - 150;
    Rect const band { m_monitor.x, top, m_monitor.width, 150 };
    for (int const lower : { 40, 100 }) {
        SCOPED_TRACE(fmt::format("{} px lower", lower));
        Rect const first { 400, 300, 100, 40 };
        Rect const next { 400, 300 + lower, 100, 40 };
        show(OverlayKind::box, first, "Open the list and pick the second entry");
        ASSERT_TRUE(spin_until([&] { return pointer_at(first, DEFAULT_POINTER); }, 15s));
        // The caption's band once it has not changed for a second.
        auto const reference = test::settled_picture(band, 1s, 20s);
        ASSERT_TRUE(reference) << "the caption's band did not settle";
        ASSERT_GT(colour_pixels(*reference, 0xFFFFFF), 50u) << "no caption in the band";
        ContinuousGrabs grabs(band, [&](RgbaFrame const& frame) {
            return frame.pixels == reference->pixels ? std::string() : std::string("the caption changed");
        });
        show(OverlayKind::box, next, "Open the list and pick the second entry");
        EXPECT_TRUE(spin_until(
            [&] { return pointer_at(next, DEFAULT_POINTER) && !pointer_at(first, DEFAULT_POINTER); }, 15s));
        // Until the view has given up what it kept beyond the new place.
        auto const view = m_overlay->window_area();
        ASSERT_TRUE(view);
        EXPECT_TRUE(spin_until(
            [&] {
                GtkAllocation a {};
                gtk_widget_get_allocation(GTK_WIDGET(m_shell->web_view("overlay")), &a);
                return a.height * m_host->scale_factor() <= static_cast<int>(view->height) &&
                       grabs.grabs() > 50;
            },
            15s));
        grabs.stop();
        EXPECT_EQ(grabs.faults(), 0) << "of " << grabs.grabs() << " pictures of the caption's band, "
                                     << grabs.first_fault();
        show(OverlayKind::none, std::nullopt);
        ASSERT_TRUE(spin_until([&] { return !pointer_at(next, DEFAULT_POINTER); }, 15s));
    }
}

// A burst of updates faster than the page draws: the pointer is on the screen in every picture taken,
// never blinking out.
TEST_F(OverlayOnDesktop, APointerSentInABurstOfUpdatesIsNeverMissing)
{
    Rect const start { 400, 300, 100, 40 };
    show(OverlayKind::box, start);
    ASSERT_TRUE(spin_until([&] { return pointer_at(start, DEFAULT_POINTER); }, 15s));
    // Every place of the burst lies within this area; the pointer's corner dots and brackets are
    // always in it.
    Rect const area { 300, 200, 600, 260 };
    ContinuousGrabs grabs(area, [](RgbaFrame const& frame) {
        auto const pointer = colour_pixels(frame, DEFAULT_POINTER);
        return pointer > 20 ? std::string() : fmt::format("{} pixels of the pointer", pointer);
    });
    std::atomic<bool> sent { false };
    std::thread burst([&] {
        for (int i = 0; i < 100; ++i) {
            show(OverlayKind::box, Rect { 400 + 3 * (i % 50), 300 + (i / 50) * 20, 100, 40 });
            std::this_thread::sleep_for(2ms);
        }
        sent = true;
    });
    EXPECT_TRUE(spin_until([&] { return sent.load(); }, 30s));
    burst.join();
    Rect const last { 400 + 3 * 49, 320, 100, 40 };
    EXPECT_TRUE(spin_until([&] { return pointer_at(last, DEFAULT_POINTER); }, 15s));
    desktop_probe::spin_for(300ms);
    grabs.stop();
    EXPECT_EQ(grabs.faults(), 0) << "of " << grabs.grabs() << " pictures, " << grabs.first_fault();
    EXPECT_GT(grabs.grabs(), 20);
}

// A target window dragged in steps, as the window tracker follows it: at each step the backend sends
// the pointer (and its caption) again at the control's new place. In most pictures taken while it
// moves, the pointer stands where the control is or was a moment before, never long where the drag
// began, and never nowhere; each time the window stops, the pointer is at the control within a few
// frames, and nowhere else. Down with the caption is where the view met the desktop's bottom edge;
// up, sideways and the pointer alone are its neighbours.
TEST_F(OverlayOnDesktop, APointerFollowsAWindowDraggedInSteps)
{
    using Clock = std::chrono::steady_clock;
    struct Drag {
        char const* what;
        Rect start;
        int dx;
        int dy;
        std::chrono::milliseconds every;
        bool caption;
    };
    // Each drag goes 400 px, in steps of 20 px one a display frame or of 10 px every other frame,
    // three times; between drags the window jumps back to where they start.
    constexpr int DRAGS = 3;
    constexpr int DISTANCE = 400;
    // How far behind the control the pointer may be: a few frames of the page's and the shell's on a
    // loaded machine, or a few steps of the drag.
    constexpr auto BEHIND = 250ms;
    constexpr std::size_t STEPS_BEHIND = 5;
    for (auto const& drag :
         { Drag { "down with its caption", { 400, 300, 100, 40 }, 0, 20, 16ms, true },
           Drag { "down gently with its caption", { 400, 300, 100, 40 }, 0, 10, 33ms, true },
           Drag { "up with its caption", { 400, 760, 100, 40 }, 0, -20, 16ms, true },
           Drag { "right with its caption", { 400, 300, 100, 40 }, 20, 0, 16ms, true },
           Drag { "left with its caption", { 1300, 300, 100, 40 }, -20, 0, 16ms, true },
           Drag { "down, the pointer alone", { 400, 300, 100, 40 }, 0, 20, 16ms, false } }) {
        SCOPED_TRACE(drag.what);
        std::optional<std::string> const text =
            drag.caption ? std::optional<std::string>("Drag the window and click the button") : std::nullopt;
        int const steps = DISTANCE / std::max(std::abs(drag.dx), std::abs(drag.dy));
        std::vector<Rect> places;
        for (int i = 0; i <= steps; ++i)
            places.push_back({ drag.start.x + i * drag.dx, drag.start.y + i * drag.dy, 100, 40 });
        Rect const grabbed = rect_from_edges({ std::min(places.front().x, places.back().x) - 60,
                                               std::min(places.front().y, places.back().y) - 60,
                                               std::max(places.front().x, places.back().x) + 160,
                                               std::max(places.front().y, places.back().y) + 100 });
        test::PointerFollow follow(places, DEFAULT_POINTER, STEPS_BEHIND, BEHIND);
        // The pointer stands at the control within a second of its last move, and nowhere else.
        auto const expect_at_rest = [&](std::size_t place, Clock::time_point since) {
            EXPECT_TRUE(spin_until(
                [&] {
                    auto const frame = LinuxScreenGrabber().grab(grabbed);
                    return frame && follow.place_in(*frame, grabbed) == place;
                },
                15s))
                << "the pointer never came to rest at the control, " << fmt::format("{}", places[place]);
            auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
            EXPECT_LT(took, 1s) << "the pointer came to the control " << took.count()
                                << " ms after its last move";
        };
        show(OverlayKind::box, drag.start, text);
        ASSERT_TRUE(spin_until([&] { return pointer_at(drag.start, DEFAULT_POINTER); }, 15s));

        ContinuousGrabs grabs(
            grabbed, [&](RgbaFrame const& frame) { return follow.judge(frame, grabbed); }, 5ms);
        for (int round = 0; round < DRAGS; ++round) {
            SCOPED_TRACE(fmt::format("drag {}", round + 1));
            std::atomic<bool> sent { false };
            follow.set_moving(true);
            std::thread mover([&] {
                for (int i = 1; i <= steps; ++i) {
                    std::this_thread::sleep_for(drag.every);
                    follow.move_to(static_cast<std::size_t>(i));
                    show(OverlayKind::box, places[static_cast<std::size_t>(i)], text);
                }
                sent = true;
            });
            EXPECT_TRUE(spin_until([&] { return sent.load(); }, 30s));
            mover.join();
            follow.set_moving(false);
            expect_at_rest(places.size() - 1, Clock::now());
            follow.move_to(0);
            show(OverlayKind::box, drag.start, text);
            expect_at_rest(0, Clock::now());
        }
        grabs.stop();
        std::cerr << drag.what << ": " << follow.taken() << " pictures while moving, " << follow.wrong()
                  << " wrong; " << follow.lags() << "\n";
        // Most pictures taken while the window moves show the pointer at the control or close behind.
        EXPECT_GT(follow.taken(), 20);
        EXPECT_LE(follow.wrong() * 4, follow.taken())
            << follow.wrong() << " of " << follow.taken()
            << " pictures taken while the window moved are wrong, " << follow.first_fault();
        show(OverlayKind::none, std::nullopt);
        ASSERT_TRUE(spin_until([&] { return !pointer_at(drag.start, DEFAULT_POINTER); }, 15s));
    }
}

// The overlay's web process dies while a pointer is shown: the page is loaded again in a new process,
// says it runs, and is sent the drawing again; the pointer is back, moving, within two seconds.
TEST_F(OverlayOnDesktop, ThePointerComesBackAfterTheWebProcessIsKilled)
{
    Rect const box { 400, 300, 100, 40 };
    show(OverlayKind::box, box, "Click the button");
    ASSERT_TRUE(spin_until([&] { return pointer_at(box, DEFAULT_POINTER); }, 15s));
    auto const killed = own_web_processes();
    ASSERT_FALSE(killed.empty());
    Rect const around { box.x - 60, box.y - 60, box.width + 120, box.height + 120 };
    LinuxScreenGrabber grabber;
    m_page_alive_at = 0;
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    auto const killed_at = std::chrono::steady_clock::now();
    // The animation runs again once the page does: two pictures in a row differ, the pointer's
    // corner on both. (Until then the shell shows the last frames it was handed, which stand still
    // but for the phase of the pulse.)
    std::optional<RgbaFrame> before;
    bool const back = spin_until(
        [&] {
            auto taken = grabber.grab(around);
            if (!taken || colour_pixels(*taken, DEFAULT_POINTER) < 20 || !pointer_at(box, DEFAULT_POINTER)) {
                before.reset();
                return false;
            }
            bool const moving = before && before->pixels != taken->pixels && m_page_alive_at.load() != 0 &&
                                std::chrono::steady_clock::now() - killed_at > 200ms;
            before = std::move(*taken);
            return moving;
        },
        30s);
    ASSERT_TRUE(back) << "the pointer did not come back";
    // A new web process takes its time on a loaded machine; from the page's sign of life on, the
    // pointer is back within two seconds.
    ASSERT_NE(m_page_alive_at.load(), 0) << "the page never said it runs again";
    auto const alive_at =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_page_alive_at.load()));
    auto const took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - alive_at);
    EXPECT_LT(took, 2000ms) << "the pointer came back " << took.count() << " ms after the page ran again";
}

// The overlay's web process dies while a pointer with its instruction is shown in the user's look (a
// colour of their own, captions off), and the panel is slow to send that look again. The page that
// starts again waits for it, then draws in the saved look that its sign of life was answered with:
// no picture taken from the kill on shows the default colour or a caption.
TEST_F(OverlayOnDesktop, ARestartedPageWhosePanelIsSlowDrawsInTheSavedLookNeverInTheDefaultOne)
{
    constexpr char const* SAVED_LOOK =
        R"({"color":"#00FF00","thickness":4,"subtitle_enabled":false,"show_ai_bbox":false})";
    m_readiness->answer_page_alive_with([] { return JsonReply::raw(SAVED_LOOK); });
    // A first step drawn in the look the page was sent when it started; the next one in the user's.
    // (The shell keeps its copy of an update's first frame, which a page that dies leaves on the
    // screen until the new page draws.)
    Rect const first { 900, 500, 100, 40 };
    show(OverlayKind::box, first);
    ASSERT_TRUE(spin_until([&] { return pointer_at(first, DEFAULT_POINTER); }, 15s));
    m_shell->emit_to("overlay", "overlay:theme", SAVED_LOOK);
    Rect const box { 400, 300, 100, 40 };
    show(OverlayKind::box, box, "Click the button");
    ASSERT_TRUE(
        spin_until([&] { return pointer_at(box, 0x00FF00) && !pointer_at(first, DEFAULT_POINTER); }, 15s));
    Rect const around { box.x - 60, box.y - 60, box.width + 120, box.height + 120 };
    Rect const band { m_monitor.x, m_monitor.y + static_cast<int>(m_monitor.height) - 150, m_monitor.width,
                      150 };
    ContinuousGrabs pointer_grabs(around, [](RgbaFrame const& frame) {
        auto const coloured = colour_pixels(frame, DEFAULT_POINTER, 40);
        return coloured == 0 ? std::string() : fmt::format("{} pixels of the default colour", coloured);
    });
    ContinuousGrabs band_grabs(band, [](RgbaFrame const& frame) {
        auto const white = colour_pixels(frame, 0xFFFFFF);
        return white == 0 ? std::string() : fmt::format("{} pixels of a caption", white);
    });
    m_panel_answers_at_once = false;
    m_page_alive_at = 0;
    for (pid_t pid : own_web_processes())
        ::kill(pid, SIGKILL);
    // The page draws again: the pointer moves, in the saved colour.
    LinuxScreenGrabber grabber;
    std::optional<RgbaFrame> before;
    EXPECT_TRUE(spin_until(
        [&] {
            auto taken = grabber.grab(around);
            if (!taken || m_page_alive_at.load() == 0 || colour_pixels(*taken, 0x00FF00) < 20) {
                before.reset();
                return false;
            }
            bool const moving = before && before->pixels != taken->pixels;
            before = std::move(*taken);
            return moving;
        },
        60s))
        << "the pointer did not come back";
    pointer_grabs.stop();
    band_grabs.stop();
    EXPECT_EQ(pointer_grabs.faults(), 0)
        << "of " << pointer_grabs.grabs() << " pictures around the target, " << pointer_grabs.first_fault();
    EXPECT_EQ(band_grabs.faults(), 0)
        << "of " << band_grabs.grabs() << " pictures of the caption's band, " << band_grabs.first_fault();
    EXPECT_GT(pointer_grabs.grabs(), 20);
}

// A caption shown alone is drawn once and stands still: turning captions off takes it away at once,
// and turning them on brings it back.
TEST_F(OverlayOnDesktop, CaptionsTurnedOffTakeACaptionAloneAway)
{
    Rect const band { m_monitor.x, m_monitor.y + static_cast<int>(m_monitor.height) - 150, m_monitor.width,
                      150 };
    LinuxScreenGrabber grabber;
    auto const caption_pixels = [&] {
        auto const taken = grabber.grab(band);
        return taken ? colour_pixels(*taken, 0xFFFFFF) : std::size_t { 0 };
    };
    show(OverlayKind::none, std::nullopt, "Open the list and pick the second entry");
    ASSERT_TRUE(spin_until([&] { return caption_pixels() > 50; }, 15s)) << "no caption";
    m_shell->emit_to("overlay", "overlay:theme",
                     R"({"color":"#FF6B35","thickness":4,"subtitle_enabled":false})");
    EXPECT_TRUE(spin_until([&] { return caption_pixels() == 0; }, 10s)) << "the caption stays";
    m_shell->emit_to("overlay", "overlay:theme",
                     R"({"color":"#FF6B35","thickness":4,"subtitle_enabled":true})");
    EXPECT_TRUE(spin_until([&] { return caption_pixels() > 50; }, 10s)) << "the caption did not come back";
}

// The steps of a show loop, each a pointer somewhere else: every one is on the screen within a
// second, and the one before is gone. Also run with WebKit's other renderers (tests/CMakeLists.txt).
TEST_F(OverlayOnDesktop, EveryPointerOfAShowLoopIsOnTheScreenWithinASecond)
{
    std::vector<Rect> const places { { 400, 300, 100, 40 },  { 900, 500, 100, 40 }, { 300, 700, 100, 40 },
                                     { 1300, 250, 100, 40 }, { 700, 800, 100, 40 }, { 1500, 600, 100, 40 } };
    std::optional<Rect> previous;
    for (int round = 0; round < 2; ++round) {
        for (auto const& box : places) {
            SCOPED_TRACE(fmt::format("round {}, {}", round, box));
            show(OverlayKind::box, box, "Click here next");
            auto const sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(spin_until([&] { return pointer_at(box, DEFAULT_POINTER); }, 10s)) << "never shown";
            auto const took = std::chrono::steady_clock::now() - sent;
            // The first step waits for the page's font and its first layout.
            if (previous) {
                EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                    << " ms";
            }
            if (previous) {
                EXPECT_TRUE(spin_until([&] { return !pointer_at(*previous, DEFAULT_POINTER); }, 5s))
                    << "the pointer before stays at " << fmt::format("{}", *previous);
            }
            previous = box;
        }
    }
}

TEST_F(ShellOnDesktop, GlobalShortcutsReportPressAndReleaseAndRefuseCombinationsHeldElsewhere)
{
    auto registered = nlohmann::json::parse(
        js("panel", "window.shortcutStates = [];\n"
                    "const handler = window.__KORIVANE_IPC__.transformCallback((e) => "
                    "window.shortcutStates.push(e.state + ' ' + e.shortcut));\n"
                    "return await window.__KORIVANE_IPC__.invoke('plugin:global-shortcut|register', { "
                    "shortcuts: ['Ctrl+Shift+F9'], handler });"));
    EXPECT_TRUE(registered.is_null()) << registered.dump();
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+shift+F9"), 0);
    std::string states;
    EXPECT_TRUE(spin_until(
        [&] {
            states = js("panel", "return window.shortcutStates;");
            return nlohmann::json::parse(states).size() >= 2;
        },
        10s));
    EXPECT_EQ(nlohmann::json::parse(states),
              nlohmann::json::parse(R"(["Pressed Ctrl+Shift+F9","Released Ctrl+Shift+F9"])"));

    // Another client holds Ctrl+Shift+F10.
    desktop_probe::Connection other;
    KeyCode const f10 = XKeysymToKeycode(other.get(), XStringToKeysym("F10"));
    XGrabKey(other.get(), f10, ControlMask | ShiftMask, other.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(other.get(), False);
    auto refused = nlohmann::json::parse(
        js("panel", invoke_body("plugin:global-shortcut|register",
                                { { "shortcuts", { "Ctrl+Shift+F10" } }, { "handler", 1 } })));
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_NE(refused["error"].get<std::string>().find("already registered"), std::string::npos)
        << refused.dump();
}

// A page that is not ours which asks for a command as soon as it runs, straight through the message
// handler (whose answer comes as the message of an error) and, where the page has it, through the
// bridge. It keeps what came of both in
// window.outcomes and tells whoever holds it in a frame.
constexpr char const* FOREIGN_PAGE = R"HTML(<!doctype html><title>foreign</title><script>
const message = JSON.stringify({ cmd: 'echo', args: { text: 'from abroad' } });
const handlers = window.webkit && window.webkit.messageHandlers;
const direct = handlers && handlers.korivane
  ? handlers.korivane.postMessage(message).then(() => { throw 'no answer'; },
      (failure) => { const r = JSON.parse(failure.message); if (r.ok) return r.value; throw r.error; })
  : Promise.reject('no handler');
const bridged = window.__KORIVANE_IPC__ ? window.__KORIVANE_IPC__.invoke('echo', { text: 'from abroad' })
                                        : Promise.reject('no bridge');
Promise.allSettled([direct, bridged]).then((results) => {
  window.outcomes = results.map((r) => r.status === 'fulfilled' ? 'answered ' + r.value : 'refused ' + String(r.reason));
  parent.postMessage(window.outcomes, '*');
});
</script>)HTML";

test::ScriptedResponse foreign_page()
{
    return test::ScriptedResponse::text(200, FOREIGN_PAGE, { { "Content-Type", "text/html" } });
}

// Puts a frame into the page and answers what the frame reports, or "silence" when it has said
// nothing after SILENCE_MS.
constexpr int SILENCE_MS = 2000;
std::string frame_body(std::string const& attribute, std::string const& value, std::string const& sandbox)
{
    return fmt::format(
        "const frame = document.createElement('iframe');\n"
        "{}\n"
        "frame.setAttribute({}, {});\n"
        "const said = new Promise((resolve) => window.addEventListener('message', (e) => {{\n"
        "  if (e.source === frame.contentWindow) resolve(e.data); }}));\n"
        "document.body.appendChild(frame);\n"
        "return await Promise.race([said, new Promise((r) => setTimeout(() => r('silence'), {}))]);",
        sandbox.empty() ? ""
                        : fmt::format("frame.setAttribute('sandbox', {});", nlohmann::json(sandbox).dump()),
        nlohmann::json(attribute).dump(), nlohmann::json(value).dump(), SILENCE_MS);
}

TEST_F(ShellOnDesktop, WindowsRefuseToLeaveTheirOwnPages)
{
    test::FakeHttpServer server({ foreign_page(), foreign_page(), foreign_page() });
    std::string const foreign = server.url("/elsewhere");
    std::string const data = "data:text/html,<p>foreign</p>";
    for (char const* label : { "panel", "overlay" }) {
        std::string const own = webkit_web_view_get_uri(m_shell->web_view(label));
        for (std::string const& target : { foreign, data }) {
            log::CaptureScope log;
            js(label, fmt::format("location.href = {}; return null;", nlohmann::json(target).dump()));
            EXPECT_TRUE(spin_until(
                [&] {
                    return log.contains(
                        log::Level::warn,
                        fmt::format("[shell] {}: navigation away to {} refused", label, target));
                },
                10s))
                << label << " " << target;
            spin_for(300ms);
            EXPECT_EQ(webkit_web_view_get_uri(m_shell->web_view(label)), own) << label << " " << target;
            // Still our page, bridge and all.
            EXPECT_EQ(nlohmann::json::parse(js(label, invoke_body("echo", { { "text", "still here" } }))),
                      nlohmann::json({ { "value", "still here" } }))
                << label << " " << target;
        }
    }

    // A frame is a navigation too: a foreign document never loads into one.
    struct FrameCase {
        std::string attribute;
        std::string value;
        std::string logged;
    };
    for (auto const& c : std::vector<FrameCase> { { "src", foreign, foreign },
                                                  { "src", data, data },
                                                  { "srcdoc", FOREIGN_PAGE, "about:srcdoc" } }) {
        log::CaptureScope log;
        EXPECT_EQ(js("panel", frame_body(c.attribute, c.value, "allow-scripts")), "\"silence\"") << c.logged;
        EXPECT_TRUE(log.contains(log::Level::warn,
                                 fmt::format("[shell] panel: navigation away to {} refused", c.logged)))
            << c.logged;
    }

    // Loads asked for by the program itself pass the same guard.
    log::CaptureScope log;
    webkit_web_view_load_uri(m_shell->web_view("panel"), foreign.c_str());
    EXPECT_TRUE(spin_until(
        [&] {
            return log.contains(log::Level::warn,
                                fmt::format("[shell] panel: navigation away to {} refused", foreign));
        },
        10s));
    spin_for(300ms);
    EXPECT_TRUE(is_own_page_uri(webkit_web_view_get_uri(m_shell->web_view("panel"))));
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
}

// The navigation guard keeps foreign pages out, so to meet one the test holds that guard off with
// GLib's own signal blocking; the invoke guard must refuse such a page by itself, whether it fills
// the window or sits in a frame of our page.
TEST_F(ShellOnDesktop, PagesThatAreNotOursCannotInvokeCommands)
{
    test::FakeHttpServer server({ foreign_page(), foreign_page() });
    WebKitWebView* view = m_shell->web_view("panel");
    guint const decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    ASSERT_EQ(g_signal_handlers_block_matched(
                  view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), decide_policy,
                  0, nullptr, nullptr, m_shell->window("panel")),
              1u);

    std::string const frame_refusal =
        "refused invoke refused: the message did not come from one of Korivane's own pages";
    struct FrameCase {
        std::string attribute;
        std::string value;
    };
    for (auto const& c :
         std::vector<FrameCase> { { "srcdoc", FOREIGN_PAGE }, { "src", server.url("/framed") } }) {
        log::CaptureScope log;
        auto const outcomes =
            nlohmann::json::parse(js("panel", frame_body(c.attribute, c.value, "allow-scripts")));
        // The frame has no bridge of its own and cannot reach ours; its direct message is refused.
        EXPECT_EQ(outcomes, nlohmann::json({ frame_refusal, "refused no bridge" })) << c.attribute;
        EXPECT_TRUE(log.contains(
            log::Level::warn,
            "[shell] invoke from a frame inside the panel window refused: not one of the shell's own pages"))
            << c.attribute;
    }
    // Our page itself is still heard.
    EXPECT_EQ(nlohmann::json::parse(js("panel", invoke_body("echo", { { "text", "ours" } }))),
              nlohmann::json({ { "value", "ours" } }));

    // The whole window on a foreign page: the bridge script is in it, and still nothing is run.
    log::CaptureScope log;
    std::string const whole = server.url("/whole");
    webkit_web_view_load_uri(view, whole.c_str());
    std::string outcomes;
    ASSERT_TRUE(spin_until(
        [&] {
            outcomes = js("panel", "return window.outcomes || null;");
            return outcomes != "null";
        },
        10s));
    std::string const refusal =
        fmt::format("refused invoke refused: {} is not one of Korivane's own pages", whole);
    EXPECT_EQ(nlohmann::json::parse(outcomes), nlohmann::json({ refusal, refusal }));
    EXPECT_TRUE(log.contains(
        log::Level::warn,
        fmt::format("[shell] invoke from {} in the panel window refused: not one of the shell's own pages",
                    whole)));
}

TEST_F(ShellOnDesktop, MinimisingThePanelAsksItsPageToCollapseAndLeavesItShown)
{
    log::CaptureScope logs;
    ASSERT_TRUE(m_shell->show_window("panel"));
    desktop_probe::Connection x;
    std::optional<Window> panel;
    ASSERT_TRUE(spin_until([&] { return (panel = x.viewable_window_named("Korivane")).has_value(); }));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "panel minimize hook installed — taskbar minimize now collapses"));
    js("panel",
       "window.collapses = 0;\n"
       "window.__KORIVANE_IPC__.addEventHandler('panel:collapse_requested', () => window.collapses++);\n"
       "return await window.__KORIVANE_IPC__.invoke('plugin:event|listen', "
       "{ event: 'panel:collapse_requested' });");

    // What a taskbar does: ask the window manager to iconify the window, from another client.
    XIconifyWindow(x.get(), *panel, DefaultScreen(x.get()));
    XFlush(x.get());
    ASSERT_TRUE(spin_until([&] { return js("panel", "return window.collapses;") == "1"; }, 10s));
    // Brought back at once, and it stays.
    ASSERT_TRUE(spin_until([&] { return x.attributes(*panel).map_state == IsViewable; }, 10s));
    spin_for(300ms);
    EXPECT_EQ(x.attributes(*panel).map_state, IsViewable);
    EXPECT_FALSE(
        gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(m_shell->window("panel")->gtk_window()))) &
        GDK_WINDOW_STATE_ICONIFIED);
}

// The built panel page in WebKitGTK: it starts up on its defaults when the backend has no settings
// to give, and a snapshot of it joins the page screenshots for review.
// Voice input takes its unsupported path on Linux: the web view must offer no recogniser at all.
TEST_F(ShellOnDesktop, PagesFindNoSpeechRecogniser)
{
    EXPECT_EQ(js("panel", "return ['SpeechRecognition' in window, 'webkitSpeechRecognition' in window];"),
              "[false,false]");
}

TEST_F(ShellOnDesktop, PanelPageStartsOnDefaultsAndIsSnapshotted)
{
    // No program state stands behind this shell, so the real readiness probe would keep the page
    // waiting; here the backend answers that it is there, with no settings to give.
    m_table->add_sync("backend_ready",
                      [](Invocation const&, AppHandle&) -> Result<JsonReply> { return JsonReply::of(true); });
    ASSERT_TRUE(m_shell->show_window("panel"));
    std::string lines;
    ASSERT_TRUE(spin_until(
        [&] {
            lines =
                js("panel", "return [...document.querySelectorAll('.chat-text')].map((e) => e.textContent);");
            return lines.find("Korivane ready — using Managed (Regular)") != std::string::npos;
        },
        30s))
        << lines;
    EXPECT_NE(lines.find("Couldn't load your settings — running on defaults for now."), std::string::npos)
        << lines;
    EXPECT_EQ(js("panel", "return document.querySelector('.status-text').textContent;"), "\"idle\"");

    struct Pending {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } pending;
    webkit_web_view_get_snapshot(
        m_shell->web_view("panel"), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Pending*>(data);
            out.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            out.done = true;
        },
        &pending);
    ASSERT_TRUE(spin_until([&] { return pending.done; }, 30s));
    ASSERT_NE(pending.surface, nullptr);
    std::filesystem::create_directories(KORIVANE_SCREENSHOT_DIR);
    auto const path = std::filesystem::path(KORIVANE_SCREENSHOT_DIR) / "12-webkitgtk-panel.png";
    EXPECT_EQ(cairo_surface_write_to_png(pending.surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(pending.surface), 420);
    EXPECT_EQ(cairo_image_surface_get_height(pending.surface), 600);
    cairo_surface_destroy(pending.surface);
}

} // namespace
} // namespace korivane
