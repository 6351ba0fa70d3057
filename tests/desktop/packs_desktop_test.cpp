// Packs and learned guides against real desktop programs: the desktop's default text editor (a
// recording entry made the default for text/plain) and a running LibreOffice Calc.

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/window_primitives.h"
#include "packs/learning.h"
#include "packs/pack_commands.h"
#include "packs/pack_fixtures.h"
#include "packs/pack_match.h"
#include "platform/linux/gio_launcher.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_windows.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "x11_test_support.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

using testing::ChildProcess;
using testing::TestDisplay;
using testing::write_text;

TEST(PacksDesktop, OpenLearnedGuideStartsTheDefaultEditorForPlainText)
{
    test::TempDir home;
    // GIO reads these once, on first use: each desktop test runs in its own process.
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto const recorder = home / "recorder.sh";
    auto const opened = home / "opened.txt";
    write_text(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home / "opening").string() + "'\nmv '" +
                             (home / "opening").string() + "' '" + opened.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    write_text(home / "data" / "applications" / "korivane-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                   " %f\nMimeType=text/plain;\n");
    write_text(home / "config" / "mimeapps.list",
               "[Default Applications]\ntext/plain=korivane-recorder.desktop\n");

    auto const guide = home / "learned" / "excel" / "guide.md";
    write_text(guide, "---\napp: Excel\nexe: excel\n---\n");
    LearnedNotes notes;
    notes.open(learned_load_all(home / "learned"));
    GioLauncher launcher;
    auto const result = open_learned_guide(notes, launcher, "excel");
    ASSERT_TRUE(result) << result.error().render();

    TestDisplay display;
    ASSERT_NE(display.get(), nullptr) << "no X display: run under scripts/with-desktop";
    ASSERT_TRUE(display.wait_until([&] { return fs::exists(opened); })) << "the editor was not started";
    EXPECT_EQ(test::read_file(opened), guide.string() + "\n");
}

// The window of a Calc started for the test, found by its title; Calc takes a while to come up.
std::optional<WindowId> wait_for_calc_window(TestDisplay& display, LinuxWindows& windows)
{
    std::optional<WindowId> found;
    for (int attempt = 0; attempt < 9 && !found; ++attempt)
        display.wait_until([&] {
            for (auto const id : windows.top_level_windows())
                if (window_title(windows, id).ends_with(" - LibreOffice Calc"))
                    found = id;
            return found.has_value();
        });
    return found;
}

TEST(PacksDesktop, ShippedCalcPackSpeaksForARunningCalc)
{
    if (testing::run_command({ "sh", "-c", "command -v libreoffice" }).status != 0)
        GTEST_SKIP() << "LibreOffice is not installed";
    TestDisplay display;
    ASSERT_NE(display.get(), nullptr) << "no X display: run under scripts/with-desktop";
    test::TempDir profile;
    ::setenv("SAL_USE_VCLPLUGIN", "gtk3", 1);
    ChildProcess calc({ "libreoffice", "--calc", "--norestore", "--nologo", "--nofirststartwizard",
                        "-env:UserInstallation=file://" + profile.path().string() });
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    auto const window = wait_for_calc_window(display, windows);
    ASSERT_TRUE(window) << "no Calc window came up";
    // The wrapper we started hands over to the office process; that one is ended by its id too.
    auto const facts = windows.facts(*window);

    // The packs the build put into the program's resource folder.
    auto const packs = load_packs(std::nullopt, fs::path(KORIVANE_PROGRAM).parent_path() / "packs");
    auto const title = window_title(windows, *window);
    auto const* pack = pack_for_title(packs, title);
    ASSERT_NE(pack, nullptr) << title;
    EXPECT_EQ(pack->manifest.id, "libreoffice-calc");
    EXPECT_EQ(pack->source, PackSource::Bundled);
    auto const starters = pack_starters_for_window(packs, windows, *window);
    EXPECT_EQ(starters, (std::vector<std::string> { "Add up a column of numbers", "Format cells as currency",
                                                    "Insert a new sheet" }));
    EXPECT_NE(pack_guide_block(packs, title).find("[App Guide: LibreOffice Calc]"), std::string::npos);

    if (facts && facts->process_id > 0 && facts->process_id != static_cast<std::uint32_t>(calc.pid()))
        ::kill(static_cast<pid_t>(facts->process_id), SIGTERM);
}

} // namespace
} // namespace korivane
