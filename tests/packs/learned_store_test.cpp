/*
 * Exercises the in-memory set of learned guides against a folder of guide.md files: loading,
 * lookup by window, refresh, note removal, deletion and summaries. Notes are addressed by guide
 * index and note index, and several fields of the store remember such positions, so a change to
 * the lists must also shift or drop them. Many tests edit the folder behind the store's back and
 * then check what it returns, logs and forgets.
 */
#include <gtest/gtest.h>

#include "packs/learned_store.h"
#include "packs/pack_fixtures.h"
#include "platform/fake/fake_trash.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::write_text;

// The notes are appended straight after the closing header line, so they must bring their own "##
// " headings.
std::string guide_text(std::string_view app, std::string_view exe, std::string_view notes = "")
{
    return "---\napp: " + std::string(app) + "\nexe: " + std::string(exe) + "\n---\n" + std::string(notes);
}

WindowIdentity window_of(std::string exe, std::string title = "Doc - App")
{
    return WindowIdentity { std::move(exe), "App", std::nullopt, std::move(title) };
}

TEST(LearnedStore, FindsGuidesByExeOrPatternAndNewOnesFromDisk)
{
    test::TempDir dir;
    write_text(dir / "excel" / "guide.md", guide_text("Excel", "excel"));
    // With no exe line, the pattern is the only way to find this guide. It is anchored at the end,
    // so "Letter - Writer" matches.
    write_text(dir / "titled" / "guide.md", "---\napp: Titled\nwindow_title_pattern: - Writer$\n---\n");
    log::CaptureScope logs;
    auto store = learned_load_all(dir.path());
    EXPECT_TRUE(logs.contains(log::Level::info, "[guide] 'Excel': 0 notes (0 withheld) from " +
                                                    (dir / "excel" / "guide.md").string()));

    // The lookup ignores letter case: EXCEL finds the guide whose exe is excel.
    auto const excel = learned_load_guide(store, window_of("EXCEL"));
    ASSERT_TRUE(excel);
    EXPECT_EQ(store.guides[*excel].app, "Excel");
    auto const titled = learned_load_guide(store, window_of("soffice", "Letter - Writer"));
    ASSERT_TRUE(titled);
    EXPECT_EQ(store.guides[*titled].app, "Titled");
    // A guide with an exe is found only by its exe, whatever the title says.
    EXPECT_FALSE(learned_load_guide(store, window_of("calc", "Book - Excel")));

    // Written after the load, so only a lookup that goes back to disk can find it. The folder
    // carries the name that guide_folder_name gives for this exe.
    write_text(dir / "notepad__" / "guide.md", guide_text("Notepad++", "notepad++"));
    auto const dropped_in = learned_load_guide(store, window_of("notepad++"));
    ASSERT_TRUE(dropped_in);
    EXPECT_TRUE(logs.contains(log::Level::info, "[guide] 'Notepad++': 0 notes from " +
                                                    (dir / "notepad__" / "guide.md").string() +
                                                    " (new since startup)"));
    EXPECT_EQ(guide_folder_name("notepad++"), "notepad__");
    // Characters are replaced one for one: the space and the dot become underscores, while
    // letters, digits and the hyphen stay.
    EXPECT_EQ(guide_folder_name("my app.exe-2"), "my_app_exe-2");
    // With dots and slash replaced, the result is a single folder name and cannot point to a
    // parent folder.
    EXPECT_EQ(guide_folder_name("../x"), "___x");
}

TEST(LearnedStore, RefreshFollowsTheFileOnDisk)
{
    test::TempDir dir;
    auto const path = dir / "excel" / "guide.md";
    write_text(path, guide_text("Excel", "excel", "## A\nnames: X > A\nX > A.\n"));
    auto store = learned_load_all(dir.path());
    // Remembered positions are planted here so that the failed re-read below has something to
    // clear.
    store.prompt_notes = { { 0, 0 } };
    store.rewrite_request = RewriteRequest { { 0, 0 }, 1 };
    EXPECT_EQ(learned_refresh_guide(store, 0), GuideRefresh::unchanged);

    log::CaptureScope logs;
    write_text(path, "---\nbroken");
    // Two writes in quick succession can carry the same file time, and the change could then go
    // unnoticed. Moving the time five seconds past the stored one makes it certain to differ.
    std::filesystem::last_write_time(path, *store.guides[0].modified + std::chrono::seconds(5));
    EXPECT_EQ(learned_refresh_guide(store, 0), GuideRefresh::unreadable);
    EXPECT_TRUE(
        logs.contains(log::Level::warn,
                      "[guide] " + path.string() + " no longer parses -- not sent or written until it does"));
    // Positions into a guide that no longer reads must not outlive it, or a prompt or rewrite
    // could refer to notes that are out of date.
    EXPECT_TRUE(store.prompt_notes.empty());
    EXPECT_FALSE(store.rewrite_request);
    // The user's edit is never overwritten while it does not read, and the guide is not listed.
    learned_write_guide(store.guides, 0);
    EXPECT_EQ(test::read_file(path), "---\nbroken");
    EXPECT_TRUE(learned_summaries(store).empty());

    write_text(path, guide_text("Excel 2", "excel", "## B\nB text\n\n## C\nC text\n"));
    std::filesystem::last_write_time(path, *store.guides[0].modified + std::chrono::seconds(5));
    EXPECT_EQ(learned_refresh_guide(store, 0), GuideRefresh::reread);
    EXPECT_TRUE(
        logs.contains("[guide] 'Excel 2': " + path.string() + " changed on disk -- re-read, 2 notes"));
    EXPECT_FALSE(store.guides[0].unreadable);

    std::filesystem::remove(path);
    // A deleted file counts as a re-read that leaves no notes, yet the guide keeps its place in
    // the list, so indexes to it stay valid. The second refresh reports unchanged, so the deletion
    // is handled only once.
    EXPECT_EQ(learned_refresh_guide(store, 0), GuideRefresh::reread);
    EXPECT_TRUE(
        logs.contains("[guide] 'Excel 2': " + path.string() + " was deleted -- the guide starts empty"));
    EXPECT_TRUE(store.guides[0].notes.empty());
    EXPECT_EQ(learned_refresh_guide(store, 0), GuideRefresh::unchanged);
}

TEST(LearnedStore, RemovingANoteKeepsRememberedPositionsOnTheirNotes)
{
    LearnedGuides store;
    store.guides.resize(2);
    store.guides[0].notes.resize(3);
    store.guides[1].notes.resize(2);
    // Removing note 1 of guide 0 has three outcomes for a position: {0, 2} moves down to {0, 1},
    // {0, 1} itself is dropped, and {0, 0} and those in guide 1 stay as they are.
    store.last_note = NotePosition { 0, 2 };
    store.rewrite_request = RewriteRequest { { 0, 1 }, 1 };
    store.pending_step = PendingStep { true, { 0, 1 }, "excel", "Cells", false, true };
    store.prompt_notes = { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 1 } };
    store.confirmed_in_run = { { 0, 2 }, { 1, 0 } };
    learned_remove_note(store, 0, 1);
    EXPECT_EQ(store.guides[0].notes.size(), 2u);
    EXPECT_EQ(store.last_note, (NotePosition { 0, 1 }));
    // The request was for the removed note, so it goes entirely.
    EXPECT_FALSE(store.rewrite_request);
    // The pending step survives the removal and only loses its match, since the note it had
    // matched is gone.
    EXPECT_FALSE(store.pending_step->matched);
    // The {0, 1} here is the former {0, 2}, not the removed note.
    EXPECT_EQ(store.prompt_notes, (std::vector<NotePosition> { { 0, 0 }, { 0, 1 }, { 1, 1 } }));
    EXPECT_EQ(store.confirmed_in_run, (std::vector<NotePosition> { { 0, 1 }, { 1, 0 } }));
}

TEST(LearnedStore, DeletingSendsTheGuideAndItsEmptiedFolderToTheTrash)
{
    test::TempDir dir;
    write_text(dir / "excel" / "guide.md", guide_text("Excel", "excel"));
    write_text(dir / "word" / "guide.md", guide_text("Word", "word"));
    // A file of the user's own keeps the word folder from being empty, so only its guide.md may go
    // to the trash.
    write_text(dir / "word" / "notes.txt", "mine");
    auto store = learned_load_all(dir.path());
    // State left from a run, which the deletions below must reset.
    store.failed_try = true;
    store.counted_sessions[0] = "s";
    FakeTrash trash;
    // The fake has to take the file off the disk, or the excel folder would never become empty and
    // would not follow its guide.
    trash.remove_from_disk = true;

    // Another letter case is another exe: nothing happens and nothing fails.
    EXPECT_TRUE(learned_delete_guide(store, trash, "EXCEL"));
    EXPECT_TRUE(trash.trashed().empty());

    log::CaptureScope logs;
    ASSERT_TRUE(learned_delete_guide(store, trash, "excel"));
    ASSERT_TRUE(learned_delete_guide(store, trash, "word"));
    std::vector<std::filesystem::path> const expected { dir / "excel" / "guide.md", dir / "excel",
                                                        dir / "word" / "guide.md" };
    auto trashed = trash.trashed();
    // Both lists are sorted so that the comparison covers which paths were trashed and not their
    // order.
    std::sort(trashed.begin(), trashed.end());
    auto sorted_expected = expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(trashed, sorted_expected);
    EXPECT_TRUE(logs.contains("[guide] 'Excel': deleted from Settings -- " +
                              (dir / "excel" / "guide.md").string() + " to the trash"));
    EXPECT_TRUE(store.guides.empty());
    EXPECT_FALSE(store.failed_try);
    EXPECT_TRUE(store.counted_sessions.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "word" / "notes.txt"));
}

TEST(LearnedStore, AFailedTrashMoveKeepsTheGuide)
{
    test::TempDir dir;
    write_text(dir / "excel" / "guide.md", guide_text("Excel", "excel"));
    auto store = learned_load_all(dir.path());
    FakeTrash trash;
    trash.fail_with = "locked";
    auto const deleted = learned_delete_guide(store, trash, "excel");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().render(),
              "trash failed for " + (dir / "excel" / "guide.md").string() + ": locked");
    // The guide leaves the store only once the trash has accepted its file, so after a failure it
    // is still listed and the deletion can be tried again.
    EXPECT_EQ(learned_summaries(store).size(), 1u);
}

TEST(LearnedStore, SummariesListReadableGuidesByLowerCasedApp)
{
    test::TempDir dir;
    write_text(
        dir / "g" / "guide.md",
        guide_text("Gamma", "g", "## A\nstatus: withheld 2026-01-01, sessions 1, reason r\nx\n\n## B\ny\n"));
    write_text(dir / "b" / "guide.md", guide_text("beta", "b"));
    auto store = learned_load_all(dir.path());
    // Dropped in after start-up; one created in memory and never written is left out.
    write_text(dir / "a" / "guide.md", "---\napp: alpha2\nwindow_title_pattern: x\n---\n");
    store.guides.push_back(new_learned_guide("Aardvark", "aardvark", dir / "aardvark" / "guide.md"));
    auto const rows = learned_summaries(store);
    // Each row holds app, exe, number of notes and how many of them are withheld: Gamma has two,
    // one withheld. Plain byte order would put "Gamma" first because of its capital, so this order
    // shows that the lower-cased names are compared. A guide without an exe gets an empty string.
    std::vector<LearnedGuideSummary> const expected { { "alpha2", "", 0, 0 },
                                                      { "beta", "b", 0, 0 },
                                                      { "Gamma", "g", 2, 1 } };
    EXPECT_EQ(rows, expected);
}

TEST(LearnedStore, SwitchedOffReadsNothing)
{
    test::TempDir dir;
    // A readable guide is on disk, so the empty results below come from the switch and not from an
    // empty folder.
    write_text(dir / "excel" / "guide.md", guide_text("Excel", "excel"));
    log::CaptureScope logs;
    auto store = learned_disabled(dir.path());
    EXPECT_TRUE(logs.contains(log::Level::info, "[guide] learned notes off (LEARNED_NOTES=false)"));
    EXPECT_TRUE(store.off);
    // Summaries otherwise pick up guides added to the folder after loading, so this also checks
    // that a switched-off store does not go back to disk.
    EXPECT_TRUE(learned_summaries(store).empty());
    EXPECT_TRUE(store.guides.empty());
}

} // namespace
} // namespace korivane
