/*
 * Runs whole learning tasks and checks what reaches the guide file, the prompt text and the log. A
 * task is a run of prompt, step and click calls on one LearnedGuides store, and their order
 * matters, because the store carries the pending step, the path so far and the failed-try mark
 * from one call to the next. The fixture's helpers feed that store, and learned_reset_pending
 * marks the start of a new task. Most checks read the guide back from disk, so they cover the
 * written form as well as the state in memory.
 */
#include <gtest/gtest.h>

#include "packs/learning.h"
#include "packs/pack_fixtures.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Dates are passed in, not taken from a clock. With two different days, the "last" date in a
// note's status shows which task wrote it.
constexpr std::string_view DAY_ONE = "2026-03-01";
constexpr std::string_view DAY_TWO = "2026-03-02";

// The key identifies the control apart from its name: two clicks with the same key count as the
// same control even when the names differ.
ClickRecord click(std::string role, std::string name, std::string key)
{
    return ClickRecord { std::move(role), std::move(name), std::move(key), 0 };
}

// One application's learning runs on real files in a temporary learned folder.
class Learning : public ::testing::Test {
protected:
    // Must stay declared above store: members are initialised in declaration order, and store
    // loads from dir.path().
    test::TempDir dir;
    // Not const, because one test swaps in another program halfway through; the helpers below then
    // act for that program.
    WindowIdentity excel { "excel", "Excel", std::nullopt, "Book1 - Excel" };
    LearnedGuides store = learned_load_all(dir.path());
    log::CaptureScope logs;

    std::filesystem::path guide_path() const { return dir / "excel" / "guide.md"; }

    // With names set, they are the element names seen on screen, and a target that is not located
    // counts as a failed try. Passing std::nullopt means that no names are known for this step.
    void step(std::string_view target, bool located, std::optional<std::vector<std::string>> names,
              std::string_view date = DAY_ONE)
    {
        learned_record_step(store, excel, target, located, names, date);
    }
    void clicks(std::vector<ClickRecord> const& records, std::string_view date = DAY_ONE)
    {
        learned_record_click(store, excel, records, date);
    }
    // Not a plain read: each call can use up one of the two prompts a write request rides on, and
    // a new session id can age a withheld note.
    std::string prompt(std::string_view task = "format the cells", std::string_view session = "")
    {
        return learned_prompt_block(store, excel, task, session);
    }
    bool logged(std::string_view text) const { return logs.contains(text); }

    // The first task of the list: Cells is not on screen at first, the user opens Format themselves,
    // then clicks the pointed Cells.
    void learn_format_cells()
    {
        learned_reset_pending(store);
        prompt();
        // Format is on screen but Cells is not, so this step is the failed try that makes the task
        // worth a note.
        step("Cells", false, std::vector<std::string> { "Home", "Format" });
        clicks({ click("Button", "Format", "k-format") });
        prompt();
        // The target is quoted here and the clicked control is called "Cells...", yet the two must
        // still match.
        step("\"Cells\"", true, std::vector<std::string> { "Cells", "Home" });
        clicks({ click("MenuItem", "Cells...", "k-cells") });
    }

    // A new task that clicks the pointed targets one after the other, each found at once.
    void pointed_task(std::vector<std::string> const& names, std::string_view date)
    {
        learned_record_click(store, excel, {}, date);
        learned_reset_pending(store);
        prompt();
        for (auto const& name : names) {
            // The target is the one name on screen, so no step of this helper is a failed try.
            step(name, true, std::vector<std::string> { name }, date);
            // The key is built from the name, so different names get different keys and no click
            // here looks like a switch back to an earlier control.
            clicks({ click("MenuItem", name, "k-" + name) }, date);
        }
    }
};

TEST_F(Learning, AFailedTryThenOwnAndPointedClicksCreateANote)
{
    learn_format_cells();
    // Messages about steps and paths name the exe, 'excel', while those about notes and prompts
    // name the application, 'Excel'.
    EXPECT_TRUE(logged("[guide] 'excel': \"Cells\" is not on screen -- a failed try"));
    EXPECT_TRUE(
        logged("[guide] 'excel': \"Format\" clicked instead of a missing \"Cells\" -- held as a candidate"));
    EXPECT_TRUE(logged("[guide] 'excel': \"Format\" -- the user's own click -- joins the path"));
    EXPECT_TRUE(logged("[guide] 'Excel': learned \"Cells...\": Format > Cells...."));
    // The whole file is compared. The four dots are the three of "Cells..." plus the full stop
    // that ends the path, while the words after "when:" lose their dots.
    EXPECT_EQ(test::read_file(guide_path()),
              "---\napp: Excel\nexe: excel\n---\n## Cells...\nwhen: format, cells\n"
              "names: Format > Cells...\nstatus: confirmed 1, last 2026-03-01\n"
              "Format > Cells....\n");

    // The write request rides on two prompts; the third drops it.
    auto const first = prompt();
    EXPECT_NE(first.find("- Cells...: Format > Cells....\n"), std::string::npos) << first;
    EXPECT_NE(
        first.find("[Learned notes: write one] In Excel, the user just reached \"Cells...\" through Format > "
                   "Cells..."),
        std::string::npos);
    EXPECT_NE(prompt().find("[Learned notes: write one]"), std::string::npos);
    EXPECT_EQ(prompt().find("[Learned notes: write one]"), std::string::npos);
    // When the request runs out only the wish for a line is dropped; the note itself stays.
    EXPECT_TRUE(logged("[guide] 'Excel': no line for \"Cells...\" -- the path stands alone"));
    EXPECT_TRUE(logged(fmt::format("[guide] 'Excel' in the prompt: 1 of 1 notes, {} chars", first.size())));
}

TEST_F(Learning, TheModelsLineIsKeptWhenItPassesAndRefusedOtherwise)
{
    learn_format_cells();
    // The write request rides on this prompt, and learned_accept_line then answers it.
    prompt("format the cells as money");
    learned_accept_line(store, excel, "See report.docx");
    EXPECT_TRUE(logged("[guide] 'Excel': line for \"Cells...\" refused by the content check"));
    // After the refusal the note's text is still the bare path followed by a line end.
    EXPECT_NE(test::read_file(guide_path()).find("\nFormat > Cells....\n"), std::string::npos);
    // Each request is answered once: the refused line does not bring it back.
    EXPECT_EQ(prompt().find("write one]"), std::string::npos);

    // Learning the same path again after another failed try brings a new request, so a second line
    // can be offered.
    learn_format_cells();
    prompt("format the cells as money");
    // Outer quotes and the line break are cleaned away before the line is stored.
    learned_accept_line(store, excel, "\"For currency\nand date formats\"");
    EXPECT_TRUE(logged("[guide] 'Excel': line for \"Cells...\": For currency and date formats"));
    auto const guide = read_guide_file(guide_path());
    ASSERT_TRUE(guide);
    // The second task updated the existing note instead of adding another with the same heading.
    ASSERT_EQ(guide->notes.size(), 1u);
    EXPECT_EQ(guide->notes[0].text, "Format > Cells.... For currency and date formats");
    // The path's words come first, then the new words of the line; "For" and "and" are left out.
    EXPECT_EQ(guide->notes[0].when,
              (std::vector<std::string> { "format", "cells", "currency", "date", "formats" }));
}

TEST_F(Learning, ANoteThroughAControlNamedLikeAHeadingReadsBackFromItsFile)
{
    learned_reset_pending(store);
    prompt();
    step("Cells", false, std::vector<std::string> { "Home", "## Tools" });
    clicks({ click("Button", "## Tools", "k-tools") });
    prompt();
    step("Cells", true, std::vector<std::string> { "Cells" });
    clicks({ click("MenuItem", "Cells...", "k-cells") });

    // The note's text begins with the control's name; the file must not read it as a new heading.
    auto const guide = read_guide_file(guide_path());
    ASSERT_TRUE(guide);
    ASSERT_EQ(guide->notes.size(), 1u);
    EXPECT_EQ(guide->notes[0].names, (std::vector<std::string> { "## Tools", "Cells..." }));
    EXPECT_EQ(guide->notes[0].text, "## Tools > Cells....");
    // A fresh load of the folder must give equal notes, so nothing is lost between writing and
    // reading.
    auto const reloaded = learned_load_all(dir.path());
    ASSERT_EQ(reloaded.guides.size(), 1u);
    EXPECT_EQ(reloaded.guides[0].notes, guide->notes);
}

TEST_F(Learning, LaterTasksConfirmAndMoveTheNote)
{
    learn_format_cells();
    // The same path on a later day raises the count from 1 to 2 and moves the last date, though
    // this task had no failed try.
    pointed_task({ "Format", "Cells..." }, DAY_TWO);
    auto guide = read_guide_file(guide_path());
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->notes[0].status, NoteStatus(ConfirmedStatus { 2, "2026-03-02", "" }));
    EXPECT_TRUE(logged("[guide] 'Excel': confirmed \"Cells...\""));

    // Further pointed clicks in the same task do not confirm it again.
    step("Number", true, std::vector<std::string> { "Number" }, DAY_TWO);
    clicks({ click("MenuItem", "Number", "k-number") }, DAY_TWO);
    EXPECT_EQ(read_guide_file(guide_path())->notes[0].status,
              NoteStatus(ConfirmedStatus { 2, "2026-03-02", "" }));
    // The path has grown to three names, but without a failed try it gives no note of its own.
    EXPECT_TRUE(logged("[guide] 'excel': not written, found first time: Format > Cells... > Number"));

    // A longer path to the same heading confirms the note and then moves it.
    pointed_task({ "Home", "Format", "Cells..." }, DAY_TWO);
    guide = read_guide_file(guide_path());
    ASSERT_EQ(guide->notes.size(), 1u);
    EXPECT_EQ(guide->notes[0].names, (std::vector<std::string> { "Home", "Format", "Cells..." }));
    // The count starts again at 1, because the earlier confirmations were for the old path.
    EXPECT_EQ(guide->notes[0].status, NoteStatus(ConfirmedStatus { 1, "2026-03-02", "" }));
    EXPECT_TRUE(logged("[guide] 'Excel': \"Cells...\" moved: Format > Cells... -> Home > Format > Cells..."));
    // A moved note asks for a line again.
    EXPECT_NE(prompt().find("[Learned notes: write one]"), std::string::npos);
}

TEST_F(Learning, TasksFoundAtOnceOrBrokenByOtherControlsWriteNothing)
{
    pointed_task({ "Format", "Cells" }, DAY_ONE);
    EXPECT_TRUE(logged("[guide] 'excel': not written, found first time: Format > Cells"));
    EXPECT_FALSE(std::filesystem::exists(guide_path()));

    // A list item in the middle ends the path; the next pointed click starts a new one.
    learned_reset_pending(store);
    // Starts with a failed try, so the absence of a file at the end cannot be put down to
    // everything being found at once.
    step("Cells", false, std::vector<std::string> { "Home" });
    step("Format", true, std::vector<std::string> { "Format" });
    clicks({ click("Button", "Format", "k-format") });
    step("Recent", true, std::vector<std::string> { "Recent" });
    clicks({ click("ListItem", "Recent", "k-recent") });
    EXPECT_TRUE(
        logs.contains(log::Level::debug, "[guide] path ends: a ListItem is not part of a learnable path"));
    step("Cells", true, std::vector<std::string> { "Cells" });
    clicks({ click("MenuItem", "Cells", "k-cells") });
    // Format and Recent are gone from the path; it holds just the click made after the list item.
    EXPECT_EQ(store.path_names, (std::vector<std::string> { "Cells" }));
    EXPECT_FALSE(std::filesystem::exists(guide_path()));

    // A target written as a path is recorded by its first name.
    step("Format > Cells", true, std::nullopt);
    ASSERT_TRUE(store.pending_step);
    EXPECT_EQ(store.pending_step->target, "Format");
}

TEST_F(Learning, ContradictedNotesAreWithheldAndThenDeleted)
{
    learn_format_cells();
    learned_reset_pending(store);
    prompt();
    // The first name of the listed note's path is not on screen: the note is withheld.
    step("Format", false, std::vector<std::string> { "Home", "Insert" }, DAY_TWO);
    EXPECT_TRUE(logged("[guide] 'Excel': withheld \"Cells...\" -- \"Format\" not on screen"));
    // The reason is stored with the status, and the session count starts at 0.
    EXPECT_EQ(read_guide_file(guide_path())->notes[0].status,
              NoteStatus(WithheldStatus { "2026-03-02", 0, "", "\"Format\" not on screen" }));

    // A later step of the same plan (reached with Next, so no element names) names it again, is not
    // located, and the user presses Wrong: contradicted twice.
    step("Format", false, std::nullopt, DAY_TWO);
    // Without element names the step alone is no proof that Format is missing, so the second
    // contradiction comes from this mark and the logged reason says "marked wrong".
    learned_mark_wrong(store, excel, DAY_TWO);
    EXPECT_TRUE(
        logged("[guide] 'Excel': deleted \"Cells...\" -- contradicted twice (\"Format\" marked wrong)"));
    // The guide file remains, with no notes in it.
    EXPECT_TRUE(read_guide_file(guide_path())->notes.empty());
    EXPECT_EQ(prompt().find("- Cells...:"), std::string::npos);
}

TEST_F(Learning, AWithheldNoteLeavesThePrompt)
{
    // Written after the fixture has loaded its store, so the prompt has to notice the file on disk
    // by itself.
    testing::write_text(guide_path(), "---\napp: Excel\nexe: excel\n---\n## Old\nnames: A > Old\n"
                                      "status: withheld 2026-01-01, sessions 0, reason r\nA > Old.\n");
    // The task names the note's heading, so the empty block comes from the withheld status and not
    // from a lack of matching words.
    EXPECT_EQ(prompt("old", ""), "");
}

TEST_F(Learning, AWithheldNoteIsDeletedAtTheFifthSession)
{
    testing::write_text(guide_path(),
                        "---\napp: Excel\nexe: excel\n---\n## Old\nnames: A > Old\n"
                        "status: withheld 2026-01-01, sessions 0, reason \"A\" not on screen\nA > Old.\n"
                        "\n## Kept\nKept text.\n");
    // Five prompts but four different sessions: the repeated "s1" counts once, which gives
    // "sessions 4".
    for (auto const* session : { "s1", "s1", "s2", "s3", "s4" })
        prompt("task", session);
    EXPECT_NE(test::read_file(guide_path()).find("sessions 4,"), std::string::npos);
    prompt("task", "s5");
    EXPECT_TRUE(logged("[guide] 'Excel': deleted \"Old\" -- withheld for 5 sessions with no confirmation"));
    auto const guide = read_guide_file(guide_path());
    ASSERT_EQ(guide->notes.size(), 1u);
    // The note without names or a status is untouched when its neighbour is deleted.
    EXPECT_EQ(guide->notes[0].heading, "Kept");
}

TEST_F(Learning, AFileThatIsNotThisApplicationsGuideIsNeverOverwritten)
{
    // A broken edit of the user's.
    testing::write_text(guide_path(), "---\nexe excel\nbroken header\n");
    learn_format_cells();
    EXPECT_EQ(test::read_file(guide_path()), "---\nexe excel\nbroken header\n");
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "[guide] " + guide_path().string() +
                                            " no longer parses -- not sent or written until it does"));
    EXPECT_TRUE(store.guides.empty());

    // Another program's guide in the folder this one's name maps to (notepad++ and notepad__).
    excel = WindowIdentity { "notepad__", "Notepad", std::nullopt, "x - Notepad" };
    auto const other = dir / "notepad__" / "guide.md";
    std::string const text = "---\napp: Notepad++\nexe: notepad++\n---\n## Macro\nKeep me.\n";
    testing::write_text(other, text);
    learn_format_cells();
    // The exe in the header decides whose guide it is, not the folder name alone.
    EXPECT_EQ(test::read_file(other), text);
    EXPECT_TRUE(store.guides.empty());

    // Once repaired, the guide is found and learning goes on in it.
    excel = WindowIdentity { "excel", "Excel", std::nullopt, "Book1 - Excel" };
    testing::write_text(guide_path(), "---\napp: Excel\nexe: excel\n---\n");
    learn_format_cells();
    EXPECT_NE(test::read_file(guide_path()).find("## Cells..."), std::string::npos);
}

TEST_F(Learning, SwitchedControlsCountAsAFailedTry)
{
    learned_reset_pending(store);
    // Both steps are located, so the shared key alone can set the failed-try mark.
    step("Styles", true, std::vector<std::string> { "Styles" });
    clicks({ click("Button", "Styles", "k-shared") });
    step("Gallery", true, std::vector<std::string> { "Gallery" });
    // The same control, reached earlier under another name.
    clicks({ click("Button", "Gallery", "k-shared") });
    EXPECT_TRUE(logged("[guide] 'excel': switched to \"Gallery\" -- the first try was elsewhere"));
    EXPECT_TRUE(store.failed_try);
}

TEST(LearningOff, NoEntryPointTouchesAFile)
{
    // Uses its own folder instead of the fixture, whose store has learning switched on.
    test::TempDir dir;
    // A real note is on disk, so an empty list and an empty prompt below show that it is being
    // ignored.
    testing::write_text(dir / "excel" / "guide.md", "---\nexe: excel\n---\n## A\nnames: A > B\nA > B.\n");
    auto store = learned_disabled(dir.path());
    WindowIdentity const excel { "excel", "Excel", std::nullopt, "Book1 - Excel" };
    learned_reset_pending(store);
    learned_record_step(store, excel, "A", false, std::vector<std::string> { "X" }, DAY_ONE);
    learned_record_click(store, excel, { click("Button", "A", "a"), click("Button", "B", "b") }, DAY_ONE);
    EXPECT_EQ(learned_prompt_block(store, excel, "a b", "s"), "");
    learned_accept_line(store, excel, "A line");
    learned_mark_wrong(store, excel, DAY_ONE);
    EXPECT_TRUE(store.guides.empty());
    EXPECT_TRUE(learned_summaries(store).empty());
}

} // namespace
} // namespace korivane
