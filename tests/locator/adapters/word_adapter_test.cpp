#include <gtest/gtest.h>

#include "locator/adapters/word_adapter.h"
#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_client_origins.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_office.h"
#include "support/window_facts.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr WindowId WORD_WINDOW = 0x40;

class WordFixture : public ::testing::Test {
protected:
    WordFixture()
    {
        auto facts = testing::app_window(WORD_WINDOW, 9, "Document1 - Word");
        facts.class_name = "OpusApp";
        desktop.add_window(facts);
        // The line width decides where text wraps, and with it every expected y value. Tests that
        // need a break at another place set their own width before locating.
        word->layout.columns = 40;
        FakeWord::install(office, word);
    }

    // Stored as UTF-32, so one element is one character and the offsets in expected details count
    // characters, not UTF-8 bytes.
    void set_text(std::string_view text) { word->text = unicode::to_utf32(text); }
    AdapterPorts ports() { return { desktop.windows_port, a11y, office, origins }; }
    Result<AdapterHit> locate(AdapterQuery const& query)
    {
        return WordAdapter {}.locate(ports(), WORD_WINDOW, query);
    }
    // The order of the arguments differs from the order of the fields: avoid comes second in the
    // query and nearby last. The role is fixed to text, which the adapter accepts.
    static AdapterQuery query(std::string target, std::optional<std::string> nearby = std::nullopt,
                              std::vector<Rect> avoid = {})
    {
        return { std::move(target), std::move(avoid), "text", std::move(nearby) };
    }

    FakeDesktop desktop;
    FakeA11y a11y;
    FakeOfficeAutomation office;
    FakeClientOrigins origins { desktop };
    std::shared_ptr<FakeWord> word = std::make_shared<FakeWord>();
};

TEST_F(WordFixture, AppliesOnlyToTextRolesOfThreeBytesInWordWindows)
{
    struct Case {
        std::optional<std::string> role;
        std::string target;
        bool applies;
    };
    // Unlike the PowerPoint adapter, this one refuses the textbox role. Two letters are too short,
    // and a missing role is refused as well.
    Case const cases[] = {
        { "heading", "Summary", true },  { "other", " abc ", true },  { "text", "ab", false },
        { "textbox", "Summary", false }, { "button", "Save", false }, { std::nullopt, "Summary", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(WordAdapter {}.applies(ports(), WORD_WINDOW, { c.target, {}, c.role, std::nullopt }),
                  c.applies)
            << c.target;
}

TEST_F(WordFixture, ASoleOccurrenceIsMeasuredWithGetPoint)
{
    set_text("Intro text. Summary of results.");
    auto const hit = locate(query("  summary ", "results"));
    ASSERT_TRUE(hit);
    ASSERT_TRUE(hit->match);
    // Characters 12..19 on the first line: 8 pixels each from (100, 200).
    EXPECT_EQ(hit->match->rect, (Rect { 196, 200, 56, 20 }));
    // The label is the trimmed query, not the spelling in the document, which has a capital S.
    EXPECT_EQ(hit->match->label, "summary");
    EXPECT_EQ(hit->match->method, "WordText");
    EXPECT_EQ(hit->detail, "Find hit 1 of 1 at chars 12..19 (nearby-corroborated)");
    // The same single hit is reported with another reason, because this query has no nearby text
    // to confirm it.
    EXPECT_EQ(locate(query("Summary"))->detail, "Find hit 1 of 1 at chars 12..19 (sole occurrence)");
}

TEST_F(WordFixture, MissesSayWhy)
{
    set_text("Nothing here.");
    EXPECT_EQ(locate(query("Summary"))->detail, "Find: Summary not present in the document text");
    office.running.clear();
    EXPECT_EQ(locate(query("Summary"))->detail,
              "no COM instance: GetActiveObject(Word.Application) — instance not running?");
    // Installing again puts the application back among the running ones, so the next miss comes
    // from the caption and not from the missing instance.
    FakeWord::install(office, word);
    word->captions = { "Document12" };
    word->active_window = 1;
    EXPECT_EQ(
        locate(query("Summary"))->detail,
        "no COM window matches target title Document1 - Word — refusing to use another window's geometry");
}

TEST_F(WordFixture, AFailingFindIsAnError)
{
    set_text("Summary");
    // A search that cannot run is an error. Reporting a miss would wrongly say that the text is
    // absent.
    office.failing_members.insert("Execute");
    auto const hit = locate(query("Summary"));
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().message(), "Invoke(Execute)");
}

TEST_F(WordFixture, NearbyTextChoosesAmongOccurrencesOrGivesAlternatives)
{
    // Two occurrences, one per line.
    word->layout.columns = 39;
    // The first sentence with its two trailing spaces is exactly 39 characters long, so the second
    // Total opens line two and y tells which occurrence was chosen.
    set_text("Total: see the annual figures below..  Total: see the monthly figures below..");
    auto const annual = locate(query("Total", "annual"));
    ASSERT_TRUE(annual->match);
    EXPECT_EQ(annual->match->rect.y, 200);
    auto const monthly = locate(query("Total", "monthly"));
    ASSERT_TRUE(monthly->match);
    EXPECT_EQ(monthly->match->rect.y, 220);

    // "abc" sits 7 characters from both occurrences.
    word->layout.columns = 40;
    set_text("Total abc     Total");
    auto const tie = locate(query("Total", "abc"));
    // Equal distances are not settled in favour of the first occurrence. The result has no match
    // and offers both as alternatives.
    EXPECT_FALSE(tie->match);
    EXPECT_EQ(tie->detail, "2 occurrences of Total, none singled out by nearby_text — ambiguous (2 visible)");
    EXPECT_EQ(tie->alternatives.size(), 2u);
}

TEST_F(WordFixture, NearbyDistancesCountCharactersNotBytes)
{
    // Before the fix the accented words pushed the byte position of "menu" far from the second
    // occurrence's character offset, so the first, farther one won.
    WordOccurrence first { "Open the big menu ééééééééééééééééééé Open", 1, 0, 0, 4 };
    WordOccurrence second { "ééééééééééééééééééé Open menu", 2, 20, 50, 54 };
    // Calls the choice directly with hand-made occurrences, so no layout is involved. Each é is
    // one character but two bytes in UTF-8, so a byte offset past these letters is too large by
    // one for each of them.
    auto const picked = word_pick_by_nearby({ first, second }, "menu");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->index, 2);
}

TEST_F(WordFixture, OnlyTheFirstThirtyOccurrencesAreCollected)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Item ";
    set_text(text);
    // Wide enough for all 200 characters on one line, so no occurrence is lost to wrapping or
    // scrolling and the two limits show by themselves.
    word->layout.columns = 1000;
    auto const hit = locate(query("Item"));
    // Two separate caps: collecting stops at 30 of the 40 occurrences, and at most 5 are measured
    // and offered. The 5 visible is therefore a limit, not a count of what is on the screen.
    EXPECT_EQ(hit->detail, "30 occurrences of Item, none singled out by nearby_text — ambiguous (5 visible)");
    EXPECT_EQ(hit->alternatives.size(), 5u);
}

TEST_F(WordFixture, RejectedOccurrencesAreAvoided)
{
    // The first part is 40 characters long with its final space, so the second Total starts at
    // offset 40, the beginning of line two at y = 220.
    set_text("Total one.............................. Total two");
    word->layout.visible_lines = 1;
    // Must equal the first occurrence's measured rectangle: 5 letters of 8 pixels are 40 wide.
    Rect const first { 100, 200, 40, 20 };
    // The second occurrence is scrolled out of view: nothing resolvable remains.
    EXPECT_EQ(locate(query("Total", std::nullopt, { first }))->detail,
              "all resolvable occurrences of Total were already rejected");
    word->layout.visible_lines = 5;
    auto const hit = locate(query("Total", std::nullopt, { first }));
    ASSERT_TRUE(hit->match);
    EXPECT_EQ(hit->match->rect.y, 220);
    // The hit keeps its number from before the filtering, 2 of 2, while the reason says that just
    // one was left to choose from.
    EXPECT_EQ(hit->detail, "Find hit 2 of 2 at chars 40..45 (sole occurrence, after avoid filtering)");
}

TEST_F(WordFixture, StateBlockDescribesCursorSelectionStyleAndParagraph)
{
    word->page = 2;
    word->pages = 5;
    word->section = 2;
    word->sections = 3;
    word->line = 14;
    word->selection_type = 2;
    set_text("abcdef");
    word->selection_start = 1;
    // The selection length is end minus start, 4 - 1 = 3.
    word->selection_end = 4;
    word->style = " Heading 1 ";
    // Word ends a table cell's text with these two control characters. They must not reach the
    // quoted line, just as the spaces around the style name are removed.
    word->paragraph = "Quarterly results\r\x07";
    EXPECT_EQ(
        word_state_block(ports(), WORD_WINDOW).value(),
        "\n[App State — Word] authoritative for the fields listed here; the screenshot cannot show the text "
        "cursor at all, so trust these over anything you infer about where the cursor is.\n"
        "Cursor: page 2 of 5, section 2 of 3, line 14, in the main body\n"
        "Selection: 3 characters selected\n"
        "Paragraph style: Heading 1\n"
        "Paragraph: \"Quarterly results\"\n");
}

TEST_F(WordFixture, StateBlockLinesForHeadersLongParagraphsAndMissingReads)
{
    word->story_type = 9;
    word->paragraph = std::string(100, 'x');
    auto const block = word_state_block(ports(), WORD_WINDOW).value();
    EXPECT_NE(block.find("Cursor: page 1 of 1, line 1, in the footer\n"), std::string::npos);
    EXPECT_NE(block.find("Selection: none (insertion point only)\n"), std::string::npos);
    // A paragraph is cut after 90 characters, and its full length is given so that the reader
    // knows text is missing.
    EXPECT_NE(block.find("Paragraph: \"" + std::string(90, 'x') + "…\" (100 characters in full)\n"),
              std::string::npos);

    // Assigning replaces the set, so each case fails just the members named in it. Without the
    // selection type or the story type there is no block at all.
    office.failing_members = { "Type" };
    EXPECT_FALSE(word_state_block(ports(), WORD_WINDOW));
    office.failing_members = { "StoryType" };
    EXPECT_FALSE(word_state_block(ports(), WORD_WINDOW));
    office.failing_members = { "Information", "Paragraphs" };
    // Other failed reads merely drop their own part: page and line leave the cursor line, and the
    // paragraph line goes. The offset 181 is the byte length of the fixed heading, in which the
    // long dash takes three bytes.
    EXPECT_EQ(word_state_block(ports(), WORD_WINDOW).value().substr(181),
              "Cursor: in the footer\nSelection: none (insertion point only)\nParagraph style: Normal\n");
    office.running.clear();
    EXPECT_FALSE(word_state_block(ports(), WORD_WINDOW));
}

} // namespace
} // namespace korivane
