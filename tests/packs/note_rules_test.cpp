/*
 * Checks the text rules behind learned notes on plain values, mostly as tables of input and
 * expected result, with no store or guide file involved. Control names are reduced to a comparable
 * form, clicks are filtered by role and name, and the paths that remain supply a note's words,
 * heading and text. The last tests cover the exchange with the model: the exact request it reads,
 * then the cleaning and checking of the line it sends back. The identity helper supplies the open
 * window, whose document name must not get into a note.
 */
#include <gtest/gtest.h>

#include "packs/note_rules.h"

namespace korivane {
namespace {

// The default title makes "budget 2024" the open document, which the click table and the line
// table both rely on.
WindowIdentity identity(std::string title = "Budget 2024.xlsx - Excel")
{
    return WindowIdentity { "excel", "Microsoft Excel", std::nullopt, std::move(title) };
}

TEST(NoteRules, NormalizeName)
{
    struct Case {
        std::string_view name;
        std::string_view normal;
    };
    // The shortcut after a tab, the "&" marks and the trailing dots go. "The" and "Menu" stay when
    // they are the whole name, so stripping does not leave them empty. Trailing marks go as one
    // unbroken run: "End. ." loses its last dot but keeps the one before the space.
    for (auto const& c : std::vector<Case> {
             { "File", "file" },
             { "&File", "file" },
             { "Save &As...\tCtrl+Shift+S", "save as" },
             { "Print Preview...", "print preview" },
             { "The", "the" },
             { "The Layout tab", "layout" },
             { "Insert Tab", "insert" },
             { "Menu", "menu" },
             { "End. .", "end." },
             { "  Wrap   Text  ", "wrap text" },
             { "Options…:", "options" },
         })
        EXPECT_EQ(normalize_name(c.name), c.normal) << c.name;
    // Two empty names do not count as equal, so a control without a name cannot match a target
    // without one.
    EXPECT_FALSE(names_equal("", ""));
    EXPECT_TRUE(names_equal("OK", "ok."));
}

TEST(NoteRules, DocumentNamesAndLearnableClicks)
{
    // The extension and the application's part both go, even though the title says "Excel" and the
    // display name is "Microsoft Excel".
    EXPECT_EQ(document_name_from_title("Budget 2024.xlsx - Excel", identity()), "budget 2024");
    // Only the last part is the application; the dash inside the document's own name just becomes
    // a space.
    EXPECT_EQ(document_name_from_title("Report \u2013 Draft | Microsoft Excel", identity()), "report draft");
    EXPECT_EQ(strip_file_extension(" notes.txt "), "notes");
    EXPECT_EQ(strip_file_extension(".bashrc"), ".bashrc");
    // A version number is no extension. The text comes back untouched, trailing space included,
    // whereas " notes.txt " is also trimmed.
    EXPECT_EQ(strip_file_extension("v1.2 "), "v1.2 ");

    struct Case {
        std::string_view role;
        std::string name;
        bool learnable;
    };
    // A name may have 48 characters but not 49, and roles are compared with case, so "button"
    // fails. "Version 1.2" passes while the four digits of "Room 1234" do not. "Budget" alone is
    // refused too, since it is part of the open document's name.
    for (auto const& c : std::vector<Case> {
             { "Button", "Format", true },
             { "MenuItem", "Version 1.2", true },
             { "MenuItem", "Budget.xlsx", false },
             { "MenuItem", "Room 1234", false },
             { "Button", "C:\\Users", false },
             { "Button", "a/b", false },
             { "Button", "me@home", false },
             { "Button", std::string(49, 'x'), false },
             { "Button", std::string(48, 'x'), true },
             { "Button", "   ", false },
             { "Hyperlink", "Format", false },
             { "ListItem", "Format", false },
             { "button", "Format", false },
             // The open document's name is no control name.
             { "TabItem", "Budget 2024", false },
             { "TabItem", "Budget", false },
         })
        EXPECT_EQ(learnable_click(c.role, c.name, identity()), c.learnable) << c.role << " " << c.name;
}

TEST(NoteRules, WordsAndHeadings)
{
    EXPECT_EQ(path_words({ "Home", "Insert", "OK" }), (std::vector<std::string> { "home", "insert" }));
    // "Go to" adds no word at all, so a path can yield fewer words than it has names.
    EXPECT_EQ(path_words({ "Go to", "Special" }), (std::vector<std::string> { "special" }));
    // A single Chinese character is kept as a word; short length alone does not rule a word out.
    EXPECT_EQ(path_words({ "插入 表格", "表" }), (std::vector<std::string> { "插入", "表格", "表" }));
    EXPECT_EQ(content_words("Open the Format menu and choose Cells"),
              (std::vector<std::string> { "format", "cells" }));
    // A closing "OK" gives way to the name before it in this three-name path, but in the two-name
    // path below it stays the heading.
    EXPECT_EQ(path_heading({ "Format", "Cells", "OK" }), "Cells");
    EXPECT_EQ(path_heading({ "Format", "OK" }), "OK");
    EXPECT_EQ(path_heading({ "OK", "Done", "Cancel" }), "Done");
    EXPECT_TRUE(contains_whole_word("budget 2024 final", "2024"));
    // The match has a letter before it and a digit after it, so it is not a word of its own.
    EXPECT_FALSE(contains_whole_word("budget20245", "2024"));
}

TEST(NoteRules, SetNotePathKeepsTheLine)
{
    LearnedNote note;
    note.names = { "Home", "Insert" };
    // The text has to begin with the old path, because the line to keep is whatever follows it.
    note.text = "Home > Insert. Use it for charts";
    set_note_path(note, { "Home", "Insert", "Chart" });
    EXPECT_EQ(note.text, "Home > Insert > Chart. Use it for charts");
    EXPECT_EQ(note.heading, "Chart");
    // The words are built anew from path and line; "chart" and "charts" both stay, as plurals are
    // not merged.
    EXPECT_EQ(note.when, (std::vector<std::string> { "home", "insert", "chart", "charts" }));
    EXPECT_EQ(note_line(note), "Use it for charts");

    LearnedNote bare;
    set_note_path(bare, { "Format", "Cells" });
    EXPECT_EQ(bare.text, "Format > Cells.");
    // A note without a line gives std::nullopt, not an empty string.
    EXPECT_EQ(note_line(bare), std::nullopt);
}

TEST(NoteRules, RequestTexts)
{
    // Without an earlier line the request asks to write one; with one, the second case, it quotes
    // that line and asks for a rewrite. Both texts are compared in full, line breaks at each end
    // included.
    EXPECT_EQ(
        learned_request_text("Excel", "Cells", "Format > Cells", std::nullopt),
        "\n[Learned notes: write one] In Excel, the user just reached \"Cells\" through Format > Cells after "
        "a "
        "different first try. In app_note, write one line for the next time someone asks for this here: the "
        "words they might use for it, and -- only if the user had to do something first for it to work -- "
        "what that was. About the application only: no document names, text, numbers or people.\n");
    EXPECT_EQ(
        learned_request_text("Excel", "Cells", "Format > Cells", std::string_view("For number formats.")),
        "\n[Learned notes: rewrite one] In Excel, the note for \"Cells\" (Format > Cells) reads: \"For "
        "number "
        "formats.\" This task still had a failed first try. In app_note, write that line again for the next "
        "time: keep what is still true, and add what this session showed -- the words the user used for it, "
        "or something they had to do first for it to work. About the application only: no document names, "
        "text, numbers or people.\n");
}

TEST(NoteRules, ModelLinesAreCheckedInOrder)
{
    LearnedNote note;
    note.heading = "Chart";
    note.names = { "Home", "Insert", "Chart" };
    // The outer quotes go, and line breaks and runs of spaces shrink to one space.
    EXPECT_EQ(clean_note_line("  \"Use it\nfor   charts\"  "), "Use it for charts");

    struct Case {
        std::string line;
        std::string_view request;
        std::optional<LineRefusal> refusal;
    };
    // 216 letters plus " pie" make 220 characters, the longest line accepted; the added "s" in the
    // table makes 221 and is refused.
    auto const longest = std::string(216, 'w') + " pie";
    // For an English request, "pour les" is refused but the single "para" passes, and words inside
    // guillemets do not count. The line with "für" passes once the request itself has an accented
    // letter. A line that adds nothing beyond the path's names or filler words is a repeat.
    for (auto const& c : std::vector<Case> {
             { "Use it for pie charts", "make a chart", std::nullopt },
             { "", "x", LineRefusal::content },
             { longest, "x", std::nullopt },
             { longest + "s", "x", LineRefusal::content },
             { "See report.docx for pie charts", "x", LineRefusal::content },
             { "Pie charts since release 4.2, e.g", "x", std::nullopt },
             { "Ask me@example for pie charts", "x", LineRefusal::content },
             { "Pie charts, 100 of them", "x", LineRefusal::content },
             { "Pie charts at https://example", "x", LineRefusal::content },
             { "Pie charts for the budget 2024 sheet", "x", LineRefusal::content },
             { "Pie charts pour les tableaux", "make a chart", LineRefusal::language },
             { "Pie charts para tables", "make a chart", std::nullopt },
             { "Pie charts named \u00ABGraphique\u00BB", "make a chart", std::nullopt },
             { "Pie charts \u00ABpour les\u00BB", "make a chart", std::nullopt },
             { "Diagramme für Torten", "make a chart", LineRefusal::language },
             { "Diagramme für Torten", "café chart", std::nullopt },
             { "Home then Insert then Chart", "x", LineRefusal::repeat },
             { "Use the menu", "x", LineRefusal::repeat },
         }) {
        // Cleaning comes first, so the check sees the line in the form in which it would be
        // stored.
        auto const line = clean_note_line(c.line);
        EXPECT_EQ(check_note_line(line, note, "Excel", identity(), c.request), c.refusal) << c.line;
    }
}

} // namespace
} // namespace korivane
