// What a user sees of the two pages: the real program beside gtk3-widget-factory, on a desktop whose
// root shows a colour that nothing else draws. A page that paints only part of its window lets that
// colour through; a caption that is not where the overlay page puts it leaves the colour whole there.
// After a task, Next (by its hotkey), a correction and a follow-up, and with the target dragged from
// the right monitor to the left between Enter and Next, the panel's card holds none of the colour and
// the caption's whole plate stands where the page's rules put it. While the target is dragged in small
// steps, every picture of the screen shows the caption exactly where it stood; a change of the work
// area moves a caption shown alone to its new place, whole.

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/continuous_grabs.h"
#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"
#include "desktop/web_processes.h"
#include "gfx/png.h"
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

// The desktop behind everything: a teal that neither page nor the widget factory draws.
constexpr std::array<int, 3> ROOT { 42, 212, 200 };
constexpr std::array<int, 3> MAGENTA { 255, 0, 255 };
// The caption's plate is black at 0.52 over the desktop; its text is white.
constexpr std::array<int, 3> PLATE { ROOT[0] * 48 / 100, ROOT[1] * 48 / 100, ROOT[2] * 48 / 100 };
constexpr std::array<int, 3> WHITE { 255, 255, 255 };
// The card's rounded corners (12 px) leave the desktop showing; the squares holding them are not
// looked at.
constexpr long CORNER = 14;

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

// A window's rectangle on the screen while it is shown; none for a window that is gone or unmapped
// (whose attributes would read as an empty rectangle that holds nothing to look at).
std::optional<ScreenRect> viewable_rect(Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return ScreenRect { x, y, attributes.width, attributes.height };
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

// A picture of part of the screen, read through shared memory (a fraction of a millisecond).
struct Grab {
    ScreenRect area;
    korivane::RgbaFrame frame;

    std::array<int, 3> at(long x, long y) const
    {
        auto const pixel =
            frame.at(static_cast<std::uint32_t>(x - area.x), static_cast<std::uint32_t>(y - area.y));
        return { pixel.r, pixel.g, pixel.b };
    }
    bool holds(long x, long y) const
    {
        return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
    }
};

std::optional<Grab> grab(korivane::ScreenGrabber& grabber, ScreenRect const& area)
{
    auto frame =
        grabber.grab({ static_cast<std::int32_t>(area.x), static_cast<std::int32_t>(area.y),
                       static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height) });
    if (!frame)
        return std::nullopt;
    return Grab { area, std::move(*frame) };
}

void keep_png(korivane::RgbaFrame const& frame, std::filesystem::path const& path)
{
    if (auto png = korivane::encode_png_rgb(frame))
        write_file(path, std::string(png->begin(), png->end()));
}

bool near(std::array<int, 3> const& pixel, std::array<int, 3> const& colour, int tolerance)
{
    for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - colour[c]) > tolerance)
            return false;
    return true;
}

// A pixel between two colours: each channel the same share of the way from one to the other, as
// anti-aliasing blends them.
bool between(std::array<int, 3> const& pixel, std::array<int, 3> const& from, std::array<int, 3> const& to)
{
    if (near(pixel, from, 6) || near(pixel, to, 6))
        return true;
    double share = -1;
    for (std::size_t c = 0; c < 3; ++c) {
        if (from[c] == to[c])
            continue;
        double const s = static_cast<double>(pixel[c] - from[c]) / (to[c] - from[c]);
        if (s < -0.03 || s > 1.03 || (share >= 0 && std::abs(s - share) > 0.06))
            return false;
        share = share < 0 ? s : share;
    }
    return true;
}

// A pixel of the caption's plate: the plate itself, or its white text blended into it.
bool on_plate(std::array<int, 3> const& pixel)
{
    return between(pixel, PLATE, WHITE);
}

// Where the overlay page puts a caption on a monitor, by its rules: centred on the monitor, its
// bottom 12 px above the work area's bottom, 22 px a line for one to three lines and 12 px above and
// below, at most 0.78 of the monitor and 1,000 px of text plus 22 px each side wide, corners rounded by
// 10 px. The plate is found in the grab and checked against those rules whole: every pixel of it is
// plate or text, and the desktop shows right around it. Empty when it stands so; else what is wrong.
std::string caption_problem(Grab const& screen, ScreenRect const& monitor, ScreenRect const& work_area)
{
    constexpr long RADIUS = 10;
    long const bottom = work_area.y + work_area.height - 12;
    long const centre = monitor.x + monitor.width / 2;
    // A row of the bottom padding above the rounded corners holds the plate alone, edge to edge.
    long const row = bottom - RADIUS - 1;
    if (!screen.holds(monitor.x, row) || !screen.holds(monitor.x + monitor.width - 1, row))
        return "the grab does not hold the caption's place";
    long left = -1, right = -1;
    for (long x = monitor.x; x < monitor.x + monitor.width; ++x)
        if (near(screen.at(x, row), PLATE, 6)) {
            left = left < 0 ? x : left;
            right = x + 1;
        }
    if (left < 0)
        return fmt::format("no caption plate in the row {} px above the work area's bottom", 12 + RADIUS + 1);
    // A column of the left padding beside the rounded corners holds the plate alone, top to bottom.
    long const column = left + RADIUS + 1;
    long top = row;
    while (screen.holds(column, top - 1) && near(screen.at(column, top - 1), PLATE, 6))
        --top;
    long bottom_seen = row;
    while (screen.holds(column, bottom_seen) && near(screen.at(column, bottom_seen), PLATE, 6))
        ++bottom_seen;
    long const height = bottom_seen - top;
    long const widest = std::min(monitor.width * 78 / 100, 1000L) + 44 + 1;
    std::string problems;
    auto const problem = [&](std::string text) { problems += (problems.empty() ? "" : "; ") + text; };
    if (bottom_seen != bottom)
        problem(fmt::format("its bottom is at {}, not 12 px above the work area's bottom at {}", bottom_seen,
                            bottom));
    if (height != 46 && height != 68 && height != 90)
        problem(fmt::format("it is {} px high, not one, two or three lines (46, 68 or 90)", height));
    if (std::abs((left + right) - 2 * centre) > 2)
        problem(fmt::format("it spans {}..{}, not centred on {}", left, right, centre));
    if (right - left > widest)
        problem(fmt::format("it is {} px wide, more than {}", right - left, widest));
    if (!problems.empty())
        return fmt::format("caption plate at {}..{} × {}..{}: {}", left, right, top, bottom_seen, problems);

    auto const in_corner = [&](long x, long y) {
        return (x < left + RADIUS || x >= right - RADIUS) && (y < top + RADIUS || y >= bottom_seen - RADIUS);
    };
    std::size_t off_plate = 0;
    for (long y = top; y < bottom_seen; ++y)
        for (long x = left; x < right; ++x)
            if (!in_corner(x, y) && !on_plate(screen.at(x, y)))
                ++off_plate;
    // Rows above and below: the desktop. The plate's sides lie between pixels (its width follows the
    // text's): the column just beside it may blend plate into desktop, the next one is desktop.
    std::size_t not_desktop = 0;
    auto const desktop_at = [&](long x, long y) {
        return !screen.holds(x, y) || near(screen.at(x, y), ROOT, 6);
    };
    for (long x = left + RADIUS; x < right - RADIUS; ++x)
        for (long y : { top - 1, bottom_seen })
            not_desktop += desktop_at(x, y) ? 0 : 1;
    for (long y = top + RADIUS; y < bottom_seen - RADIUS; ++y) {
        for (long x : { left - 1, right })
            not_desktop += !screen.holds(x, y) || between(screen.at(x, y), ROOT, PLATE) ? 0 : 1;
        for (long x : { left - 2, right + 1 })
            not_desktop += desktop_at(x, y) ? 0 : 1;
    }
    if (off_plate > 0 || not_desktop > 0)
        return fmt::format(
            "caption plate at {}..{} × {}..{}: {} of its pixels are neither plate nor text, {} "
            "around it are not the desktop",
            left, right, top, bottom_seen, off_plate, not_desktop);
    return {};
}

// The workspaces' work areas as the window manager publishes them (one x, y, width, height each).
std::vector<long> work_areas(Display* display)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False),
                           0, 1024, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return values;
}

// Rewrites the work areas, as a dock or panel that changes its struts makes the window manager do.
void set_work_areas(Display* display, std::vector<long> const& values)
{
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(display, False);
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
        original_work_areas = work_areas(x.get());
    }

    void TearDown() override
    {
        if (HasFailure())
            keep_evidence();
        if (provider)
            provider->release();
        program.reset();
        factory.reset();
        if (!original_work_areas.empty())
            set_work_areas(x.get(), original_work_areas);
        clear_root_colour();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The program on the kept answers, the panel moved clear of the factory and of the captions'
    // places, the factory the active window.
    void start_program(std::vector<korivane::test::ScriptedResponse> answers,
                       std::string const& more_settings = {})
    {
        provider.emplace("/api/chat", std::move(answers));
        write_file(folder / "data" / ".env",
                   "API_PROVIDER=ollama\nOLLAMA_BASE_URL=" + provider->base_url() +
                       "\nOLLAMA_MODEL=llava\nOVERLAY_COLOR=#FF00FF\nTTS_ENABLED=false\n" + more_settings);
        program.emplace(folder,
                        std::vector<std::string> { "KORIVANE_STEP_FEED=" + (folder / "feed.jsonl").string(),
                                                   "API_PROVIDER", "OLLAMA_BASE_URL", "OLLAMA_MODEL" });
        ASSERT_TRUE(program->started());
        panel = started_panel(x, *program);
        ASSERT_TRUE(panel) << "the panel never read ready\n" << program->output();
        run_command({ "xdotool", "windowmove", "--sync", std::to_string(*panel), std::to_string(PANEL_X),
                      std::to_string(PANEL_Y) });
        auto const placed = viewable_rect(x.get(), *panel);
        ASSERT_TRUE(placed) << "the panel is not shown";
        panel_size = { placed->width, placed->height };
        // The window manager may refuse the focus to another window while it hands it to the panel
        // it has just mapped: ask again.
        ASSERT_TRUE(spin_until([&] { return activate(factory->window()); }, 45s));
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

    // The panel's card: shown at the size it had when it started, without the desktop showing through.
    void expect_panel_whole(RootCapture const& screen)
    {
        auto const panel_rect = viewable_rect(x.get(), *panel);
        ASSERT_TRUE(panel_rect) << "the panel's window is not shown";
        EXPECT_EQ(panel_rect->width, panel_size.first) << "the panel is not at its size";
        EXPECT_EQ(panel_rect->height, panel_size.second) << "the panel is not at its size";
        EXPECT_EQ(holes_in_card(screen, *panel_rect), 0u)
            << "the desktop shows through the panel at " << *panel_rect;
    }

    // The caption where the page puts it on the monitor, whole; the grab is kept when it is not.
    std::string caption_problem_now(ScreenRect const& monitor, ScreenRect const& work_area,
                                    std::string const& what = {})
    {
        korivane::LinuxScreenGrabber grabber;
        auto const taken = grab(grabber, monitor);
        if (!taken)
            return "the screen could not be read";
        auto problem = caption_problem(*taken, monitor, work_area);
        if (!problem.empty() && !what.empty())
            keep_png(taken->frame, evidence_png(what + "-caption"));
        return problem;
    }

    // Waits for the step of the feed's `count`-th line to be pointed at around the control, then
    // checks the screen: the panel's card whole, the caption where the page puts it on the monitor the
    // target is on, and both still so a moment later (a page that loses what it painted loses it
    // within that time).
    void expect_painted(std::string const& what, std::size_t count, ScreenRect const& control,
                        ScreenRect const& monitor)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(spin_until([&] { return feed_lines() >= count; }, 60s)) << program->output();
        RootCapture screen;
        ASSERT_TRUE(spin_until(
            [&] { return (screen = capture_root()).colour_pixels(MAGENTA, control, 40) > 40; }, 20s))
            << "no pointer around " << control;
        std::string caption;
        EXPECT_TRUE(
            spin_until([&] { return (caption = caption_problem_now(monitor, monitor)).empty(); }, 10s))
            << caption;
        desktop_probe::spin_for(1500ms);
        screen = capture_root(evidence_png(what));
        expect_panel_whole(screen);
        caption = caption_problem_now(monitor, monitor, what);
        EXPECT_TRUE(caption.empty()) << "a moment later: " << caption;
        EXPECT_GT(screen.colour_pixels(MAGENTA, control, 40), 40u) << "the pointer went away";
    }

    // Kills the web process the program's two pages share, as a crash would end it.
    void kill_web_process()
    {
        ASSERT_TRUE(kill_web_processes(program->pid())) << "the program has no web process";
    }

    bool panel_shows(std::vector<std::string> const& texts, std::chrono::milliseconds limit)
    {
        return korivane::test::panel_shows(*program, texts, limit);
    }

    // The band at the bottom of the left monitor where the page puts a caption on that monitor: below
    // the factory and its shadow, and left of the panel, which may grow when its page starts again. A
    // caption is centred on the monitor, so it would show there.
    ScreenRect caption_band()
    {
        constexpr long SHADOW = 40;
        auto const factory_rect = viewable_rect(x.get(), factory->window());
        long const top = (factory_rect ? factory_rect->y + factory_rect->height : 0) + SHADOW;
        return { LEFT_MONITOR.x, top, PANEL_X - 20 - LEFT_MONITOR.x,
                 LEFT_MONITOR.y + LEFT_MONITOR.height - top };
    }

    void expect_restart_in_the_users_look(bool caption_alone);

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
    std::vector<long> original_work_areas;
    std::optional<FakeProvider> provider;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
    std::pair<long, long> panel_size;
};

TEST_F(PaintingDesktop, EveryUpdateLeavesThePanelAndTheCaptionWholeOnTheScreen)
{
    auto const task_answer = guided_task_answer("task_answer.json");
    auto const correction_answer = guided_task_answer("correction_answer.json");
    move_factory(RIGHT_MONITOR.x, RIGHT_MONITOR.y);
    start_program({ ollama_recorded_reply(task_answer, { 40, 0ms, std::nullopt }),
                    ollama_recorded_reply(correction_answer, { 40, 0ms, std::nullopt }),
                    ollama_recorded_reply(task_answer, { 40, 0ms, std::nullopt }) });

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

// The user drags the target window sideways in small steps while a step's pointer and caption are on
// the screen; the pointer follows the window. The caption belongs at the bottom of the same monitor
// all along: every picture of the screen taken meanwhile shows it there, exactly as before the drag.
TEST_F(PaintingDesktop, TheCaptionStandsStillWhileItsTargetIsDragged)
{
    move_factory(0, 0);
    start_program(
        { ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, std::nullopt }) });
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until([&] { return feed_lines() >= 1; }, 60s)) << program->output();
    korivane::LinuxScreenGrabber grabber;
    auto const pointer_around = [&](ScreenRect const& control) {
        auto const taken = grab(grabber, grown(control, 40));
        if (!taken)
            return false;
        std::size_t magenta = 0;
        for (long y = taken->area.y; y < taken->area.y + taken->area.height; ++y)
            for (long px = taken->area.x; px < taken->area.x + taken->area.width; ++px)
                magenta += near(taken->at(px, y), MAGENTA, 40) ? 1 : 0;
        return magenta > 40;
    };
    ScreenRect const toggle = toggles.front();
    ASSERT_TRUE(spin_until([&] { return pointer_around(toggle); }, 20s)) << "no pointer around " << toggle;
    std::string caption;
    ASSERT_TRUE(
        spin_until([&] { return (caption = caption_problem_now(LEFT_MONITOR, LEFT_MONITOR)).empty(); }, 10s))
        << caption;

    // The band at the bottom of the monitor where the caption stands, with room above it to see the
    // caption jump; nothing else is drawn there (the factory and the panel stand higher up). The
    // caption is drawn again once the page's web font has come: the picture to compare with is the
    // one that has not changed for a second.
    ScreenRect const band { LEFT_MONITOR.x, LEFT_MONITOR.y + LEFT_MONITOR.height - 150, LEFT_MONITOR.width,
                            150 };
    std::optional<Grab> reference;
    auto same_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(spin_until(
        [&] {
            auto taken = grab(grabber, band);
            if (!taken)
                return false;
            if (!reference || taken->frame.pixels != reference->frame.pixels) {
                reference = std::move(taken);
                same_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - same_since > 1s;
        },
        20s))
        << "the caption's band did not settle";
    ASSERT_EQ(caption_problem(*reference, LEFT_MONITOR, LEFT_MONITOR), "");
    keep_png(reference->frame, evidence_png("drag-reference"));
    ContinuousGrabs grabs({ static_cast<std::int32_t>(band.x), static_cast<std::int32_t>(band.y),
                            static_cast<std::uint32_t>(band.width), static_cast<std::uint32_t>(band.height) },
                          [&](korivane::RgbaFrame const& frame) {
                              return frame.pixels == reference->frame.pixels ? std::string() : std::string("moved");
                          });

    // Thirty-pixel steps to the right and back, each once the pointer has followed and the band has
    // been taken a few times since the move (a slower machine takes fewer pictures a second): the
    // pointer's reach crosses the caption's left end both ways.
    constexpr int PICTURES_A_STEP = 6;
    auto const id = std::to_string(factory->window());
    long offset = 0;
    for (long const step : { 30L,  30L,  30L,  30L,  30L,  30L,  30L,  30L,  30L,  30L,
                             -30L, -30L, -30L, -30L, -30L, -30L, -30L, -30L, -30L, -30L }) {
        offset += step;
        auto const taken_before = grabs.grabs();
        run_command({ "xdotool", "windowmove", "--sync", id, std::to_string(offset), "0" });
        ScreenRect const moved { toggle.x + offset, toggle.y, toggle.width, toggle.height };
        ASSERT_TRUE(spin_until([&] { return pointer_around(moved); }, 10s))
            << "the pointer did not follow the window to " << moved;
        ASSERT_TRUE(spin_until([&] { return grabs.grabs() >= taken_before + PICTURES_A_STEP; }, 10s))
            << "the band was not taken during the step to " << moved;
    }
    grabs.stop();
    auto const kept = grabs.kept();
    for (std::size_t i = 0; i < kept.size(); ++i)
        keep_png(kept[i], evidence_png(fmt::format("drag-differing-{}", i)));
    EXPECT_EQ(grabs.faults(), 0)
        << "of " << grabs.grabs()
        << " pictures taken during the drag, these showed the caption elsewhere or "
           "not at all (the first ones are kept as drag-differing-*.png)";
    EXPECT_EQ(caption_problem_now(LEFT_MONITOR, LEFT_MONITOR, "after-drag"), "");
}

// The colour of the default look's pointer, which the user's colour replaces.
constexpr std::array<int, 3> DEFAULT_POINTER { 0xFF, 0x6B, 0x35 };

korivane::Rect rect_of(ScreenRect const& r)
{
    return { static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y),
             static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height) };
}

std::size_t pixels_near(korivane::RgbaFrame const& frame, std::array<int, 3> const& colour, int tolerance)
{
    std::size_t count = 0;
    for (std::uint32_t py = 0; py < frame.height; ++py)
        for (std::uint32_t px = 0; px < frame.width; ++px) {
            auto const p = frame.at(px, py);
            count += near({ p.r, p.g, p.b }, colour, tolerance) ? 1 : 0;
        }
    return count;
}

// The user's look has a colour of its own and no captions. The web process that both pages share is
// killed while a step is on the screen, a pointer with its instruction or, while the answer streams
// in, the instruction alone: the overlay page starts again over it. Every picture taken from the kill
// on, until well after the page draws again, shows no pointer in the default colour around the target
// and nothing at all in the band where a caption would stand.
void PaintingDesktop::expect_restart_in_the_users_look(bool caption_alone)
{
    move_factory(0, 0);
    auto const answer = guided_task_answer("task_answer.json");
    // Held after the instruction, the stream keeps it up alone.
    start_program({ ollama_recorded_reply(
                      answer, { 40, 0ms, caption_alone ? std::optional<std::size_t>(3) : std::nullopt }) },
                  "SUBTITLE_ENABLED=false\n");
    ScreenRect const around = grown(toggles.front(), 60);
    korivane::LinuxScreenGrabber grabber;
    auto const before = grab(grabber, around);
    ASSERT_TRUE(before);
    auto const default_coloured = pixels_near(before->frame, DEFAULT_POINTER, 40);

    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    if (caption_alone) {
        ASSERT_TRUE(spin_until(
            [&] { return program->output().contains("[overlay] emit kind=Subtitle bbox=false text=true"); },
            60s))
            << program->output();
    } else {
        ASSERT_TRUE(spin_until([&] { return feed_lines() >= 1; }, 60s)) << program->output();
        ASSERT_TRUE(spin_until(
            [&] {
                auto const taken = grab(grabber, around);
                return taken && pixels_near(taken->frame, MAGENTA, 40) > 40;
            },
            20s))
            << "no pointer around " << toggles.front();
    }
    ScreenRect const band = caption_band();
    ASSERT_GE(band.height, 80) << "no room below the windows for a caption";
    auto const desktop_only = [&](korivane::RgbaFrame const& frame) {
        auto const others = frame.width * frame.height - pixels_near(frame, ROOT, 6);
        return others == 0 ? std::string()
                           : fmt::format("{} pixels in the caption's band are not the desktop", others);
    };
    auto const first = grab(grabber, band);
    ASSERT_TRUE(first);
    if (!desktop_only(first->frame).empty())
        keep_png(first->frame, evidence_png("restart-band-before"));
    ASSERT_EQ(desktop_only(first->frame), "") << "before the kill";

    auto const loads = program->page_starts("overlay");
    ContinuousGrabs band_grabs(rect_of(band), desktop_only);
    ContinuousGrabs pointer_grabs(rect_of(around), [&](korivane::RgbaFrame const& frame) {
        auto const coloured = pixels_near(frame, DEFAULT_POINTER, 40);
        return coloured <= default_coloured
                   ? std::string()
                   : fmt::format("{} pixels of the default colour", coloured - default_coloured);
    });
    kill_web_process();
    ASSERT_TRUE(spin_until([&] { return program->page_starts("overlay") > loads; }, 60s))
        << "the overlay page did not start again";
    // While the answer streams in, there is no step to take up yet: the overlay page draws the
    // caption alone, in the panel's look or else the saved one. Else the panel has started again,
    // sent its look and taken up the step.
    if (!caption_alone) {
        EXPECT_TRUE(panel_shows({ "Korivane ready — using", "Step 1 of 2" }, 60s));
        // The page draws again: the pointer moves.
        std::optional<korivane::RgbaFrame> last;
        EXPECT_TRUE(spin_until(
            [&] {
                auto taken = grab(grabber, around);
                if (!taken || pixels_near(taken->frame, MAGENTA, 40) < 40)
                    return false;
                bool const moved = last && last->pixels != taken->frame.pixels;
                last = std::move(taken->frame);
                return moved;
            },
            20s))
            << "the pointer did not come back in the user's colour";
    }
    // Past the time a page waits for the panel's look before it takes the saved one.
    desktop_probe::spin_for(3s);
    band_grabs.stop();
    pointer_grabs.stop();
    for (auto const* grabs : { &band_grabs, &pointer_grabs }) {
        auto const kept = grabs->kept();
        for (std::size_t i = 0; i < kept.size(); ++i)
            keep_png(kept[i], evidence_png(fmt::format("restart-{}-{}",
                                                       grabs == &band_grabs ? "band" : "pointer", i)));
    }
    EXPECT_EQ(band_grabs.faults(), 0)
        << "of " << band_grabs.grabs() << " pictures of the caption's band, " << band_grabs.first_fault();
    EXPECT_EQ(pointer_grabs.faults(), 0)
        << "of " << pointer_grabs.grabs() << " pictures around the target, " << pointer_grabs.first_fault();
    EXPECT_GT(band_grabs.grabs(), 50);
    EXPECT_GT(pointer_grabs.grabs(), 50);
}

TEST_F(PaintingDesktop, APointerShownWhenTheWebProcessDiesComesBackInTheUsersLookAlone)
{
    expect_restart_in_the_users_look(false);
}

TEST_F(PaintingDesktop, ACaptionTurnedOffStaysAwayWhenTheWebProcessDiesWhileTheAnswerStreams)
{
    expect_restart_in_the_users_look(true);
}

// The web process that both pages share is killed while a step is on show. The panel starts again
// and takes up the step: Next by its hotkey goes on to the plan's next step, and Wrong asks the model
// about the step on show, each pointed at where it belongs.
TEST_F(PaintingDesktop, AfterTheWebProcessIsKilledThePanelTakesUpTheStepAndNextAndWrongGoOn)
{
    move_factory(0, 0);
    start_program(
        { ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, std::nullopt }),
          ollama_recorded_reply(guided_task_answer("correction_answer.json"), { 40, 0ms, std::nullopt }) });
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    expect_painted("task", 1, toggles.front(), LEFT_MONITOR);
    ASSERT_TRUE(panel_shows({ "Step 1 of 2" }, 30s));

    auto const loads = program->page_starts("overlay");
    kill_web_process();
    ASSERT_TRUE(spin_until([&] { return program->page_starts("overlay") > loads; }, 60s))
        << "the pages did not start again";
    ASSERT_TRUE(panel_shows({ "Step 1 of 2", "The panel started again and picked up where you left off.",
                              "Korivane ready — using" },
                            60s))
        << "the panel did not take up the step on show\n"
        << program->output();

    ASSERT_TRUE(activate(factory->window()));
    ASSERT_EQ(run_command({ "xdotool", "key", "ctrl+grave" }).status, 0);
    expect_painted("next after the restart", 2, checks.front(), LEFT_MONITOR);
    EXPECT_TRUE(panel_shows({ "Step 2 of 2" }, 30s));

    ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
    expect_painted("correction after the restart", 3, links.front(), LEFT_MONITOR);
}

// The user cancels a correction with the pause hotkey while its model request runs. The answer comes
// afterwards, and nothing of it comes to the screen: no pointer at the control it names, no caption.
TEST_F(PaintingDesktop, ACorrectionCancelledWhileTheModelAnswersDrawsNothingWhenTheAnswerComes)
{
    move_factory(0, 0);
    start_program({ ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, std::nullopt }),
                    // Held before its first piece until the test lets it go.
                    ollama_recorded_reply(guided_task_answer("correction_answer.json"), { 40, 0ms, 0 }) },
                  PAUSE_SETTING);
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    expect_painted("task", 1, toggles.front(), LEFT_MONITOR);

    ASSERT_TRUE(press_button(*program, "✗ This is wrong"));
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "Wrong instruction"); }, 10s));
    ASSERT_TRUE(spin_until([&] { return provider->chat_requests().size() >= 2; }, 60s)) << program->output();
    // The pause hotkey's Cancel takes the drawing away.
    auto const cleared = [&] { return program->output_count("[overlay] emit kind=None"); };
    auto const cleared_before = cleared();
    ASSERT_EQ(run_command({ "xdotool", "key", PAUSE_KEYS }).status, 0);
    ASSERT_TRUE(spin_until([&] { return cleared() > cleared_before; }, 20s)) << program->output();
    provider->release();
    ASSERT_TRUE(spin_until([&] { return feed_lines() >= 2; }, 60s)) << program->output();
    // Past the time the locate and the drawing of the answer's step take.
    desktop_probe::spin_for(3s);
    auto const screen = capture_root(evidence_png("cancelled-correction"));
    EXPECT_LT(screen.colour_pixels(MAGENTA, links.front(), 40), 10u)
        << "the cancelled correction drew its pointer";
    EXPECT_LT(screen.colour_pixels(MAGENTA, toggles.front(), 40), 10u)
        << "the cancelled step's pointer stayed";
    std::string caption = caption_problem_now(LEFT_MONITOR, LEFT_MONITOR);
    EXPECT_FALSE(caption.empty()) << "a caption stands on the screen";
}

// A step cancelled with the pause hotkey is over: when the web process that both pages share dies,
// the panel that starts again does not take it up, and no pointer comes back.
TEST_F(PaintingDesktop, AStepCancelledWithThePauseHotkeyIsNotTakenUpAfterTheWebProcessDies)
{
    move_factory(0, 0);
    start_program(
        { ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, std::nullopt }) },
        PAUSE_SETTING);
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    expect_painted("task", 1, toggles.front(), LEFT_MONITOR);
    ASSERT_EQ(run_command({ "xdotool", "key", PAUSE_KEYS }).status, 0);
    ASSERT_TRUE(
        spin_until([&] { return capture_root().colour_pixels(MAGENTA, toggles.front(), 40) < 10; }, 20s));

    auto const asked = [&] {
        return program->output_count("[takeup] the panel asked what is on show");
    };
    auto const asked_before = asked();
    auto const loads = program->page_starts("overlay");
    kill_web_process();
    ASSERT_TRUE(spin_until([&] { return program->page_starts("overlay") > loads; }, 60s))
        << "the pages did not start again";
    ASSERT_TRUE(panel_shows({ "Korivane ready — using" }, 60s)) << program->output();
    ASSERT_TRUE(spin_until([&] { return asked() > asked_before; }, 30s)) << program->output();
    // A moment for the page to show what it was told.
    desktop_probe::spin_for(2s);
    auto const nodes = accessible_tree(program->pid());
    EXPECT_FALSE(shows_text_starting(nodes, "The panel started again and picked up where you left off."))
        << "the cancelled step was taken up";
    EXPECT_FALSE(shows_text_starting(nodes, "Step 1 of 2")) << "the cancelled step was taken up";
    EXPECT_LT(
        capture_root(evidence_png("cancelled-step-restart")).colour_pixels(MAGENTA, toggles.front(), 40), 10u)
        << "the cancelled step's pointer came back";
}

// The web process that both pages share dies while the model answers a task. The panel that starts
// again says that the request is still running (Cancel in place of the main button) and takes up its
// step once it has answered.
TEST_F(PaintingDesktop, APanelThatStartsWhileATaskIsAnsweredShowsItRunningAndTakesUpItsStep)
{
    move_factory(0, 0);
    // Held after the instruction: the request stays at work until the test lets it go.
    start_program({ ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, 3 }) });
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until(
        [&] { return program->output().contains("[overlay] emit kind=Subtitle bbox=false text=true"); }, 60s))
        << program->output();

    auto const loads = program->page_starts("overlay");
    kill_web_process();
    ASSERT_TRUE(spin_until([&] { return program->page_starts("overlay") > loads; }, 60s))
        << "the pages did not start again";
    EXPECT_TRUE(panel_shows({ "⏹ Cancel (" }, 30s)) << "the restarted panel does not say the request runs\n"
                                                      << program->output();
    provider->release();
    ASSERT_TRUE(
        panel_shows({ "Step 1 of 2", "The panel started again and picked up where you left off." }, 60s))
        << program->output();
    ASSERT_TRUE(
        spin_until([&] { return capture_root().colour_pixels(MAGENTA, toggles.front(), 40) > 40; }, 20s))
        << "the step's pointer is not on the screen";
}

// The web process that both pages share dies while the model request of a task runs, and the request
// then fails. The panel that starts again says so and gives the task back, as it does without the
// restart, and Next stays off: there is no step to go on from.
TEST_F(PaintingDesktop, ATaskThatFailsWhileThePanelStartsAgainSaysSoAndGivesTheTaskBack)
{
    move_factory(0, 0);
    korivane::test::ScriptedResponse failing = korivane::test::ScriptedResponse::streamed(
        { { R"({"error":"model runner has unexpectedly stopped"})", 0ms, true } },
        { { "Content-Type", "application/json" } });
    failing.status = 500;
    failing.piece_by_piece = true;
    start_program({ failing });
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    ASSERT_TRUE(spin_until([&] { return provider->chat_requests().size() >= 1; }, 60s)) << program->output();

    auto const probes = [&] { return program->output_count("backend_ready probe answered"); };
    auto const probed = probes();
    kill_web_process();
    // The new panel page has reached the backend; the request fails only then.
    ASSERT_TRUE(spin_until([&] { return probes() > probed; }, 60s)) << "the panel did not start again";
    provider->release();
    ASSERT_TRUE(spin_until([&] { return feed_lines() >= 1; }, 60s)) << program->output();
    std::vector<nlohmann::json> nodes;
    EXPECT_TRUE(spin_until(
        [&] {
            nodes = accessible_tree(program->pid());
            auto const box = node_where(nodes, "entry", TASK_BOX);
            return box && box->value("text", "") == TASK;
        },
        30s))
        << "the task box did not get the task back\n"
        << [&] {
               std::string texts;
               for (auto const& node : nodes)
                   texts += node.value("role", "") + ": " + node.value("name", "") + " | " +
                            node.value("text", "") + "\n";
               return texts;
           }();
    EXPECT_TRUE(std::ranges::any_of(nodes, [](auto const& node) {
        return node.value("text", "").starts_with("⚠️ ");
    })) << "no warning line with the error";
    auto const next_button = node_where(nodes, "push button", "→ Next");
    ASSERT_TRUE(next_button);
    EXPECT_FALSE(next_button->value("enabled", true)) << "Next is on with no step to go on from";
}

// While the model's answer streams in, its instruction is shown as a caption alone. A dock that
// changes its struts makes the window manager rewrite the work area: the caption moves to the bottom
// of the new work area, whole and at its size.
TEST_F(PaintingDesktop, ACaptionShownAloneMovesWholeWithTheWorkArea)
{
    ASSERT_GE(original_work_areas.size(), 4u) << "the window manager publishes no work area";
    move_factory(0, 0);
    // The stream holds after the instruction: its caption stays up alone.
    start_program({ ollama_recorded_reply(guided_task_answer("task_answer.json"), { 40, 0ms, 3 }) });
    ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
    std::string caption;
    ASSERT_TRUE(
        spin_until([&] { return (caption = caption_problem_now(LEFT_MONITOR, LEFT_MONITOR)).empty(); }, 60s))
        << caption;

    // Sixty pixels off the bottom of every workspace's work area.
    auto lower = original_work_areas;
    for (std::size_t i = 3; i < lower.size(); i += 4)
        lower[i] -= 60;
    set_work_areas(x.get(), lower);
    ScreenRect const work_area { LEFT_MONITOR.x, LEFT_MONITOR.y, LEFT_MONITOR.width,
                                 LEFT_MONITOR.height - 60 };
    EXPECT_TRUE(
        spin_until([&] { return (caption = caption_problem_now(LEFT_MONITOR, work_area)).empty(); }, 10s))
        << caption;
    desktop_probe::spin_for(1500ms);
    EXPECT_EQ(caption_problem_now(LEFT_MONITOR, work_area, "work-area"), "") << "a moment later";
}

} // namespace
