/*
 * Control labels are cleaned and cut into comparable pieces by plain string functions with no
 * shared state. The tables cover dashes, trailing shortcut hints, final ellipses and word
 * splitting, and one test fixes which type names count as containers. The cases that must come
 * back unchanged matter as much as the others, since they mark where each rule stops.
 */
#include <gtest/gtest.h>

#include "locator/control_names.h"

namespace korivane {
namespace {

TEST(ControlNames, FoldDashesTurnsEveryDashIntoHyphenMinus)
{
    struct Case {
        std::string text;
        std::string folded;
    };
    // Each dash takes three bytes in UTF-8 and its replacement one, so positions in the original
    // text do not carry over to the folded one.
    for (auto const& c : std::vector<Case> {
             { "Open \u2014 recent", "Open - recent" },
             { "a\u2010b\u2011c\u2012d\u2013e\u2014f\u2015g", "a-b-c-d-e-f-g" },
             { "5 \u2212 3 \u2500", "5 - 3 -" },
             { "plain - \u2016 \u2009 \u00E9", "plain - \u2016 \u2009 \u00E9" }, // neighbours stay
             { "", "" },
         })
        EXPECT_EQ(fold_dashes(c.text), c.folded) << c.text;
}

TEST(ControlNames, StripAcceleratorRemovesATrailingShortcutOrAccessKey)
{
    struct Case {
        std::string name;
        std::string stripped;
    };
    // A shortcut needs a blank before it, and a tab or a no-break space counts as one; an access
    // key in parentheses needs none. Modifier names match in either case. Outer blanks are trimmed
    // even if there is no hint to remove.
    for (auto const& c : std::vector<Case> {
             { "Save Ctrl+S", "Save" },
             { "Save\tctrl+shift+s  ", "Save" },
             { "Close\u00A0Alt+F4", "Close" },
             { "File(&F)", "File" },
             { "File (&F) ", "File" },
             { "Print CMD+P", "Print" },
             { "Ctrl+S", "Ctrl+S" }, // no blank before it: nothing to strip
             { "Use Ctrl+C to copy", "Use Ctrl+C to copy" },
             { "  Save  ", "Save" },
             { "Tools (&T) Ctrl+T", "Tools (&T)" }, // only the last hint goes
         })
        EXPECT_EQ(strip_accelerator(c.name), c.stripped) << c.name;
}

TEST(ControlNames, ContainersAreExactlyTheNineTypeNames)
{
    for (auto const* name :
         { "Tab", "Menu", "Pane", "Group", "Window", "MenuBar", "ToolBar", "TitleBar", "StatusBar" })
        EXPECT_TRUE(is_container_type_name(name)) << name;
    // The match is exact: "pane" and "Toolbar" differ only in case, and "TabItem" shows that a
    // matching start is not enough.
    for (auto const* name : { "TabItem", "MenuItem", "Button", "pane", "", "Toolbar" })
        EXPECT_FALSE(is_container_type_name(name)) << name;
}

TEST(ControlNames, StripEllipsisCutsAFinalEllipsisAndFlagsOnlyRealPrefixes)
{
    struct Case {
        std::string text;
        StrippedEllipsis stripped;
    };
    // The flag is true only if something was cut and the rest is long enough to serve as a prefix.
    // Three dots count like the single character, and blanks before them go too, so "Save as ..."
    // becomes "Save as". For " ... " the trailing blank is dropped but the leading one stays.
    for (auto const& c : std::vector<Case> {
             { "Save as\u2026", { "Save as", true } },
             { "Save as ...  ", { "Save as", true } },
             { "Go\u2026", { "Go", false } },      // a short label, not a prefix
             { "Print\u2026", { "Print", true } }, // five characters is enough
             { "\u2026", { "\u2026", false } },    // nothing but the ellipsis keeps it
             { " ... ", { " ...", false } },
             { "  Open  ", { "  Open  ", false } }, // no ellipsis: untouched
             { "a.b.", { "a.b.", false } },
             { "", { "", false } },
         })
        EXPECT_EQ(strip_ellipsis(c.text), c.stripped) << c.text;
}

TEST(ControlNames, SplitWordsKeepsRunsOfLettersAndDigitsOfAnyScript)
{
    EXPECT_EQ(split_words("Save as\u2026 (Ctrl+Shift+S) v2"),
              (std::vector<std::string> { "Save", "as", "Ctrl", "Shift", "S", "v2" }));
    // Letters outside ASCII belong to words, so a test on single bytes would split both of these
    // names.
    EXPECT_EQ(split_words("\u4FDD\u5B58 caf\u00E9-bar"),
              (std::vector<std::string> { "\u4FDD\u5B58", "caf\u00E9", "bar" }));
    EXPECT_TRUE(split_words(" -- ... ").empty());
}

} // namespace
} // namespace korivane
