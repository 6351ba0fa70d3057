/*
 * Checks the small window queries that the rest of the desktop logic builds on: frame, title,
 * presence, restore, prompt text, executable stem, application key and root owner. The tests set
 * up window facts in a FakeDesktop and ask through its windows_port. Most of them also ask about
 * an id that is not on the desk, to fix what a closed window gives: an empty value, an empty
 * title, WINDOW_GONE or a refused restore.
 */
#include <functional>

#include <gtest/gtest.h>

#include "desktop/window_primitives.h"
#include "support/desktop_printers.h"
#include "util/log_capture.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

using testing::app_window;

TEST(WindowPrimitives, FrameRectPrefersTheVisibleFrame)
{
    struct Case {
        char const* name;
        std::optional<Rect> window_rect;
        std::optional<Rect> frame_rect;
        std::optional<Rect> expected;
    };
    // A frame needs a positive size, so width 0 gives nothing while 1 by 1 is enough. Negative
    // origins are valid, as a window may lie left of or above the main screen.
    for (auto const& c :
         std::vector<Case> { { "visible frame inside shadows", Rect { 90, 90, 820, 620 },
                               Rect { 100, 100, 800, 600 }, Rect { 100, 100, 800, 600 } },
                             { "no frame: the whole window", Rect { 90, 90, 820, 620 }, std::nullopt,
                               Rect { 90, 90, 820, 620 } },
                             { "nothing known", std::nullopt, std::nullopt, std::nullopt },
                             { "zero wide", std::nullopt, Rect { 5, 5, 0, 10 }, std::nullopt },
                             { "one pixel", std::nullopt, Rect { -5, -5, 1, 1 }, Rect { -5, -5, 1, 1 } } }) {
        FakeDesktop desk;
        auto facts = app_window(1, 10, "w");
        facts.window_rect = c.window_rect;
        facts.frame_rect = c.frame_rect;
        desk.add_window(facts);
        EXPECT_EQ(window_frame_rect(desk.windows_port, 1), c.expected) << c.name;
    }
    FakeDesktop empty;
    EXPECT_EQ(window_frame_rect(empty.windows_port, 1), std::nullopt);
}

// The character after the 510 letters would fill units 511 and 512. It does not fit and is dropped
// whole, since half a surrogate pair is not valid text. The title line has a tighter limit and
// keeps 255 letters.
TEST(WindowPrimitives, TitlesAreCutInUtf16Units)
{
    FakeDesktop desk;
    // 510 ASCII characters and then a character outside the BMP, which takes two units.
    desk.add_window(app_window(1, 10, std::string(510, 'x') + "\U0001F600" + "tail"));
    desk.add_window(app_window(2, 10, "bad \xff byte"));
    EXPECT_EQ(window_title(desk.windows_port, 1), std::string(510, 'x'));
    // A byte that is not valid UTF-8 becomes the replacement character, so the rest of the title
    // survives.
    EXPECT_EQ(window_title(desk.windows_port, 2), "bad \uFFFD byte");
    EXPECT_EQ(window_title(desk.windows_port, 3), "");
    EXPECT_EQ(window_title_line(desk.windows_port, 1), "Title: '" + std::string(255, 'x') + "'");
}

TEST(WindowPrimitives, PresenceCodes)
{
    struct Case {
        char const* name;
        // Alters an ordinary shown window before it is added, so each row differs from the first
        // in one fact.
        std::function<void(WindowFacts&)> change;
        std::uint8_t expected;
    };
    // A cloaked window counts as gone although its visible flag is still set.
    for (auto const& c :
         std::vector<Case> { { "shown", [](auto&) {}, WINDOW_SHOWN },
                             { "minimised", [](auto& w) { w.minimized = true; }, WINDOW_MINIMIZED },
                             { "not visible", [](auto& w) { w.visible = false; }, WINDOW_GONE },
                             { "on another workspace", [](auto& w) { w.cloaked = true; }, WINDOW_GONE } }) {
        FakeDesktop desk;
        auto facts = app_window(1, 10, "w");
        c.change(facts);
        desk.add_window(facts);
        EXPECT_EQ(window_presence(desk.windows_port, 1), c.expected) << c.name;
    }
    FakeDesktop closed;
    EXPECT_EQ(window_presence(closed.windows_port, 1), WINDOW_GONE);
}

TEST(WindowPrimitives, RestoreBringsMinimisedWindowsBack)
{
    FakeDesktop desk;
    auto minimised = app_window(1, 10, "w");
    minimised.minimized = true;
    desk.add_window(minimised);
    auto stuck = app_window(42, 10, "stuck");
    stuck.minimized = true;
    // The flag goes on the stored window, so the restore call is made but leaves the window
    // minimised. Its id 42 appears as 0x2a in the warning below.
    desk.add_window(stuck).refuses_restore = true;
    desk.add_window(app_window(3, 10, "shown"));

    // Capturing starts before the first restore, so the check for no lines covers success, a
    // window that is already shown and an unknown id. It has to run before the refused restore,
    // which does log.
    log::CaptureScope capture;
    EXPECT_TRUE(restore_target_window(desk.windows_port, 1));
    // Asks the desk again, because the returned true alone would not prove that the window came
    // back.
    EXPECT_EQ(window_presence(desk.windows_port, 1), WINDOW_SHOWN);
    EXPECT_TRUE(restore_target_window(desk.windows_port, 3));
    EXPECT_FALSE(restore_target_window(desk.windows_port, 99));
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_FALSE(restore_target_window(desk.windows_port, 42));
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::capture::win");
    EXPECT_EQ(lines[0].text, "[target] _NET_ACTIVE_WINDOW did not take on hwnd 0x2a");
}

TEST(WindowPrimitives, PromptTexts)
{
    FakeDesktop desk;
    auto facts = app_window(1, 10, " Budget.ods ", { -10, 20, 800, 600 });
    // The frame differs from the window rectangle to show which one the prompt uses. The text
    // holds edges rather than sizes and comes from the window rectangle: right is -10 + 800 = 790
    // and bottom is 20 + 600 = 620. The frame would have given [0, 30, 780, 610].
    facts.frame_rect = Rect { 0, 30, 780, 580 };
    desk.add_window(facts);
    // The title keeps its outer spaces here, unlike in the window list.
    EXPECT_EQ(describe_window_for_prompt(desk.windows_port, 1),
              "Title: ' Budget.ods '\nRect: [-10, 20, 790, 620]");
    EXPECT_EQ(window_title_line(desk.windows_port, 1), "Title: ' Budget.ods '");
    // An unknown window still gives both lines, with an empty title and zeros, so the caller gets
    // text of the same shape.
    EXPECT_EQ(describe_window_for_prompt(desk.windows_port, 2), "Title: ''\nRect: [0, 0, 0, 0]");
}

TEST(WindowPrimitives, ExecutableStemsAndApplicationKeys)
{
    FakeDesktop desk;
    desk.exe_paths = { { 10, "/usr/lib/libreoffice/program/soffice.bin" },
                       { 20, "C:/Windows/System32/ApplicationFrameHost.exe" },
                       { 40, "/opt/\xff\xfe/tool" } };
    desk.add_window(app_window(1, 10, "Calc"));
    auto& calc = desk.add_window(app_window(2, 20, "Calculator"));
    calc.foreign_child_process_id = 21;
    auto& settings = desk.add_window(app_window(3, 20, "Settings"));
    settings.foreign_child_process_id = 22;
    desk.add_window(app_window(4, 0, "No process"));
    desk.add_window(app_window(5, 40, "Strange path"));

    EXPECT_EQ(process_exe_stem(desk.windows_port, 1), "soffice");
    // The stem names the window's own process, so a host keeps its own name even though it shows
    // window content of process 21.
    EXPECT_EQ(process_exe_stem(desk.windows_port, 2), "ApplicationFrameHost");
    EXPECT_EQ(process_exe_stem(desk.windows_port, 4), std::nullopt);
    // The folder name is not valid UTF-8, yet the stem can still be read.
    EXPECT_EQ(process_exe_stem(desk.windows_port, 5), "tool");
    EXPECT_EQ(process_exe_stem(desk.windows_port, std::nullopt), std::nullopt);
    EXPECT_EQ(process_exe_stem(desk.windows_port, 99), std::nullopt);

    auto const soffice = app_key_of_window(desk.windows_port, 1, 10);
    // The key is the process id plus the foreign child process, which is empty for an ordinary
    // window.
    EXPECT_EQ(soffice, (AppKey { 10, std::nullopt }));
    EXPECT_TRUE(same_app(desk.windows_port, soffice, 1, 10));
    EXPECT_FALSE(same_app(desk.windows_port, soffice, 2, 20));

    // Windows of one host process belong to different applications.
    auto const calculator = app_key_of_window(desk.windows_port, 2, 20);
    EXPECT_EQ(calculator, (AppKey { 20, 21 }));
    EXPECT_TRUE(same_app(desk.windows_port, calculator, 2, 20));
    // Both windows belong to process 20, but their children are 21 and 22, so the second half of
    // the key tells them apart.
    EXPECT_FALSE(same_app(desk.windows_port, calculator, 3, 20));
}

TEST(WindowPrimitives, RootOwnerFollowsTheOwnerChain)
{
    FakeDesktop desk;
    auto dialog = app_window(3, 10, "Options");
    dialog.owner = 2;
    auto preferences = app_window(2, 10, "Preferences");
    preferences.owner = 1;
    auto orphan = app_window(4, 10, "Orphan");
    orphan.owner = 77;
    auto loop_a = app_window(5, 10, "A");
    loop_a.owner = 6;
    auto loop_b = app_window(6, 10, "B");
    loop_b.owner = 5;
    // The dialog is added before its owners, so the chain has to be followed when asked, not while
    // windows are being added.
    for (auto const& w : { dialog, preferences, app_window(1, 10, "Main"), orphan, loop_a, loop_b })
        desk.add_window(w);

    EXPECT_EQ(root_owner(desk.windows_port, 3), 1u);
    EXPECT_EQ(root_owner(desk.windows_port, 1), 1u);
    // Owner 77 is not on the desk, so the walk ends at the last window that exists, the orphan
    // itself.
    EXPECT_EQ(root_owner(desk.windows_port, 4), 4u);
    // Windows 5 and 6 own each other. The walk must end with some window; which of the two it is
    // stays open.
    EXPECT_TRUE(root_owner(desk.windows_port, 5).has_value());
    EXPECT_EQ(root_owner(desk.windows_port, 99), std::nullopt);
}

} // namespace
} // namespace korivane
