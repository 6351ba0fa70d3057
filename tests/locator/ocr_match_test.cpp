/*
 * Exercises the matcher that picks, from recognised items, the one that fits a target text. It
 * goes from equal text, through text equal after folding look-alike characters and whole words
 * contained either way, to mere similarity. A request can narrow the pool with a model box, avoid
 * boxes and a confidence floor, while role or nearby text settles the choice between matches. When
 * the search inside the box fails it is repeated without the box, and its strategies then start
 * with nb-. The last tests cover the text helpers and the isolation measure.
 */
#include <gtest/gtest.h>

#include "locator/ocr_match.h"

namespace korivane {
namespace {

// The default geometry puts the centre at (20, 8), which the avoid rows rely on.
OcrItem word(std::string text, std::int32_t x = 0, std::int32_t y = 0, std::uint32_t width = 40,
             std::uint32_t height = 16)
{
    return { std::move(text), { x, y, width, height }, OCR_WORD_WEIGHT };
}

// Carries the line weight, by which ocr_isolation tells lines from words.
OcrItem line(std::string text, std::int32_t x = 0, std::int32_t y = 0, std::uint32_t width = 200,
             std::uint32_t height = 16)
{
    return { std::move(text), { x, y, width, height }, OCR_LINE_WEIGHT };
}

// The hit points into the caller's items, so this must be given the same vector that the matcher
// was given, and that vector has to outlive the result.
std::optional<std::size_t> hit_index(OcrMatchResult const& result, std::vector<OcrItem> const& items)
{
    if (!result.hit)
        return std::nullopt;
    return static_cast<std::size_t>(result.hit - items.data());
}

// Similarity is 2 x the characters shared in order / the sum of both lengths. In the fuzzy-t3 rows
// the items score 30 / 41 = 0.73 and 28 / 40 = 0.70. With a box the one nearer its centre wins,
// although it scores less; without a box the higher score wins.
TEST(OcrMatchTarget, TiersWindowsAndChoices)
{
    // Strategy and hit are both empty for a miss. In the avoid rows the first word's centre is
    // (20, 8): a box of 21 x 9 at the origin holds it, one of 20 x 8 ends just before it.
    struct Case {
        std::string name;
        std::string target;
        std::vector<OcrItem> items;
        OcrMatchRequest request;
        std::optional<std::string> strategy;
        std::optional<std::size_t> hit;
    };
    // Sixty characters is the longest text that can be a match. A longer item can still serve as
    // an anchor when it contains the nearby text.
    std::string const sixty(60, 'a');
    Rect const box { 400, 400, 40, 20 }; // window x 280..560, y 340..480; centre (420, 410)
    // Two rows look alike but differ. With Cancel outside the window no item is left in it, so the
    // whole pool is used at once and the strategy is plain exact; with Cancel inside, the first
    // search fails and the repeat reports nb-exact. For a button the larger area wins among texts
    // within a height band that grows with image_height: at 1000 a text 60 high loses to one 20
    // high, at 2000 it wins. In 32 bits 0xFFFFFFFF squared would wrap to 1 and turn both area rows
    // around.
    std::vector<Case> const cases {
        { "empty target", "", { word("Save") }, {}, std::nullopt, std::nullopt },
        { "no items", "Save", {}, {}, std::nullopt, std::nullopt },
        { "punctuation around the target", "Save.", { word("Open"), word("Save") }, {}, "exact", 1 },
        { "punctuation around the item", "Save.", { word("save:") }, {}, "exact", 0 },
        { "trailing ellipsis of the target", "Save As…", { word("Save As") }, {}, "exact", 0 },
        { "ellipsis alone stays", "...", { word("...") }, {}, std::nullopt, std::nullopt },
        { "zero read for O", "Options", { word("0ptions") }, {}, "exact-folded", 0 },
        { "capital I read as l", "Insert", { word("lnsert") }, {}, "exact-folded", 0 },
        { "one-character target never folds", "O", { word("0") }, {}, std::nullopt, std::nullopt },
        { "digits in brackets", "12", { word("(12)") }, {}, "exact", 0 },
        { "digits alone must equal the target's",
          "Zoom 100%",
          { word("1000"), word("100%") },
          {},
          std::nullopt,
          std::nullopt },
        { "item as whole words inside the target", "Save as PDF", { word("Save as") }, {}, "substring", 0 },
        { "item too short against a two-word target",
          "Save file",
          { word("Save") },
          {},
          std::nullopt,
          std::nullopt },
        { "target as whole words inside the item",
          "Save file",
          { word("Save"), word("Save file now") },
          {},
          "substring",
          1 },
        { "part of a word is not a whole word",
          "Save",
          { word("Autosave settings") },
          {},
          std::nullopt,
          std::nullopt },
        { "Chinese inside a longer item", "保存", { word("另存为"), word("保存文件") }, {}, "substring", 1 },
        { "sixty characters is still an item", sixty, { word(sixty) }, {}, "exact", 0 },
        { "sixty-one characters is not", sixty + "a", { word(sixty + "a") }, {}, std::nullopt, std::nullopt },
        { "low confidence is left out",
          "Save",
          { { "Save", { 0, 0, 40, 16 }, 0.4f } },
          {},
          std::nullopt,
          std::nullopt },
        { "a lower threshold lets it in",
          "Save",
          { { "Save", { 0, 0, 40, 16 }, 0.4f } },
          { .min_confidence = 0.3f },
          "exact",
          0 },
        { "avoid box drops the item whose centre it holds",
          "Save",
          { word("Save", 0, 0), word("Save", 100, 0) },
          { .avoid = { { 0, 0, 21, 9 } } },
          "exact",
          1 },
        { "avoid box just short of the centre",
          "Save",
          { word("Save", 0, 0), word("Save", 100, 0) },
          { .avoid = { { 0, 0, 20, 8 } } },
          "exact",
          0 },
        { "match outside the window ignored",
          "Save",
          { word("Save", 0, 0), word("Save", 420, 420) },
          { .model_box = box, .image_width = 1920, .image_height = 1080 },
          "exact",
          1 },
        { "window never empties the pool",
          "Save",
          { word("Save", 0, 0), word("Cancel", 1500, 900) },
          { .model_box = box, .image_width = 1920, .image_height = 1080 },
          "exact",
          0 },
        { "found only without the box",
          "Save",
          { word("Save", 0, 0), word("Cancel", 420, 420) },
          { .model_box = box, .image_width = 1920, .image_height = 1080 },
          "nb-exact",
          0 },
        { "button prefers text no taller than the band",
          "OK",
          { word("OK", 0, 0, 200, 60), word("OK", 0, 100, 20, 20) },
          { .role = "button", .image_height = 1000 },
          "exact",
          1 },
        { "a taller image widens the band",
          "OK",
          { word("OK", 0, 0, 200, 60), word("OK", 0, 100, 20, 20) },
          { .role = "Button", .image_height = 2000 },
          "exact",
          0 },
        { "equal areas go to the later control",
          "OK",
          { word("OK", 0, 0), word("OK", 0, 100) },
          { .role = "tab" },
          "exact",
          1 },
        // Areas of the widest extents need all 64 bits: 0xFFFFFFFF squared must not wrap.
        { "the largest possible area is the largest for a control",
          "OK",
          { word("OK", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF), word("OK", 0, 100, 100, 100) },
          { .role = "button" },
          "exact",
          0 },
        { "and not the smallest for a link",
          "OK",
          { word("OK", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF), word("OK", 0, 100, 100, 100) },
          { .role = "link" },
          "exact",
          1 },
        { "link prefers the smaller",
          "Help",
          { word("Help", 0, 0, 80, 30), word("Help", 0, 100, 40, 16) },
          { .role = "link" },
          "exact",
          1 },
        { "other roles take the first",
          "Help",
          { word("Help", 0, 0, 80, 30), word("Help", 0, 100, 40, 16) },
          { .role = "heading" },
          "exact",
          0 },
        { "nearby text anchors the choice",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300), word("Shipping address", 0, 330, 120) },
          { .nearby_text = "Shipping address" },
          "exact",
          1 },
        { "anchor from a low-confidence item",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300), { "Shipping address", { 0, 330, 120, 16 }, 0.1f } },
          { .nearby_text = "Shipping address" },
          "exact",
          1 },
        { "a long item holding the nearby text still anchors",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300), word("Shipping address " + sixty, 0, 330, 600) },
          { .nearby_text = "Shipping address" },
          "exact",
          1 },
        // The similarity is compared only for items of the pool's length, so that a long nearby
        // text against many long items stays cheap.
        { "a long item only similar to the nearby text is no anchor",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300), word("Shipping adress " + sixty, 0, 330, 600) },
          { .nearby_text = "Shipping address " + sixty },
          "exact",
          0 },
        { "nearby text scoring exactly 0.4 is no anchor",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300), word("abqrs", 0, 330) },
          { .nearby_text = "abxyz" },
          "exact",
          0 },
        { "nearby text equal to the target is no anchor",
          "Name",
          { word("Name", 0, 0), word("Name", 0, 300) },
          { .nearby_text = " name " },
          "exact",
          0 },
        { "close reading", "Preferences", { word("Cancel"), word("Preferencxs") }, {}, "fuzzy-t1", 1 },
        { "looser reading", "Preferences", { word("Preferenxxs") }, {}, "fuzzy-t2", 0 },
        { "loosest reading nearest the box",
          "abcdefghijklmnopqrst",
          { word("abcdefghijklmnoxxxxxx", 290, 350, 100), word("abcdefghijklmnxxxxxx", 400, 402, 100) },
          { .model_box = box, .image_width = 1920, .image_height = 1080 },
          "fuzzy-t3",
          1 },
        { "loosest reading without a box is the best score",
          "abcdefghijklmnopqrst",
          { word("abcdefghijklmnxxxxxx", 400, 402, 100), word("abcdefghijklmnoxxxxxx", 290, 350, 100) },
          {},
          "fuzzy-t3",
          1 },
        { "items much shorter than the target score nothing",
          "Preferences",
          { word("Pref") },
          {},
          std::nullopt,
          std::nullopt },
    };
    for (auto const& c : cases) {
        auto const result = ocr_match_target(c.target, c.items, c.request);
        EXPECT_EQ(result.strategy, c.strategy) << c.name;
        EXPECT_EQ(hit_index(result, c.items), c.hit) << c.name;
    }
}

TEST(OcrMatchTarget, ExactTierRecordsEveryMatchInPoolOrder)
{
    // Once case and outer punctuation are gone, "ok." equals the target, so two items match. Open
    // does not and leaves no record.
    std::vector<OcrItem> const items { word("Open", 0, 0), word("OK", 0, 0, 200, 60),
                                       word("ok.", 0, 100, 20, 20) };
    auto const result = ocr_match_target("OK", items, { .role = "button", .image_height = 1000 });
    ASSERT_EQ(result.candidates.size(), 2u);
    // The loser keeps its place ahead of the winner and gets a reason. Records of the exact tier
    // have no score.
    EXPECT_EQ(
        result.candidates[0],
        (OcrCandidateTrace {
            "OK", { 0, 0, 200, 60 }, OCR_WORD_WEIGHT, "exact", std::nullopt, false, "not preferred size" }));
    EXPECT_EQ(result.candidates[1],
              (OcrCandidateTrace {
                  "ok.", { 0, 100, 20, 20 }, OCR_WORD_WEIGHT, "exact", std::nullopt, true, std::nullopt }));
}

TEST(OcrMatchTarget, FuzzyCandidatesAreTheFiveBestWithReasons)
{
    // Scores against the 11 characters of Preferences: Preferencxs 20 / 22 = 0.91, Preferenxxs 18
    // / 22 = 0.82, Preyerexxes 16 / 22 = 0.73, Prefexxxxes 14 / 22 = 0.64, Cancel 6 / 17 = 0.35.
    // Help and Apply share a single character with it and drop out of the five.
    std::vector<OcrItem> const items { word("Cancel"),      word("Preferenxxs"), word("Preferencxs"),
                                       word("Prefexxxxes"), word("Help"),        word("Preyerexxes"),
                                       word("Apply") };
    auto const result = ocr_match_target("Preferences", items, {});
    ASSERT_EQ(result.strategy, "fuzzy-t1");
    ASSERT_EQ(result.candidates.size(), 5u);
    std::vector<std::string> texts, reasons;
    for (auto const& candidate : result.candidates) {
        texts.push_back(candidate.text);
        reasons.push_back(candidate.reject_reason.value_or("<chosen>"));
        // The tier that accepted the hit is stamped on all the records, even on those too weak for
        // it.
        EXPECT_EQ(candidate.strategy, "fuzzy-t1");
        EXPECT_TRUE(candidate.score.has_value());
    }
    EXPECT_EQ(texts, (std::vector<std::string> { "Preferencxs", "Preferenxxs", "Preyerexxes", "Prefexxxxes",
                                                 "Cancel" }));
    // "not chosen" marks items that reached 0.70 but lost to a better one; the other reason marks
    // items under the floor of the loosest tier.
    EXPECT_EQ(reasons, (std::vector<std::string> { "<chosen>", "not chosen", "not chosen", "score below 0.70",
                                                   "score below 0.70" }));
    EXPECT_EQ(result.hit, &items[2]);
}

TEST(OcrMatchTarget, MissWithABoxReportsTheRetryCandidates)
{
    // Cancel has its centre at (440, 428), inside the window of x 280 to 560 and y 340 to 480, and
    // Help lies outside. Neither resembles the target, so the boxed search and its repeat both
    // fail, and the records of the repeat are the ones reported.
    std::vector<OcrItem> const items { word("Cancel", 420, 420), word("Help", 0, 0) };
    auto const result = ocr_match_target(
        "Preferences", items,
        { .model_box = Rect { 400, 400, 40, 20 }, .image_width = 1920, .image_height = 1080 });
    EXPECT_EQ(result.strategy, std::nullopt);
    EXPECT_EQ(result.hit, nullptr);
    ASSERT_EQ(result.candidates.size(), 2u); // the whole pool, not the window's one item
    for (auto const& candidate : result.candidates)
        EXPECT_EQ(candidate.strategy, "nb-fuzzy");
}

TEST(OcrMatchTarget, PatternsTakeTheTextLiterally)
{
    // Characters with a meaning in a pattern must not act as one, nor break the match.
    std::vector<OcrItem> const items { word("C++ (beta)"), word("a.b") };
    // The item is looked for inside the target, so it is the item's own plus signs and brackets
    // that must be taken literally.
    EXPECT_EQ(ocr_match_target("C++ (beta) tools", items, {}).hit, &items[0]);
    // As a wildcard the dot would let a.b match axb. Similarity does not rescue the item either: 4
    // / 6 = 0.67 stays under 0.70.
    EXPECT_EQ(ocr_match_target("axb", items, {}).strategy, std::nullopt);
}

TEST(OcrTextForms, SimilarityFoldAndCore)
{
    // Two empty texts need a rule of their own, since 0 / (0 + 0) has no value; they count as
    // equal.
    EXPECT_FLOAT_EQ(lcs_similarity("", ""), 1.0f);
    EXPECT_FLOAT_EQ(lcs_similarity("a", ""), 0.0f);
    EXPECT_FLOAT_EQ(lcs_similarity("save", "save"), 1.0f);
    // Only "ab" is shared, so 2 x 2 / (5 + 5) = 0.4, the score that just fails as an anchor in the
    // table above.
    EXPECT_FLOAT_EQ(lcs_similarity("abxyz", "abqrs"), 0.4f);
    EXPECT_FLOAT_EQ(lcs_similarity("文件", "文件夹"), 0.8f); // counted in characters, not bytes
    // The ordinary i inside the word turns into l as well, so folded text is fit for comparing
    // with other folded text and not for display.
    EXPECT_EQ(fold_ocr_confusables("0ptions|1i"), "optlonslll");
    // Blanks, quotes and the ellipsis go from the ends, while the blank between the words stays.
    // Pure punctuation becomes empty, but ª counts as a letter and is kept.
    EXPECT_EQ(strip_alnum_edges("  «Save As…» "), "Save As");
    EXPECT_EQ(strip_alnum_edges("(12)"), "12");
    EXPECT_EQ(strip_alnum_edges("—"), "");
    EXPECT_EQ(strip_alnum_edges("ª"), "ª");
}

TEST(OcrIsolationOfAHit, MeasuresAgainstTheLineHoldingItsCentre)
{
    struct Case {
        std::string name;
        std::vector<OcrItem> items;
        // Characters in the line that holds the centre, or in the hit's own text when no line
        // does.
        std::uint64_t line_len;
        // Length of the hit's text over line_len: Save in a line of 40 gives 4 / 40 = 0.1.
        float isolation;
    };
    Rect const hit { 10, 10, 40, 16 }; // centre (30, 18)
    std::vector<Case> const cases {
        { "40-character line", { line(std::string(40, 'x'), 0, 10) }, 40, 0.1f },
        { "41-character line", { line(std::string(41, 'x'), 0, 10) }, 41, 4.0f / 41.0f },
        { "no line holds the centre", { line("far away", 0, 200) }, 4, 1.0f },
        { "words are not lines", { word(std::string(40, 'x'), 0, 10, 200) }, 4, 1.0f },
        { "first holding line wins", { line("Save", 0, 10), line(std::string(40, 'x'), 0, 10) }, 4, 1.0f },
    };
    for (auto const& c : cases) {
        auto const result = ocr_isolation(hit, "Save", c.items);
        EXPECT_EQ(result.line_len, c.line_len) << c.name;
        EXPECT_FLOAT_EQ(result.isolation, c.isolation) << c.name;
    }
}

} // namespace
} // namespace korivane
