/*
 * Checks how a window gets its display name, its application identity and its app info. The tests
 * fill a FakeDesktop with windows and executable paths and hand its windows_port to the functions.
 * A process id joins a window to its path, so an id without an entry in exe_paths stands for a
 * process that cannot be read.
 */
#include <gtest/gtest.h>

#include "desktop/window_identity.h"
#include "support/desktop_printers.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

using testing::app_window;

TEST(WindowIdentity, DisplayNameFromTitleOrExecutable)
{
    std::string const seventy(70, 'a');
    // 60 characters but 61 bytes in UTF-8, so this title stays whole because the limit counts
    // characters.
    std::string const sixty = std::string(59, 'b') + "\u00e9";
    struct Case {
        std::string title;
        std::string exe_path;
        std::string expected;
    };
    // Beyond 60 characters a title keeps 57 and gains three dots. A blank title falls back to the
    // file name up to its last dot, so gimp-2.10 gives gimp-2.
    for (auto const& c : std::vector<Case> {
             { "  Budget.ods - LibreOffice Calc ", "/usr/bin/soffice.bin", "Budget.ods - LibreOffice Calc" },
             { seventy, "/usr/bin/x", std::string(57, 'a') + "..." },
             { sixty, "/usr/bin/x", sixty },
             { sixty + "c", "/usr/bin/x", std::string(57, 'b') + "..." },
             { "Settings - Calculator", "/w/ApplicationFrameHost.exe", "Calculator" },
             { "Settings - Calculator", "/usr/bin/calc", "Settings - Calculator" },
             { "", "/usr/bin/gimp-2.10", "gimp-2" },
             { "   ", "", "Unknown app" },
         }) {
        FakeDesktop desk;
        desk.add_window(app_window(1, 10, c.title));
        EXPECT_EQ(window_display_name(desk.windows_port, 1, c.exe_path), c.expected) << c.title;
    }
}

TEST(WindowIdentity, IdentityNamesTheApplicationAndItsWindow)
{
    FakeDesktop desk;
    desk.exe_paths = { { 10, "/usr/lib/libreoffice/program/soffice.bin" },
                       { 20, "/w/ApplicationFrameHost.exe" },
                       { 21, "/w/apps/Calculator.exe" } };
    desk.add_window(app_window(1, 10, "Budget.ods - LibreOffice Calc"));
    auto& host = desk.add_window(app_window(2, 20, "Calculator"));
    // Process 20 is just the host, so the name must come from process 21: Calculator.exe in lower
    // case, without its extension.
    host.foreign_child_process_id = 21;
    desk.add_window(app_window(3, 30, "Locked away"));
    desk.add_window(app_window(4, 0, "No process"));

    EXPECT_EQ(resolve_app_identity(desk.windows_port, 1),
              (AppIdentity { "soffice", "Budget.ods - LibreOffice Calc", std::nullopt }));
    // A host of another process's window is known by the hosted application.
    EXPECT_EQ(resolve_app_identity(desk.windows_port, 2),
              (AppIdentity { "calculator", "Calculator", std::nullopt }));
    // Neither process has a path, and without one there is no identity, although the titles are
    // known.
    EXPECT_EQ(resolve_app_identity(desk.windows_port, 3), std::nullopt);
    EXPECT_EQ(resolve_app_identity(desk.windows_port, 4), std::nullopt);

    EXPECT_EQ(read_window_identity(desk.windows_port, 1),
              (WindowIdentity { "soffice", "Budget.ods - LibreOffice Calc", std::nullopt,
                                "Budget.ods - LibreOffice Calc" }));
    EXPECT_EQ(read_window_identity(desk.windows_port, std::nullopt), std::nullopt);
    EXPECT_EQ(read_window_identity(desk.windows_port, 3), std::nullopt);
}

TEST(WindowIdentity, AppInfoCarriesTheFrameAndExecutableName)
{
    FakeDesktop desk;
    desk.exe_paths = { { 10, "/usr/lib/libreoffice/program/soffice.bin" } };
    desk.add_window(app_window(1, 10, "Budget.ods", { 5, 6, 700, 500 }));
    desk.add_window(app_window(3, 30, "Locked away", { 50, 60, 300, 200 }));
    auto no_frame = app_window(4, 10, "Gone");
    // Both rectangles must go, because the frame falls back to the window rectangle. Process 10
    // has a path, so the empty result comes from the lost frame alone.
    no_frame.frame_rect.reset();
    no_frame.window_rect.reset();
    desk.add_window(no_frame);

    EXPECT_EQ(window_app_info(desk.windows_port, 1),
              (WindowAppInfo { "Budget.ods", "soffice.bin", 1, { 5, 6, 700, 500 } }));
    // An unreadable executable leaves an empty name here, where resolve_app_identity gives
    // nothing.
    EXPECT_EQ(window_app_info(desk.windows_port, 3),
              (WindowAppInfo { "Locked away", "", 3, { 50, 60, 300, 200 } }));
    EXPECT_EQ(window_app_info(desk.windows_port, 4), std::nullopt);

    desk.foreground = 3;
    EXPECT_EQ(foreground_app_info(desk.windows_port), window_app_info(desk.windows_port, 3));
    // The foreground id still says 3, but no window answers to it any more.
    desk.windows.clear();
    EXPECT_EQ(foreground_app_info(desk.windows_port), std::nullopt);
}

} // namespace
} // namespace korivane
