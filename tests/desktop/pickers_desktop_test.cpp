// The folder picker of the real program on a real X desktop: no desktop portal runs there, so GTK's
// own dialog shows, driven with xdotool as a person would.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program_commands.h"
#include "desktop/desktop_probe.h"
#include "desktop/page_script.h"
#include "desktop/program_shell.h"
#include "platform/linux/linux_platform.h"
#include "shell/gtk_pickers.h"
#include "shell/shell.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using json = nlohmann::json;
using testing::run_command;

// The shown window of this exact title, if there is one.
std::string shown_window(std::string const& title)
{
    auto const found = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" });
    std::string window;
    std::istringstream(found.output) >> window;
    return window;
}

// Waits for a shown window of this exact title, activates it and runs the xdotool commands in
// order; false when the window never showed. Keys sent while the dialog is still taking the focus
// can be lost on a busy machine, so the commands are sent again, up to three times, while the
// window stays. Runs on its own thread while the test's main loop shows the dialog.
bool drive_dialog(std::string const& title, std::vector<std::vector<std::string>> const& commands)
{
    std::string window;
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while ((window = shown_window(title)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    if (window.empty())
        return false;
    for (int attempt = 0; attempt < 3 && !window.empty(); ++attempt) {
        run_command({ "xdotool", "windowactivate", "--sync", window });
        // The dialog takes the keyboard focus a moment after it is mapped and activated.
        std::this_thread::sleep_for(500ms);
        for (auto const& command : commands)
            run_command(command);
        auto const settle = std::chrono::steady_clock::now() + 3s;
        while (!(window = shown_window(title)).empty() && std::chrono::steady_clock::now() < settle)
            std::this_thread::sleep_for(100ms);
    }
    return true;
}

class PickersOnDesktop : public test::ProgramShellTest {
protected:
    void SetUp() override
    {
        auto const data = m_temp / "data";
        std::filesystem::create_directories(data);
        // Exporting is off unless the settings switch it on.
        std::ofstream(data / ".env") << "SESSION_EXPORT_ENABLED=true\n";
        auto platform = test::linux_platform_on_data_folder(data);
        platform.pickers = make_gtk_pickers();
        ASSERT_NO_FATAL_FAILURE(open_shell(std::move(platform), data));
        start_program();
        ASSERT_TRUE(spin_until([&] { return invoke("backend_ready").value("value", false); }, 60s));
    }

    std::string destination()
    {
        auto const status = invoke("export_status");
        return status["value"].value("destination", std::string("<none>"));
    }

    test::TempDir m_temp;
};

TEST_F(PickersOnDesktop, AChosenFolderIsRememberedAndEscapeLeavesItUnchanged)
{
    auto const chosen = m_temp / "exports here";
    std::filesystem::create_directories(chosen);
    auto const before = destination();
    ASSERT_NE(before, chosen.string());

    // The default export folder does not exist yet, so the dialog opens on its recent files, where
    // nothing can be chosen: go to the home folder first (Alt+Home). There the location entry
    // takes a typed path; Enter opens the folder typed and a second Enter chooses it.
    bool shown = false;
    std::thread chooser([&] {
        shown = drive_dialog("Choose a folder", { { "xdotool", "key", "alt+Home" },
                                                  { "sleep", "0.5" },
                                                  { "xdotool", "key", "ctrl+l" },
                                                  { "xdotool", "type", "--delay", "20", chosen.string() },
                                                  { "sleep", "0.5" },
                                                  { "xdotool", "key", "Return" },
                                                  { "sleep", "0.5" },
                                                  { "xdotool", "key", "Return" },
                                                  { "sleep", "0.5" } });
    });
    auto const picked = invoke("pick_export_folder");
    chooser.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(picked, json({ { "value", chosen.string() } }));
    EXPECT_EQ(destination(), chosen.string());

    std::thread escaper([&] { shown = drive_dialog("Choose a folder", { { "xdotool", "key", "Escape" } }); });
    auto const cancelled = invoke("pick_export_folder");
    escaper.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(cancelled, json({ { "value", nullptr } }));
    EXPECT_EQ(destination(), chosen.string());
}

} // namespace
} // namespace korivane
