/*
 * Checks list_windows, which turns the desktop's raw windows into the entries offered to the user,
 * and the JSON form of one entry. The tests describe windows in a FakeDesktop and compare what
 * comes out: which windows are dropped, which of two duplicates stays, in what order, and under
 * what name. Duplicates are windows of the same executable whose trimmed titles match without
 * regard to case.
 */
#include <gtest/gtest.h>

#include "desktop/window_list.h"
#include "support/desktop_printers.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

using testing::app_window;

constexpr std::uint32_t OWN = 4242;

// Eight windows go in and four come out. Window 4 belongs to the own process, 7 is shown but too
// small at 100 by 400, 1 gives way to its shown twin 5, and 8 repeats the title of 2 in capitals.
// Window 6 is smaller still, yet stays because it is minimised.
TEST(WindowList, OneEntryPerApplicationAndTitleShownFirst)
{
    FakeDesktop desk;
    desk.own_process_id = OWN;
    desk.exe_paths = { { 10, "/usr/lib/firefox/firefox" },
                       { 20, "/usr/bin/gedit" },
                       { 30, "/usr/bin/xterm" } };

    auto minimised = [](WindowFacts f) {
        f.minimized = true;
        return f;
    };
    desk.add_window(minimised(app_window(1, 10, "News - Mozilla Firefox")));
    desk.add_window(app_window(2, 20, "notes.txt"));
    desk.add_window(app_window(3, 99, "Panel"));
    desk.add_window(app_window(4, OWN, "Korivane"));
    // The same page in a second browser window, shown: it stands for the pair.
    desk.add_window(app_window(5, 10, "  News - Mozilla Firefox "));
    desk.add_window(minimised(app_window(6, 30, "shell", { 0, 0, 60, 20 })));
    desk.add_window(app_window(7, 30, "tiny", { 0, 0, 100, 400 }));
    desk.add_window(app_window(8, 20, "NOTES.TXT"));

    auto const list = list_windows(desk.windows_port);
    std::vector<WindowInfo> const expected {
        { 5, "News - Mozilla Firefox", "firefox", "Firefox", false },
        { 2, "notes.txt", "gedit", "gedit", false },
        // A process whose executable cannot be read.
        { 3, "Panel", "Unknown", "unknown", false },
        // Minimised windows come last, whatever their size.
        { 6, "shell", "xterm", "xterm", true },
    };
    EXPECT_EQ(list, expected);
}

TEST(WindowList, DisplayNames)
{
    struct Case {
        std::string exe_path;
        std::string title;
        std::optional<std::string> menu_name;
        std::string exe_stem;
        std::string display_name;
    };
    // A built-in name beats the menu name, as VS Code shows, and the menu name beats the
    // lower-cased stem. For ApplicationFrameHost the title decides: the part after the separator,
    // or the whole title if there is none. With an empty title the stem is kept in its own case.
    for (auto const& c : std::vector<Case> {
             { "C:/apps/wt.exe", "PowerShell", std::nullopt, "wt", "Terminal" },
             { "/usr/share/code/code", "main.cpp - proj", "Visual Studio Code", "code", "VS Code" },
             { "/usr/bin/Blender", "Scene", std::nullopt, "Blender", "blender" },
             { "/usr/lib/libreoffice/program/soffice.bin", "Budget.ods - LibreOffice Calc",
               "LibreOffice Calc", "soffice", "LibreOffice Calc" },
             { "/usr/bin/ÉDIT", "x", std::nullopt, "ÉDIT", "édit" },
             { "/x/ApplicationFrameHost.exe", "Settings - Calculator ", std::nullopt, "ApplicationFrameHost",
               "Calculator" },
             { "/x/ApplicationFrameHost.exe", "Calculator", std::nullopt, "ApplicationFrameHost",
               "Calculator" },
             { "/x/ApplicationFrameHost.exe", "", std::nullopt, "ApplicationFrameHost",
               "ApplicationFrameHost" },
         }) {
        FakeDesktop desk;
        desk.exe_paths[10] = c.exe_path;
        if (c.menu_name)
            desk.application_names[c.exe_path] = *c.menu_name;
        desk.add_window(app_window(1, 10, c.title));
        auto const list = list_windows(desk.windows_port);
        // Stops the test here, since the checks below index the first entry.
        ASSERT_EQ(list.size(), 1u) << c.exe_path;
        EXPECT_EQ(list[0].exe_stem, c.exe_stem) << c.exe_path;
        EXPECT_EQ(list[0].display_name, c.display_name) << c.exe_path;
    }
}

// The keys behave as lower-cased text. "ÉTÉ" and "été" meet, so window 2 is dropped, while
// "straße" and "strasse" stay apart; upper-casing would turn ß into SS and merge windows 3 and 4.
TEST(WindowList, KeysCompareWithFullCaseMapping)
{
    FakeDesktop desk;
    desk.exe_paths[10] = "/usr/bin/editor";
    desk.add_window(app_window(1, 10, "ÉTÉ"));
    desk.add_window(app_window(2, 10, "été"));
    desk.add_window(app_window(3, 10, "Straße"));
    desk.add_window(app_window(4, 10, "STRASSE"));
    auto const list = list_windows(desk.windows_port);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].hwnd, 1u);
    EXPECT_EQ(list[1].hwnd, 3u);
    EXPECT_EQ(list[2].hwnd, 4u);
}

TEST(WindowList, JsonKeepsTheFieldOrder)
{
    EXPECT_EQ(
        json::to_compact(WindowInfo { 4194311, "notes.txt", "gedit", "gedit", false }),
        R"({"hwnd":4194311,"title":"notes.txt","exe_stem":"gedit","display_name":"gedit","minimized":false})");
}

} // namespace
} // namespace korivane
