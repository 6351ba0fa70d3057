/*
 * Compares the Markdown walkthrough and the about text of an export with literal expected output.
 * The first test matches a whole document, so a change in wording, order or blank lines breaks it,
 * while the second looks for fragments to pin title fallbacks and the label of each kind of input.
 * The third does the same for the about text, which needs only a folder path.
 */
#include <gtest/gtest.h>

#include "export_record_fixture.h"
#include "history/session_markdown.h"

namespace korivane {
namespace {

using test::never_shown_step;
using test::recorded_turn;
using test::shown_step;

// Turn ids start at 3 while the headings run from 1 to 4, which shows that steps are numbered
// across the whole export and not by turn or within one.
TEST(SessionMarkdown, WalkthroughOfAVariedRecord)
{
    ExportRecord record;
    // The front matter puts this name in double quotes, so inner double quotes become single ones
    // and the tab becomes a space: the result is Calc 'beta'.
    record.header.app_display_name = "Calc\t\"beta\"";
    auto first = shown_step("Open the menu");
    auto second = shown_step("Copy the formula\nthen paste it");
    second.clipboard = "=SUM(A1:A3)";
    auto third = never_shown_step("Check");
    // Redaction is what produces the "screenshot removed" line. The last step has no file name
    // either, but it is not redacted and gets no line about a picture at all.
    third.redacted = true;
    record.turns.push_back(recorded_turn(3, UserInputKind::task, "How do I sum?", { first, second }));
    record.turns.push_back(recorded_turn(4, UserInputKind::correction, "not that one", { third }));
    record.turns.back().user_input.reason = "wrong cell";
    // The closing false marks input that was not typed. For autopilot that still leaves a note in
    // the text, unlike the untyped next turn in the following test, which leaves nothing.
    record.turns.push_back(
        recorded_turn(5, UserInputKind::autopilot, std::nullopt, { never_shown_step("Done") }, false));

    ExportOptions options;
    // The title is trimmed, its line break turned into a space and its double quotes into single
    // ones. The same cleaned text, My 'sum' guide, serves the front matter and the top heading.
    options.title = " My \"sum\"\nguide ";
    // Drawing the caption is what sends the picture links to steps-annotated/.
    options.draw_caption = true;
    // Each entry holds the turn id, the step's place in that turn, its place in the whole export
    // and an optional file name. The step of turn 4 is thus 0 within its turn but 2 overall, and
    // appears under heading 3.
    std::vector<FrameEntry> const frames { { 3, 0, 0, "01-open-the-menu.png" },
                                           { 3, 1, 1, "02-copy-the-formula-then-paste-it.png" },
                                           { 4, 0, 2, std::nullopt },
                                           { 5, 0, 3, std::nullopt } };
    // The creation time goes through to_rfc3339_local because its text depends on the time zone of
    // the machine, so a literal would fail elsewhere. Each turn's input line comes before that
    // turn's steps.
    std::string const expected = "---\n"
                                 "title: \"My 'sum' guide\"\n"
                                 "app: \"Calc 'beta'\"\n"
                                 "created: " +
                                 to_rfc3339_local(SystemTime {}) +
                                 "\n"
                                 "steps: 4\n"
                                 "korivane: 0.7.47\n"
                                 "---\n\n"
                                 "# My 'sum' guide\n\n"
                                 "**The question:** How do I sum?\n\n"
                                 "## 1. Open the menu\n\n"
                                 "![Step 1](steps-annotated/01-open-the-menu.png)\n\n"
                                 "## 2. Copy the formula\nthen paste it\n\n"
                                 "![Step 2](steps-annotated/02-copy-the-formula-then-paste-it.png)\n\n"
                                 "Copied to your clipboard:\n\n```\n=SUM(A1:A3)\n```\n\n"
                                 "> **You said this was wrong (wrong cell):** not that one\n\n"
                                 "## 3. Check\n\n"
                                 "*(screenshot removed)*\n\n"
                                 "> *(advanced automatically by Autopilot, not confirmed by you)*\n\n"
                                 "## 4. Done\n\n";
    EXPECT_EQ(write_session_md(record, options, frames, SystemTime {}), expected);
}

// None of these turns has steps or is a task, so what remains is the title block and the quoted
// inputs.
TEST(SessionMarkdown, TitleFallbacksAndLabels)
{
    ExportRecord record;
    record.turns.push_back(recorded_turn(1, UserInputKind::reply, "Yes", {}));
    record.turns.push_back(recorded_turn(2, UserInputKind::correction, "no", {}));
    record.turns.push_back(recorded_turn(3, UserInputKind::followup, "and then?", {}));
    record.turns.push_back(recorded_turn(4, UserInputKind::next, "typed next", {}, false));
    ExportOptions options;
    options.save_clean = true;

    auto const empty_title = write_session_md(record, options, {}, SystemTime {});
    EXPECT_NE(empty_title.find("title: \"Korivane session\"\n"), std::string::npos);
    EXPECT_NE(empty_title.find("\n# Korivane session\n\n"), std::string::npos);
    // Without an app name the whole line is left out, not written with an empty value.
    EXPECT_EQ(empty_title.find("app:"), std::string::npos);
    EXPECT_EQ(empty_title.find("**The question:**"), std::string::npos);
    // One search spans all three quotes, so it also fixes their order and the blank line between
    // them. The correction has no reason here, and its label drops the parentheses.
    EXPECT_NE(empty_title.find("> **You answered:** Yes\n\n> **You said this was wrong:** no\n\n"
                               "> **You asked:** and then?\n\n"),
              std::string::npos);
    // Input that was not typed has no quote line.
    EXPECT_EQ(empty_title.find("typed next"), std::string::npos);

    // Three spaces trim down to nothing but do not bring back the default title, so the fallback
    // depends on the title as given and not on the trimmed result.
    options.title = "   ";
    auto const blank_title = write_session_md(record, options, {}, SystemTime {});
    EXPECT_NE(blank_title.find("title: \"\"\n"), std::string::npos);
    EXPECT_NE(blank_title.find("\n# \n\n"), std::string::npos);
}

TEST(AboutText, NamesTheFolderAndLeavesOutTheScriptLine)
{
    auto const about = write_about_txt("/home/u/exports/korivane-20260101-120000-x");
    // The 73 bytes are 24 for the heading line, 25 for the rule and blank line, and 24 for the
    // folder line up to "exports/". Changing the heading or the path means counting again.
    EXPECT_EQ(about.substr(0, 73),
              "Korivane session export\n=======================\n\nFolder: /home/u/exports/");
    EXPECT_NE(about.find("steps-annotated/   the same shots with the pointer and/or caption drawn\n"),
              std::string::npos);
    // The markup section ends with its own sentence, one empty line before the next section.
    EXPECT_NE(about.find("\n\nREDOING THE MARKUP\n"
                         "steps/ is never written on. The pointer position and the instruction text\n"
                         "both live in session.json, so the annotated copies can be rebuilt at any\n"
                         "time, with different choices, without re-running anything.\n"
                         "\n"
                         "PRIVACY \xE2\x80\x94 READ THIS BEFORE SHARING\n"),
              std::string::npos);
    EXPECT_EQ(about.find(":\n\n"), std::string::npos) << "nothing leads into a missing line";
    EXPECT_EQ(about.find(".ps1"), std::string::npos);
    // Matching the end exactly also pins a single final newline.
    EXPECT_TRUE(about.ends_with("Look through steps/ before you send this to anyone.\n"));
}

} // namespace
} // namespace korivane
