// The panel page of the real program as a screen reader meets it over AT-SPI: the start-up line,
// the task box named by its label, and the main button that typing makes pressable.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/panel_driver.h"
#include "desktop/private_keyring.h"
#include "desktop/running_program.h"
#include "support/fake_hosted_backend.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using korivane::test::accessible_tree;
using korivane::test::focus_entry;
using korivane::test::node_where;
using korivane::test::press_button;
using korivane::test::PrivateKeyring;
using korivane::test::RunningProgram;
using korivane::test::secret_service_on_bus;
using korivane::test::shows_text_starting;
using korivane::test::started_panel;
using korivane::test::TASK_BOX;
using korivane::testing::numbers_after;
using korivane::testing::run_command;

// Each check reads a snapshot of the accessible tree, so a change on the page shows up only after
// accessible_tree is called again. That is why both waits fetch a new tree on each try.
TEST(PanelOnDesktop, ScreenReadersFindTheReadyLineTheTaskBoxAndTheMainButton)
{
    // Declared before the program, so it is destroyed after it: the X connection outlives the
    // process under test.
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    // A first start opens the privacy notice over the panel; the controls are read once it is gone.
    std::vector<nlohmann::json> nodes;
    ASSERT_TRUE(started_panel(x, program, &nodes)) << "no ready line\n" << program.output();
    // The last tree read stays in nodes, and the checks below search that same snapshot, the one
    // in which Quit was found.
    ASSERT_TRUE(spin_until(
        [&] {
            nodes = accessible_tree(program.pid());
            return node_where(nodes, "push button", "Quit").has_value();
        },
        20s));

    auto const task_box = node_where(nodes, "entry", TASK_BOX);
    ASSERT_TRUE(task_box) << "no entry named by the task box's label";
    // The default of false makes a node without an "enabled" field count as disabled, so missing
    // data fails the check instead of passing it.
    EXPECT_TRUE(task_box->value("enabled", false));
    auto const idle_button = node_where(nodes, "push button", "Guide me");
    ASSERT_TRUE(idle_button);
    // The box starts with the generic starter task, so there is something to send at once.
    EXPECT_TRUE(idle_button->value("enabled", false)) << "the starter task is ready to send";
    EXPECT_TRUE(node_where(nodes, "push button", "Quit"));

    // Typed text makes the main button pressable.
    ASSERT_TRUE(korivane::test::focus_entry(program.pid(), TASK_BOX));
    // xdotool sends its keys to whatever holds the keyboard focus, so the entry must be focused
    // first. The 12 characters go out 20 ms apart, roughly a quarter of a second in total.
    ASSERT_EQ(run_command({ "xdotool", "type", "--delay", "20", "Save my file" }).status, 0);
    // Kept outside the lambda so that the node from the last try is still there for the two checks
    // after the wait.
    std::optional<nlohmann::json> main_button;
    EXPECT_TRUE(spin_until(
        [&] {
            main_button = node_where(accessible_tree(program.pid()), "push button", "Guide me");
            return main_button && main_button->value("enabled", false);
        },
        20s));
    // The wait above is only an EXPECT, so the test also gets here after a timeout. This stops it
    // before an empty optional is dereferenced.
    ASSERT_TRUE(main_button);
    // A missing "actions" field reads as an empty array and fails as well: the button must offer
    // at least one action that can be invoked over AT-SPI.
    EXPECT_FALSE(main_button->value("actions", nlohmann::json::array()).empty());
}

// ---- the panel's window: icon hotkey, docking, remembered size ---------------------------------

struct Size {
    // The size of a window's own area, without the window manager's frame. Comparison is member by
    // member and exact, so one pixel of difference keeps a wait going.
    int width = 0;
    int height = 0;
    bool operator==(Size const&) const = default;
};

// Lets googletest and the failure messages print a size as, for example, 420x600 instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, Size const& size)
{
    return out << size.width << "x" << size.height;
}

// Asks for the attributes afresh on each call, so it can be polled while the window changes. The
// frame's borders are not included; frame_of adds those.
Size size_of(desktop_probe::Connection const& x, Window window)
{
    auto const attributes = x.attributes(window);
    return { attributes.width, attributes.height };
}

// Root coordinates of the upper-left corner and the outer size, decorations included.
struct Frame {
    long x = 0, y = 0, width = 0, height = 0;
};

// The window manager's frame around the window on the root, measured by xwininfo and xprop.
Frame frame_of(Window window)
{
    auto const id = std::to_string(window);
    auto const info = run_command({ "xwininfo", "-id", id }).output;
    // The window manager publishes the extents in the order left, right, top, bottom, so "= 1, 1,
    // 20, 5" becomes extents[0] to extents[3].
    auto extents = numbers_after(run_command({ "xprop", "-id", id, "_NET_FRAME_EXTENTS" }).output, "=");
    // A window without the property yields fewer numbers. Padding with zeros keeps the four
    // indexes below valid and makes the frame equal to the bare window.
    extents.resize(4, 0);
    // Takes the first number after a label in the xwininfo output. A missing label gives -1, so a
    // failed query yields a frame that cannot match a real placement.
    auto first = [&](char const* label) {
        auto const numbers = numbers_after(info, label);
        return numbers.empty() ? -1L : numbers.front();
    };
    // Moves the corner out by the left and top extents and widens the size by both sides. With
    // extents 1, 1, 20, 5, a 418x1055 window at 1501,20 becomes a 420x1080 frame at 1500,0.
    return { first("Absolute upper-left X:") - extents[0], first("Absolute upper-left Y:") - extents[2],
             first("Width:") + extents[0] + extents[1], first("Height:") + extents[2] + extents[3] };
}

// The sizes the panel must have exactly, as size_of reports them: collapsed to its icon, and
// floating on a first start before anyone has resized it.
constexpr Size ICON { 56, 56 };
constexpr Size FLOATING { 420, 600 };

TEST(PanelOnDesktop, TheIconHotkeyHeldPastItsDebounceCollapsesThePanelOnce)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    auto const panel = started_panel(x, program);
    ASSERT_TRUE(panel) << program.output();
    EXPECT_EQ(size_of(x, *panel), FLOATING);

    // Held past the debounce: the release must not expand the icon again.
    ASSERT_EQ(run_command({ "xdotool", "keydown", "ctrl+shift+grave" }).status, 0);
    // The hold outlasts the 350 ms debounce, so the release arrives when the debounce no longer
    // swallows events. With a shorter hold, the debounce alone could hide a wrong reaction to the
    // release.
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(run_command({ "xdotool", "keyup", "ctrl+shift+grave" }).status, 0);
    EXPECT_TRUE(spin_until([&] { return size_of(x, *panel) == ICON; }, 10s)) << size_of(x, *panel);
    // The wait above ends the moment the icon size is seen, so a later expansion would go
    // unnoticed. The size is read once more after a pause to show that it stayed.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(size_of(x, *panel), ICON);
}

TEST(PanelOnDesktop, TheIconHotkeyCollapsesThePanelAndPressedAgainRestoresItsFloatingSize)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    auto const panel = started_panel(x, program);
    ASSERT_TRUE(panel) << program.output();
    // Pins the starting size, so that the last check proves a return to this size and not just
    // some change.
    ASSERT_EQ(size_of(x, *panel), FLOATING);

    ASSERT_EQ(run_command({ "xdotool", "key", "ctrl+shift+grave" }).status, 0);
    ASSERT_TRUE(spin_until([&] { return size_of(x, *panel) == ICON; }, 10s)) << size_of(x, *panel);
    // The panel can be collapsed well within the hotkey's 350 ms debounce, during which a second
    // press is ignored on purpose; a person presses again later than that.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(run_command({ "xdotool", "key", "ctrl+shift+grave" }).status, 0);
    EXPECT_TRUE(spin_until([&] { return size_of(x, *panel) == FLOATING; }, 10s))
        << size_of(x, *panel) << "\n"
        << program.output();
}

TEST(PanelOnDesktop, AHotkeyAnotherClientHoldsIsReportedAtStart)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    Display* display = x.get();
    KeyCode const grave = XKeysymToKeycode(display, XK_grave);
    // X matches a key grab against the exact modifier state, and Caps Lock and Num Lock (usually
    // Mod2) count as modifiers. Grabbing Ctrl+` in the four combinations holds it whatever the
    // lock keys are doing.
    unsigned const locks[] = { 0, Mod2Mask, LockMask, Mod2Mask | LockMask };
    for (unsigned lock : locks)
        XGrabKey(display, grave, ControlMask | lock, DefaultRootWindow(display), True, GrabModeAsync,
                 GrabModeAsync);
    // Xlib buffers requests. XSync sends them and waits until the server has handled them, so the
    // grabs are in place before the program starts and tries for the same key.
    XSync(display, False);

    RunningProgram program;
    ASSERT_TRUE(program.started());
    std::vector<nlohmann::json> nodes;
    ASSERT_TRUE(started_panel(x, program, &nodes)) << program.output();
    EXPECT_TRUE(shows_text_starting(
        nodes, "⚠️ Ctrl+`: another program is already using this shortcut, possibly another "
               "Korivane that is still open"))
        << program.output();
    // Releases the same four combinations that were grabbed, so the shortcut is free again for the
    // tests that follow.
    for (unsigned lock : locks)
        XUngrabKey(display, grave, ControlMask | lock, DefaultRootWindow(display));
    XSync(display, False);
}

TEST(PanelOnDesktop, DockRightStandsFullHeightAtTheWorkAreasRightEdge)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    RunningProgram program;
    ASSERT_TRUE(program.started());
    auto const panel = started_panel(x, program);
    ASSERT_TRUE(panel) << program.output();
    ASSERT_TRUE(press_button(program, "More actions"));
    // The entry can be pressed only once the menu has opened, so the press itself is retried. The
    // first success ends the wait, and it is not pressed twice.
    ASSERT_TRUE(spin_until([&] { return press_button(program, "Dock right"); }, 10s));

    // The panel stands on the first monitor (1920 × 1080 at the origin); openbox keeps no panel or
    // dock, so the work area is the whole monitor.
    Frame frame;
    // Checks the right edge and not a fixed width: x 1500 with width 420 passes, as would 1420
    // with 500. The frame is stored outside the lambda so that a failure prints the last one
    // measured.
    auto placed = [&] {
        frame = frame_of(*panel);
        return frame.x + frame.width == 1920 && frame.y == 0 && frame.height == 1080;
    };
    EXPECT_TRUE(spin_until(placed, 10s))
        << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << "\n"
        << program.output();
}

TEST(PanelOnDesktop, AResizedFloatingPanelKeepsItsSizeAcrossARestart)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    // The process id in the name keeps test runs at the same time apart. Anything left under that
    // name is removed, so that the first start really finds no saved state.
    auto const folder =
        std::filesystem::temp_directory_path() / fmt::format("korivane-panel-size-test-{}", ::getpid());
    std::filesystem::remove_all(folder);
    // Differs from FLOATING on both axes, so a second start that fell back to the default size
    // could not pass.
    constexpr Size RESIZED { 500, 700 };
    {
        // The inner scope destroys the first program before the second one opens the same folder.
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        auto const panel = started_panel(x, program);
        ASSERT_TRUE(panel) << program.output();
        ASSERT_EQ(run_command({ "xdotool", "windowsize", std::to_string(*panel), "500", "700" }).status, 0);
        ASSERT_TRUE(spin_until([&] { return size_of(x, *panel) == RESIZED; }, 10s)) << size_of(x, *panel);
        // The X server shows the new size before the program need have dealt with it, so it gets
        // time to do so before it is told to quit.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(press_button(program, "Quit"));
        // Waits for the process to be gone, so that the two runs never use the folder at once and
        // the second reads what the first left behind.
        ASSERT_TRUE(program.wait_for_exit(20s).has_value());
    }
    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        auto const panel = started_panel(x, program);
        ASSERT_TRUE(panel) << program.output();
        EXPECT_TRUE(spin_until([&] { return size_of(x, *panel) == RESIZED; }, 10s)) << size_of(x, *panel);
    }
    std::filesystem::remove_all(folder);
}

// ---- the privacy notice and the hosted account at start ----------------------------------------

constexpr char const* NOTICE_TITLE = "Before your first task";

TEST(PanelOnDesktop, ThePrivacyNoticeOnceAcknowledgedStaysAwayAfterARestart)
{
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    auto const folder =
        std::filesystem::temp_directory_path() / fmt::format("korivane-privacy-test-{}", ::getpid());
    std::filesystem::remove_all(folder);
    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        // Waits for the window first and for the notice's text after that, so a timeout tells a
        // program that never showed its window from one that showed no notice.
        ASSERT_TRUE(spin_until([&] { return x.viewable_window_named("Korivane").has_value(); }, 30s))
            << program.output();
        ASSERT_TRUE(spin_until(
            [&] { return shows_text_starting(accessible_tree(program.pid()), NOTICE_TITLE); }, 60s))
            << "a first start shows the privacy notice";
        // The notice is modal: the panel behind it is out of a screen reader's reach until then.
        EXPECT_FALSE(node_where(accessible_tree(program.pid()), "push button", "Quit").has_value());
        ASSERT_TRUE(press_button(program, korivane::test::ACKNOWLEDGE_PRIVACY));
        EXPECT_TRUE(spin_until(
            [&] { return !shows_text_starting(accessible_tree(program.pid()), NOTICE_TITLE); }, 10s));
        ASSERT_TRUE(started_panel(x, program)) << program.output();
        // The page's storage is written behind the page's back; give it a moment before quitting.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(press_button(program, "Quit"));
        ASSERT_TRUE(program.wait_for_exit(20s).has_value());
    }
    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(started_panel(x, program)) << program.output();
        // A notice that is absent at one instant might still be about to open, so the check for
        // its absence comes after a pause.
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(shows_text_starting(accessible_tree(program.pid()), NOTICE_TITLE))
            << "the acknowledged notice came back after a restart";
    }
    std::filesystem::remove_all(folder);
}

// A fresh data folder whose settings choose the hosted provider on the fake backend.
std::filesystem::path hosted_program_folder(std::string const& name,
                                            korivane::test::FakeHostedBackend const& backend)
{
    auto const folder = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    // An ofstream does not create missing directories, so the data folder has to exist before the
    // settings file is opened.
    std::filesystem::create_directories(folder / "data");
    std::ofstream env(folder / "data" / ".env");
    // The address comes from the running fake backend, so the backend must be constructed before
    // this is called. The stream closes on return, which leaves the file complete before a program
    // is started on the folder.
    env << "API_PROVIDER=managed\nSUPABASE_URL=" << backend.base_url()
        << "\nSUPABASE_ANON_KEY=test-publishable-key\n";
    return folder;
}

// The hosted account keeps its tokens in the secret store. The program gets a private one that ends
// with the test, so that no keyring the bus activated for it stays behind for the tests after.
std::unique_ptr<PrivateKeyring> hosted_tokens_store(std::filesystem::path const& folder)
{
    auto keyring = std::make_unique<PrivateKeyring>(folder / "keyring");
    // Waits up to 10 s for the secret service to appear on the bus, so that a program started next
    // finds it. The outcome of the wait is not reported; callers check started() themselves.
    if (keyring->started())
        spin_until([] { return secret_service_on_bus(); }, 10s);
    return keyring;
}

TEST(PanelOnDesktop, StartingOnTheHostedProviderSignsUpAnonymouslyAndShowsTheBalanceChip)
{
    using korivane::test::FakeHostedBackend;
    using korivane::test::ScriptedResponse;
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    // Replies are scripted by method and path. The sign-up hands out the anonymous tokens, and the
    // relay route supplies the balance for the chip.
    FakeHostedBackend backend(
        FakeHostedBackend::ByRoute {},
        { { "POST /auth/v1/signup", { korivane::test::hosted_token_reply("anon-access", "anon-refresh") } },
          { "GET /functions/v1/relay",
            { ScriptedResponse::text(
                200,
                R"({"tier":"paid","coin_balance_microdollars":125000,"promo_coins_granted":0,"promo_offer":null})",
                { { "Content-Type", "application/json" } }) } } });
    auto const folder = hosted_program_folder("korivane-anon-balance-test", backend);
    {
        // Created before the program and so destroyed after it: the secret store is there for the
        // program's whole run. Both are gone when the scope closes, before the folder is removed.
        auto const keyring = hosted_tokens_store(folder);
        ASSERT_TRUE(keyring->started());
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(started_panel(x, program)) << program.output();
        std::vector<nlohmann::json> nodes;
        EXPECT_TRUE(spin_until(
            [&] {
                nodes = accessible_tree(program.pid());
                return node_where(nodes, "push button", "View billing").has_value();
            },
            30s))
            << "no balance chip\n"
            << program.output();
        // Read only after the wait for the chip, by which time the sign-up should have been
        // recorded.
        auto const requests = backend.requests();
        auto const signup = std::find_if(requests.begin(), requests.end(), [](auto const& request) {
            return request.method == "POST" && request.target == "/auth/v1/signup";
        });
        ASSERT_NE(signup, requests.end());
        // Parsing without exceptions turns a malformed body into a discarded value, which fails
        // the comparison. Comparing parsed JSON ignores spacing, and the exact match proves that
        // no email or password was sent.
        EXPECT_EQ(nlohmann::json::parse(signup->body, nullptr, false),
                  nlohmann::json::parse(R"({"data":{}})"));
    }
    std::filesystem::remove_all(folder);
}

// Focus comes first, and a failed focus skips the typing. A caller can therefore poll this until
// the entry appears without leaving stray text elsewhere.
bool type_into(RunningProgram const& program, std::string const& entry, std::string const& text)
{
    return focus_entry(program.pid(), entry) &&
           run_command({ "xdotool", "type", "--delay", "20", text }).status == 0;
}

TEST(PanelOnDesktop, CreatingAnAccountAsksForTheEmailedCodeAndThenShowsWhoIsSignedIn)
{
    using korivane::test::FakeHostedBackend;
    using korivane::test::ScriptedResponse;
    desktop_probe::Connection x;
    ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
    auto const json = [](std::string body) {
        return ScriptedResponse::text(200, std::move(body), { { "Content-Type", "application/json" } });
    };
    // The user route has two replies, listed in the order the account changes: anonymous first,
    // then signed in with the email. The tokens from verify also differ from the sign-up's
    // anonymous ones.
    FakeHostedBackend backend(
        FakeHostedBackend::ByRoute {},
        { { "POST /auth/v1/signup", { korivane::test::hosted_token_reply("anon-access", "anon-refresh") } },
          { "GET /functions/v1/relay", { json(R"({"tier":"paid","coin_balance_microdollars":0})") } },
          { "PUT /auth/v1/user", { json("{}") } },
          { "POST /auth/v1/verify", { korivane::test::hosted_token_reply("user-access", "user-refresh") } },
          { "GET /auth/v1/user",
            { json(R"({"email":null,"is_anonymous":true,"app_metadata":{"providers":[]}})"),
              json(
                  R"({"email":"ana@example.com","is_anonymous":false,"app_metadata":{"providers":["email"]}})") } } });
    auto const folder = hosted_program_folder("korivane-signup-test", backend);
    {
        auto const keyring = hosted_tokens_store(folder);
        ASSERT_TRUE(keyring->started());
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(started_panel(x, program)) << program.output();
        ASSERT_TRUE(spin_until([&] { return press_button(program, "View billing"); }, 30s))
            << program.output();
        // The same label is pressed twice in this test: here to reach the form, and again after
        // the email and password are filled in, to submit it.
        ASSERT_TRUE(spin_until([&] { return press_button(program, "Create account"); }, 10s));
        ASSERT_TRUE(spin_until([&] { return type_into(program, "Email", "ana@example.com"); }, 10s));
        // No polling here, since the password box belongs to the form whose email box has just
        // been filled.
        ASSERT_TRUE(type_into(program, "Password", "12345678"));
        ASSERT_TRUE(press_button(program, "Create account"));
        ASSERT_TRUE(spin_until([&] { return type_into(program, "Verification code", "123456"); }, 20s))
            << program.output();
        ASSERT_TRUE(press_button(program, "Verify & finish"));
        EXPECT_TRUE(spin_until(
            [&] { return shows_text_starting(accessible_tree(program.pid()), "Signed in as"); }, 20s))
            << program.output();
        auto const requests = backend.requests();
        auto const verify = std::find_if(requests.begin(), requests.end(), [](auto const& request) {
            return request.target == "/auth/v1/verify";
        });
        ASSERT_NE(verify, requests.end());
        auto const body = nlohmann::json::parse(verify->body, nullptr, false);
        // The code step asks only for the code, so this checks that the address typed earlier in
        // the form is sent along with it. A missing field reads as an empty string and fails.
        EXPECT_EQ(body.value("email", ""), "ana@example.com");
        EXPECT_EQ(body.value("token", ""), "123456");
    }
    std::filesystem::remove_all(folder);
}

} // namespace
