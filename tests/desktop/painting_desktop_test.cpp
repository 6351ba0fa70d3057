// What a user sees of the two pages after every kind of update: the real program beside
// gtk3-widget-factory, on a desktop whose root shows a colour that nothing else draws. A page that
// paints only part of its window lets that colour through; a caption that is not on the screen leaves
// the colour whole where it should stand. After a task, Next (by its hotkey), a correction and a
// follow-up, and with the target dragged from the right monitor to the left between Enter and Next,
// the panel's card holds none of the colour and the caption's plate and text stand where the overlay
// draws them.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The desktop behind everything: a teal that neither page nor the widget factory draws.
constexpr std::array<int, 3> ROOT { 42, 212, 200 };
constexpr std::array<int, 3> MAGENTA { 255, 0, 255 };
// The caption's plate is black at 0.52 over the desktop; its text is white.
constexpr std::array<int, 3> PLATE { ROOT[0] * 48 / 100, ROOT[1] * 48 / 100, ROOT[2] * 48 / 100 };
constexpr std::array<int, 3> WHITE { 255, 255, 255 };
// The card's rounded corners (12 px) leave the desktop showing; the squares holding them are not
// looked at.
constexpr long CORNER = 14;
constexpr char const* TASK = "Switch on the toggle and tick the check box";

// The monitors of the test desktop (scripts/with-desktop).
constexpr ScreenRect LEFT_MONITOR { 0, 0, 1920, 1080 };
constexpr ScreenRect RIGHT_MONITOR { 1920, 56, 1280, 1024 };
// Where the panel stands: on the left monitor, clear of the factory on either monitor and of the
// caption's band, so that only the desktop is behind it.
constexpr long PANEL_X = 1400, PANEL_Y = 120;

// Gives the desktop one colour, as a desktop's wallpaper setter does: a pixmap of that colour kept
// after this connection closes, named in the root's properties, where the compositor takes the
// background from. Without a pixmap the compositor paints a grey of its own.
void set_root_colour(std::array<int, 3> colour)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window const root = DefaultRootWindow(display);
    int const screen = DefaultScreen(display);
    Pixmap const pixmap =
        XCreatePixmap(display, root, 8, 8, static_cast<unsigned>(DefaultDepth(display, screen)));
    GC const gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, static_cast<unsigned long>((colour[0] << 16) | (colour[1] << 8) | colour[2]));
    XFillRectangle(display, pixmap, gc, 0, 0, 8, 8);
    XFreeGC(display, gc);
    for (char const* name : { "_XROOTPMAP_ID", "ESETROOT_PMAP_ID" }) {
        Atom const atom = XInternAtom(display, name, False);
        XChangeProperty(display, root, atom, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(&pixmap), 1);
    }
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
}

// Takes the colour away again: the properties go, and the pixmap with the resources of the client
// that made it, as wallpaper setters free an earlier wallpaper.
void clear_root_colour()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    Window const root = DefaultRootWindow(display);
    Atom const current = XInternAtom(display, "_XROOTPMAP_ID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, current, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (count == 1)
            XKillClient(display, *reinterpret_cast<Pixmap const*>(data));
        XFree(data);
    }
    for (char const* name : { "_XROOTPMAP_ID", "ESETROOT_PMAP_ID" })
        XDeleteProperty(display, root, XInternAtom(display, name, False));
    XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
    XClearWindow(display, root);
    XCloseDisplay(display);
}

// A window's rectangle on the screen.
ScreenRect on_screen(Display* display, Window window)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

// The desktop's colour inside the panel's card: the window's rectangle without its corner squares.
std::size_t holes_in_card(RootCapture const& screen, ScreenRect const& panel)
{
    std::size_t holes =
        screen.colour_pixels(ROOT, { panel.x + CORNER, panel.y, panel.width - 2 * CORNER, panel.height }, 0);
    for (long side : { panel.x, panel.x + panel.width - CORNER })
        holes += screen.colour_pixels(ROOT, { side, panel.y + CORNER, CORNER, panel.height - 2 * CORNER }, 0);
    return holes;
}

// Where the caption stands on a monitor without panels: centred, its bottom 12 px above the
// monitor's, at most three lines (90 px) high and 1,044 px wide.
ScreenRect caption_band(ScreenRect const& monitor)
{
    long const centre = monitor.x + monitor.width / 2;
    long const bottom = monitor.y + monitor.height - 12;
    return { centre - 530, bottom - 96, 1060, 100 };
}

struct CaptionSeen {
    std::size_t plate = 0;
    std::size_t text = 0;
    bool shown() const { return plate > 3000 && text > 100; }
};

CaptionSeen caption_in(RootCapture const& screen, ScreenRect const& monitor)
{
    auto const band = caption_band(monitor);
    return { screen.colour_pixels(PLATE, band, 0), screen.colour_pixels(WHITE, band, 0) };
}

class PaintingDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        set_root_colour(ROOT);
        factory.emplace(true, 1280, 900);
        folder = std::filesystem::temp_directory_path() / fmt::format("korivane-painting-{}", ::getpid());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data");
    }

    void TearDown() override
    {
        if (HasFailure())
            keep_evidence();
        program.reset();
        factory.reset();
        clear_root_colour();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Puts the factory's top-left corner at a point and reads where its controls now are.
    void move_factory(long left, long top)
    {
        auto const id = std::to_string(factory->window());
        run_command({ "xdotool", "windowmove", "--sync", id, std::to_string(left), std::to_string(top) });
        ASSERT_TRUE(spin_until(
            [&] {
                auto const nodes = accessible_tree(factory->pid(), true);
                toggles = control_rects(nodes, "toggle button", "togglebutton");
                checks = control_rects(nodes, "check box", "checkbutton");
                links = control_rects(nodes, "push button", "link button");
                return !toggles.empty() && !checks.empty() && !links.empty() && toggles.front().x >= left &&
                       toggles.front().x < left + 1280;
            },
            20s))
            << "the factory's controls were not found after the move to " << left << "," << top;
    }

    std::size_t feed_lines() const
    {
        auto const feed = folder / "feed.jsonl";
        return std::filesystem::exists(feed) ? json_lines(read_file(feed)).size() : 0;
    }

    // Waits for the step of the feed's `count`-th line to be pointed at around the control, then
    // checks the screen: the panel's card whole, the caption on the monitor the target is on, and
    // both still so a moment later (a page that loses what it painted loses it within that time).
    void expect_painted(std::string const& what, std::size_t count, ScreenRect const& control,
                        ScreenRect const& monitor)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(spin_until([&] { return feed_lines() >= count; }, 60s)) << program->output();
        RootCapture screen;
        ASSERT_TRUE(spin_until(
            [&] { return (screen = capture_root()).colour_pixels(MAGENTA, control, 40) > 40; }, 20s))
            << "no pointer around " << control;
        CaptionSeen caption;
        EXPECT_TRUE(spin_until([&] { return (caption = caption_in(capture_root(), monitor)).shown(); }, 10s))
            << "no caption at the bottom of the monitor at " << monitor << ": plate " << caption.plate
            << " px, text " << caption.text << " px";
        desktop_probe::spin_for(1500ms);
        screen = capture_root(evidence_png(what));
        auto const panel_rect = on_screen(x.get(), *panel);
        EXPECT_EQ(holes_in_card(screen, panel_rect), 0u)
            << "the desktop shows through the panel at " << panel_rect;
        caption = caption_in(screen, monitor);
        EXPECT_TRUE(caption.shown()) << "the caption went away: plate " << caption.plate << " px, text "
                                     << caption.text << " px";
        EXPECT_GT(screen.colour_pixels(MAGENTA, control, 40), 40u) << "the pointer went away";
    }

    std::filesystem::path evidence_png(std::string const& what) const
    {
        auto const kept = std::filesystem::current_path() / "painting_evidence";
        std::filesystem::create_directories(kept);
        return kept / (what + ".png");
    }

    void keep_evidence()
    {
        if (program)
            write_file(std::filesystem::current_path() / "painting_evidence" / "program_output.txt",
                       program->output());
        std::cerr << "evidence kept in " << std::filesystem::current_path() / "painting_evidence"
                  << "\n";
    }

    desktop_probe::Connection x;
    std::optional<WidgetFactory> factory;
    std::vector<ScreenRect> toggles, checks, links;
    std::filesystem::path folder;
    std::optional<FakeProvider> provider;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
};

TEST_F(PaintingDesktop, EveryUpdateLeavesThePanelAndTheCaptionWholeOnTheScreen)
{
    auto const task_answer = guided_task_answer("task_answer.json");
    auto const correction_answer = guided_task_answer("correction_answer.json");
    provider.emplace("/api/chat",
                     std::vector { ollama_recorded_reply(task_answer, { 40, 0ms, std::nullopt }),
                                   ollama_recorded_reply(correction_answer, { 40, 0ms, std::nullopt }),
                                   ollama_recorded_reply(task_answer, { 40, 0ms, std::nullopt }) });
    write_file(folder / "data" / ".env",
               "API_PROVIDER=ollama\nOLLAMA_BASE_URL=" + provider->base_url() +
                   "\nOLLAMA_MODEL=llava\nOVERLAY_COLOR=#FF00FF\nTTS_ENABLED=false\n");
    move_factory(RIGHT_MONITOR.x, RIGHT_MONITOR.y);

    program.emplace(folder,
                    std::vector<std::string> { "KORIVANE_STEP_FEED=" + (folder / "feed.jsonl").string(),
                                               "API_PROVIDER", "OLLAMA_BASE_URL", "OLLAMA_MODEL" });
    ASSERT_TRUE(program->started());
    panel = started_panel(x, *program);
    ASSERT_TRUE(panel) << "the panel never read ready\n" << program->output();
    run_command({ "xdotool", "windowmove", "--sync", std::to_string(*panel), std::to_string(PANEL_X),
                  std::to_string(PANEL_Y) });
    ASSERT_TRUE(activate(factory->window()));

    // The task, with the target on the right monitor.
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    expect_painted("task", 1, toggles.front(), RIGHT_MONITOR);

    // The target dragged to the left monitor, then Next by its hotkey.
    ASSERT_TRUE(
        spin_until([&] { return shows_text_starting(accessible_tree(program->pid()), "Step 1 of 2"); }, 30s));
    move_factory(0, 0);
    ASSERT_EQ(run_command({ "xdotool", "key", "ctrl+grave" }).status, 0);
    expect_painted("next", 2, checks.front(), LEFT_MONITOR);

    // "✗ This is wrong" → "Wrong instruction": the model's new step.
    ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
    expect_painted("correction", 3, links.front(), LEFT_MONITOR);

    // A follow-up typed into the task box.
    ASSERT_TRUE(type_task(*panel, program->pid(), "And then the toggle again"));
    expect_painted("follow-up", 4, toggles.front(), LEFT_MONITOR);
}

} // namespace
