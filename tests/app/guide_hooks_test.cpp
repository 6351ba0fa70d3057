// The guide command's hooks as the program wires them: the prompt's window-info block carries the
// target application's state block.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/guide_command.h"
#include "app/setup.h"
#include "guide/request_routines.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

// Two distinct ids, so the same question can be asked about each window and differ in the
// application alone.
constexpr WindowId CALC = 0x61;
constexpr WindowId EDITOR = 0x62;

// Uses the hooks that program_guide_hooks builds from a loaded state, not hand-made ones, so a
// missing connection between them shows up here.
class ProgramGuideHooks : public ::testing::Test {
protected:
    ProgramGuideHooks()
    {
        platform.fake_paths().data = data.path();
        auto calc = testing::app_window(CALC, 31, "Budget.ods - LibreOffice Calc");
        calc.class_name = "libreoffice-calc";
        platform.fake_desktop().add_window(calc);
        platform.fake_desktop().add_window(testing::app_window(EDITOR, 32, "Notes - Editor"));
        // Loaded last, once the data folder and both windows are in the fake platform.
        state = load_app_state(platform, data.path(), testing::fake_tracking_services(platform));
    }

    // The hooks are made anew for each call and kept in a local while the sources are used;
    // clicks, cursor and held stay as the fixture made them.
    std::string window_info(WindowId window)
    {
        auto const hooks = program_guide_hooks(*state, platform);
        PromptSources const sources { *platform.windows, clicks, cursor, held, hooks.prompt };
        return assemble_window_info_block(
            sources, WindowInfoRequest { .text = "Add up column B", .target_window = window });
    }

    test::TempDir data;
    FakePlatform platform;
    std::shared_ptr<AppState> state;
    LastClickState clicks { SystemClock::instance() };
    ClickCursor cursor;
    HeldComboCache held;
};

// Calc's block must start on its own line, and an editor without such a block must get no "[App"
// text at all.
TEST_F(ProgramGuideHooks, ThePromptCarriesTheTargetApplicationsStateBlock)
{
    auto const calc = window_info(CALC);
    EXPECT_NE(calc.find("\n[App: LibreOffice Calc]\nTo point at a spreadsheet CELL"), std::string::npos)
        << calc;
    EXPECT_NE(calc.find("Menus, toolbar buttons and dialog controls are unchanged"), std::string::npos);

    auto const editor = window_info(EDITOR);
    EXPECT_EQ(editor.find("[App"), std::string::npos) << editor;
}

} // namespace
} // namespace korivane
