/*
 * Checks the text that app_guide_block puts into the prompt for an app, from its name, its guide
 * and its map of shortcuts. One table of cases is compared with the complete expected string, so
 * spacing and line breaks count too. The test keeps no state between cases.
 */
#include <gtest/gtest.h>

#include "prompt/app_guide.h"

namespace korivane {
namespace {

// Compared byte for byte, the final newline included, so any change of wording has to be made here
// as well.
constexpr std::string_view INTRO =
    "Keyboard shortcuts for this app \u2014 when one matches the user's goal, instruct them to press it and "
    "put the key combo in the instruction (NOT the clipboard \u2014 shortcuts are pressed, not pasted), "
    "instead of pointing at a button:\n";

TEST(AppGuideBlock, BuildsHeaderGuideAndShortcutsInKeyOrder)
{
    struct Case {
        std::string app;
        std::string guide;
        std::map<std::string, std::string> shortcuts;
        std::string expected;
    };
    std::string const intro(INTRO);
    // With neither guide nor shortcuts the result is empty, even for a named app. Blank covers
    // U+3000 and U+00A0 too, and a blank name becomes "this application". In the Word case Ctrl+B
    // precedes Ctrl+S because std::map iterates by key, not in the order written.
    for (auto const& c : std::vector<Case> {
             { "Excel", "", {}, "" },
             { "Excel", " \n\t\u3000 ", {}, "" },
             { "", "Use the ribbon.", {}, "\n[App Guide: this application]\nUse the ribbon.\n" },
             { " \u00A0", "Use the ribbon.", {}, "\n[App Guide: this application]\nUse the ribbon.\n" },
             { "Excel ", " Use the ribbon. ", {}, "\n[App Guide: Excel]\nUse the ribbon.\n" },
             { "Excel",
               "",
               { { "Ctrl+S", "Save" } },
               "\n[App Guide: Excel]\n" + intro + "  \u2022 Ctrl+S: Save\n" },
             { "Word",
               "Line one\nline two",
               { { "Ctrl+S", "Save" }, { "Ctrl+B", "Bold" } },
               "\n[App Guide: Word]\nLine one\nline two\n" + intro +
                   "  \u2022 Ctrl+B: Bold\n  \u2022 Ctrl+S: Save\n" },
             // Upper-case letters and digits sort before lower-case ones; keys and meanings stay as
             // stored, an empty meaning included.
             { "App",
               "",
               { { "ctrl+c", "Copy" }, { "F5", " Run " }, { "1", "" } },
               "\n[App Guide: App]\n" + intro + "  \u2022 1: \n  \u2022 F5:  Run \n  \u2022 ctrl+c: Copy\n" },
         })
        EXPECT_EQ(app_guide_block(c.app, c.guide, c.shortcuts), c.expected) << c.app << " | " << c.guide;
}

} // namespace
} // namespace korivane
