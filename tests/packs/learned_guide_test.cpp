/*
 * Checks the guide.md format from both sides: header and notes parsed from text, the same guide
 * rendered back, and the layer that reads, writes and scans guides on disk. The format tests pass
 * literal text through one helper and compare the resulting struct, while the disk tests each work
 * in their own temporary folder. A write goes by way of guide.md.tmp beside the target, and the
 * tests lean on that name both to see it gone after success and to force a failure.
 */
#include <gtest/gtest.h>

#include "packs/learned_guide.h"
#include "packs/pack_fixtures.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

std::filesystem::path guide_fixture(std::string_view name)
{
    return std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "packs" / "guides" / std::string(name);
}

// A failed parse marks the test as failed but does not stop it: the caller carries on with a
// default guide. ASSERT_TRUE cannot be used here, because it returns nothing and this function
// returns a value.
LearnedGuide parsed(std::string_view text)
{
    auto guide = parse_guide_md(text, "/learned/x/guide.md");
    EXPECT_TRUE(guide.has_value()) << text;
    return guide.value_or(LearnedGuide {});
}

TEST(LearnedGuideFile, WritesAndReadsBackByteForByte)
{
    test::TempDir dir;
    auto const source = test::read_file(guide_fixture("full.md"));
    auto guide = parsed(source);
    EXPECT_EQ(guide.app, "Sheets: Pro");
    EXPECT_EQ(guide.exe, "sheets");
    ASSERT_TRUE(guide.window_title_pattern);
    EXPECT_TRUE(guide.window_title_pattern->is_match("Book - SHEETS"));
    ASSERT_EQ(guide.notes.size(), 3u);
    EXPECT_EQ(guide.notes[0].status, NoteStatus(ConfirmedStatus { 3, "2026-01-02", "1.2.3.4" }));
    // The reason is cut off first, so its commas stay.
    EXPECT_EQ(guide.notes[1].status,
              NoteStatus(WithheldStatus { "2026-01-05", 2, "", "\"Chart\" not on screen, after all" }));
    EXPECT_EQ(guide.notes[2].status, NoteStatus());

    // No step here creates the sheets folder, so the write has to make it.
    guide.path = dir / "sheets" / "guide.md";
    ASSERT_TRUE(write_guide_md(guide));
    EXPECT_EQ(test::read_file(guide.path), source);
    EXPECT_TRUE(guide.modified.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "sheets" / "guide.md.tmp"));
    auto const reread = read_guide_file(guide.path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->notes, guide.notes);
    // The write stores the file's time in the guide it was given. That must equal what a later
    // read finds, or the guide's own write would look like a change made on disk.
    EXPECT_EQ(reread->modified, guide.modified);
}

TEST(LearnedGuideFile, NewGuideWithoutNotesIsItsHeaderOnly)
{
    auto guide = new_learned_guide("", "EXCEL", "/x/guide.md");
    // The exe is lower-cased, while the empty app still gets its line, which reads back as an
    // empty string.
    EXPECT_EQ(render_guide_md(guide), "---\napp: \nexe: excel\n---\n");
    auto const back = parsed(render_guide_md(guide));
    EXPECT_EQ(back.app, "");
    EXPECT_TRUE(back.notes.empty());
}

TEST(LearnedGuideFile, ReadingEdgeCases)
{
    // Carriage-return line ends read as line feeds do.
    auto const crlf = parsed(test::read_file(guide_fixture("crlf.md")));
    EXPECT_EQ(crlf.app, "Crlf");
    ASSERT_EQ(crlf.notes.size(), 1u);
    EXPECT_EQ(crlf.notes[0].text, "Some text");

    struct Case {
        std::string_view text;
        bool reads;
    };
    // A header reads only if it opens at the very first byte, is closed, and names a non-empty exe
    // or a pattern. A byte order mark breaks the first rule, and a pattern that does not compile
    // rejects the guide even beside a good exe. Keys match by exact case, but the closing line
    // needs no line feed.
    for (auto const& c : std::vector<Case> {
             { "\xEF\xBB\xBF---\nexe: a\n---\n", false },
             { "---\nexe: \n---\n", false },
             { "---\nexe: \nwindow_title_pattern: x\n---\n", true },
             { "---\nexe: a\nwindow_title_pattern: (\n---\n", false },
             { "---\nApp: a\nEXE: b\n---\n", false },
             { "---\nexe: a\n", false },
             { "---\nexe: a\n---", true },
         })
        EXPECT_EQ(parse_guide_md(c.text, "/g").has_value(), c.reads) << c.text;

    // The value is all that follows the first colon, trimmed, so a colon inside it stays. The
    // pattern is what lets this header read without an exe.
    auto const header = parsed("---\napp:  A: B  \nexe: X\nexe: \nwindow_title_pattern: t\n---\n");
    EXPECT_EQ(header.app, "A: B");
    // The later empty "exe" line clears the earlier one.
    EXPECT_EQ(header.exe, std::nullopt);

    auto const notes = parsed("---\nexe: a\n---\n## ## Marked\nwhen: Ribbon, , Home Tab\nwhen: more\n"
                              "names: A > B\nnames: C>D > \nstatus: confirmed X\nfirst\n  second  \nthird\n\n"
                              "## Empty\nstatus: withheld 2026-01-01\n\n## \nnot a heading\n\n"
                              "## Bare\nstatus: confirmed\nwhen: x\n"
                              "## Plain\nstatus: Confirmed 4\nUse Format > Cells > Number; then pick Date\n"
                              "## Counted\nstatus: withheld 2026-01-01, sessions +7, app 9.9, reason r\nt\n"
                              "## Letter\nstatus: confirmed 2, last 2026-02-02, last 2026-03-03\nt\n");
    // Seven headings give four notes: Empty and Bare have no text, and the one with a blank
    // heading is dropped along with the line below it.
    ASSERT_EQ(notes.notes.size(), 4u);
    auto const& marked = notes.notes[0];
    EXPECT_EQ(marked.heading, "Marked");
    // Repeated "when" lines add up, split at commas, lower-cased and with blank items left out.
    EXPECT_EQ(marked.when, (std::vector<std::string> { "ribbon", "home tab", "more" }));
    // A later "names" line replaces the earlier one, so A and B are gone.
    EXPECT_EQ(marked.names, (std::vector<std::string> { "C", "D" }));
    EXPECT_EQ(marked.text, "first second third");
    // A count that is not a number falls back to 1.
    EXPECT_EQ(marked.status, NoteStatus(ConfirmedStatus { 1, "", "" }));
    auto const& plain = notes.notes[1];
    EXPECT_EQ(plain.status, NoteStatus());
    // Without a "names" line the names come from the menu path in the text, which ends at the
    // semicolon.
    EXPECT_EQ(plain.names, (std::vector<std::string> { "Use Format", "Cells", "Number" }));
    EXPECT_EQ(notes.notes[2].status, NoteStatus(WithheldStatus { "2026-01-01", 7, "9.9", "r" }));
    EXPECT_EQ(notes.notes[3].status, NoteStatus(ConfirmedStatus { 2, "2026-03-03", "" }));

    auto const no_sessions = parsed("---\nexe: a\n---\n## N\nstatus: withheld 2026-01-01, reason a, b\nt\n");
    EXPECT_EQ(no_sessions.notes[0].status, NoteStatus(WithheldStatus { "2026-01-01", 0, "", "a, b" }));
}

TEST(LearnedGuideFile, ReadingFilesAndTheFolder)
{
    test::TempDir dir;
    testing::write_text(dir / "good" / "guide.md", "---\nexe: good\n---\n");
    testing::write_text(dir / "broken" / "guide.md", "no header");
    testing::write_text(dir / "binary" / "guide.md", "---\nexe: \xff\n---\n");
    testing::write_text(dir / "plain-file", "x");
    std::filesystem::create_directories(dir / "empty");
    log::CaptureScope logs;
    auto const guides = read_learned_folder(dir.path());
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_EQ(guides[0].exe, "good");
    EXPECT_TRUE(guides[0].modified);
    // Comparing the whole list also shows that the invalid UTF-8 guide, the loose file and the
    // empty folder are passed over without a logged line.
    EXPECT_EQ(logs.texts(), (std::vector<std::string> { "skipping learned guide at " +
                                                        (dir / "broken" / "guide.md").string() +
                                                        ": no exe or window_title_pattern" }));
    EXPECT_TRUE(read_learned_folder(dir / "missing").empty());
}

TEST(LearnedGuideFile, FailedWriteLeavesTheOldFile)
{
    test::TempDir dir;
    auto guide = new_learned_guide("A", "a", dir / "a" / "guide.md");
    ASSERT_TRUE(write_guide_md(guide));
    auto const before = test::read_file(guide.path);
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(dir / "a" / "guide.md.tmp");
    // A changed app makes any partial overwrite show up in the comparison below.
    guide.app = "B";
    EXPECT_FALSE(write_guide_md(guide));
    EXPECT_EQ(test::read_file(guide.path), before);

    auto blocked = new_learned_guide("A", "a", dir / "plain" / "guide.md");
    testing::write_text(dir / "plain", "a file where the folder should be");
    EXPECT_FALSE(write_guide_md(blocked));
}

} // namespace
} // namespace korivane
