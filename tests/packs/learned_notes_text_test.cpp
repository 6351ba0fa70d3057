#include <gtest/gtest.h>

#include "packs/learned_notes_text.h"

namespace korivane {
namespace {

LearnedNote note(std::string heading, std::string text, std::vector<std::string> when = {},
                 NoteStatus status = {})
{
    return LearnedNote { std::move(heading), std::move(when), {}, std::move(text), std::move(status) };
}

LearnedGuide guide_of(std::vector<LearnedNote> notes, std::string app = "Calc")
{
    LearnedGuide guide;
    guide.app = std::move(app);
    guide.notes = std::move(notes);
    return guide;
}

constexpr std::string_view HEADER =
    "\n[Learned notes: Calc] From earlier sessions on this computer. They can be out "
    "of date: when the screen disagrees, follow the screen.\n";

TEST(LearnedNotesText, WithheldNotesNeverAppear)
{
    WithheldStatus const withheld { "2026-01-01", 0, "", "r" };
    auto const all_withheld = guide_of({ note("Cells", "format cells", { "cells" }, withheld) });
    auto const nothing = learned_notes_text(all_withheld, "format cells");
    EXPECT_EQ(nothing.text, "");
    EXPECT_TRUE(nothing.listed.empty());

    auto const block =
        learned_notes_text(guide_of({ note("Hidden", "x", {}, withheld), note("Shown", "y") }, ""), "hidden");
    EXPECT_EQ(block.text,
              "\n[Learned notes: this application] From earlier sessions on this computer. They can "
              "be out of date: when the screen disagrees, follow the screen.\n- Shown: y\n");
    EXPECT_EQ(block.listed, (std::vector<std::size_t> { 1 }));
}

TEST(LearnedNotesText, RankingStartsAbove1600Bytes)
{
    // Headings and texts of 1600 bytes in all: every note written out in file order.
    auto notes = std::vector<LearnedNote> { note("Alpha", std::string(795, 'a')),
                                            note("Beta", std::string(796, 'b')) };
    auto const full = learned_notes_text(guide_of(notes), "unrelated");
    EXPECT_EQ(full.listed, (std::vector<std::size_t> { 0, 1 }));
    EXPECT_EQ(full.text,
              std::string(HEADER) + "- Alpha: " + notes[0].text + "\n- Beta: " + notes[1].text + "\n");

    // One byte more: ranked, and a task sharing no word names every note.
    notes[1].text += 'b';
    auto const ranked = learned_notes_text(guide_of(notes), "unrelated");
    EXPECT_TRUE(ranked.listed.empty());
    EXPECT_EQ(ranked.text,
              std::string(HEADER) + "Other notes kept for this app (not relevant here): Alpha; Beta\n");
}

TEST(LearnedNotesText, RankedNotesComeByScoreThenFileOrder)
{
    std::vector<LearnedNote> notes;
    for (int i = 0; i < 7; ++i)
        notes.push_back(note("Note" + std::to_string(i), std::string(300, 'x'), { "chart" }));
    // Three task words match this one: it leads although it comes last in the file.
    notes.push_back(note("Pivot table", std::string(10, 'y'), { "pivot chart" }));
    auto const block = learned_notes_text(guide_of(notes), "pivot table chart ok");
    EXPECT_EQ(block.listed, (std::vector<std::size_t> { 7, 0, 1, 2, 3 }));
    EXPECT_TRUE(
        block.text.ends_with("Other notes kept for this app (not relevant here): Note4; Note5; Note6\n"))
        << block.text;
}

TEST(LearnedNotesText, RankingWordsAndRelevance)
{
    // Words of one or two bytes never count; three-byte characters count from one on.
    EXPECT_EQ(ranking_words("Go to the 表 Sheet, ok!"), (std::vector<std::string> { "the", "表", "sheet" }));
    auto const cells = note("Format Cells", "t", { "number format" });
    // Each task word counts as often as it occurs; plurals do not match.
    EXPECT_EQ(note_relevance(cells, ranking_words("format format cell number")), 3u);
    EXPECT_EQ(note_relevance(cells, ranking_words("formats")), 0u);
}

} // namespace
} // namespace korivane
