/*
 * Runs Tesseract on drawn and captured pictures and checks both the words it reads and where it
 * finds them. Most tests load a picture, perhaps crop or enlarge it, recognise it with a language
 * tag, flatten the lines into words and compare each with the rectangle where its ink was drawn.
 * Boxes are expected in the pixels of the picture passed in, so the expected rectangles are
 * shifted and scaled along with it. Further tests cover the mapping between locales, language
 * packs and tags, and the number of engines started.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "gfx/crop.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "locator/ocr_recognize.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/tesseract_languages.h"
#include "platform/linux/tesseract_ocr.h"
#include "support/ocr_labels.h"
#include "util/file_io.h"

namespace korivane {
namespace {

// The recognition tests need the packs installed here, for English, Japanese, Korean and both
// Chinese scripts.
constexpr char const* TESSDATA = "/usr/share/tesseract-ocr/5/tessdata";

// On failure it records the error and returns an empty frame, because a function with a return
// value can't use a fatal assertion. The caller's later checks then fail as well.
RgbaFrame load_picture(std::filesystem::path const& path)
{
    auto const bytes = read_file_if_exists(path);
    // Two layers are tested: whether the read worked, and whether the file was there at all.
    EXPECT_TRUE(bytes && *bytes) << path;
    if (!bytes || !*bytes)
        return {};
    // A view into the bytes read above, which must stay alive until decoding is done.
    std::span<std::uint8_t const> const data(reinterpret_cast<std::uint8_t const*>((*bytes)->data()),
                                             (*bytes)->size());
    auto frame = decode_png(data);
    EXPECT_TRUE(frame) << path;
    return frame ? std::move(*frame) : RgbaFrame {};
}

RgbaFrame load_fixture(std::string const& name)
{
    return load_picture(std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "ocr" / name);
}

// A label as it was painted into a picture, with the word that must be read there.
struct Drawn {
    std::string text;
    Rect box; // where the text's ink is
};

// The recognised boxes hug the ink; allow a few pixels for anti-aliased edges.
bool near(Rect const& read, Rect const& drawn, std::int32_t slack = 4)
{
    // Each edge is compared by itself, so a box with the right size in the wrong place fails, and
    // so does one that is too wide.
    auto const a = edges_of(read);
    auto const b = edges_of(drawn);
    return std::abs(a.left - b.left) <= slack && std::abs(a.top - b.top) <= slack &&
           std::abs(a.right - b.right) <= slack && std::abs(a.bottom - b.bottom) <= slack;
}

// Drops the grouping into lines, as the layout may join or split neighbouring labels.
std::vector<OcrWord> words_of(std::vector<OcrLine> const& lines)
{
    std::vector<OcrWord> words;
    for (auto const& line : lines)
        words.insert(words.end(), line.words.begin(), line.words.end());
    return words;
}

void expect_read_once(std::vector<OcrWord> const& words, Drawn const& drawn)
{
    // A count of exactly one catches a label that was missed, and also one read twice where two
    // parts of a picture overlap.
    auto const count =
        std::count_if(words.begin(), words.end(), [&](OcrWord const& w) { return w.text == drawn.text; });
    EXPECT_EQ(count, 1) << drawn.text;
    for (auto const& w : words)
        if (w.text == drawn.text) {
            EXPECT_TRUE(near(w.box, drawn.box)) << drawn.text << " read at " << fmt::format("{}", w.box);
        }
}

// Takes edges, as they are easier to read off a picture, and turns them into a size: 30, 33, 67,
// 44 becomes 37 by 11 at (30, 33). Right and bottom must not be less than left and top, or the
// unsigned size wraps round.
Rect ink(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    return { left, top, static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top) };
}

TEST(TesseractLanguages, PacksLocalesAndTags)
{
    std::vector<std::string> const packs { "chi_sim", "chi_tra", "eng", "jpn", "kor" };
    struct Case {
        std::string locale;
        std::optional<std::string> pack;
    };
    // The codeset and modifier are cut off, so "ko_KR.UTF-8@euro" is looked up as Korean. For
    // Chinese the region picks the script: TW and HK give the traditional pack, while a bare "zh"
    // gives the simplified one. A language missing from the list gives nothing, and so do C and
    // POSIX.
    for (auto const& c : std::vector<Case> { { "en_US.UTF-8", "eng" },
                                             { "en_GB", "eng" },
                                             { "ja_JP.eucJP", "jpn" },
                                             { "ko_KR.UTF-8@euro", "kor" },
                                             { "zh_CN.UTF-8", "chi_sim" },
                                             { "zh_TW.UTF-8", "chi_tra" },
                                             { "zh_HK", "chi_tra" },
                                             { "zh", "chi_sim" },
                                             { "de_DE.UTF-8", std::nullopt },
                                             { "C", std::nullopt },
                                             { "POSIX", std::nullopt },
                                             { "C.UTF-8", std::nullopt },
                                             { "", std::nullopt } })
        EXPECT_EQ(pack_of_locale(c.locale, packs), c.pack) << c.locale;

    EXPECT_EQ(tag_of_pack("chi_tra"), "zh-Hant");
    // A pack without a mapped tag goes by its own name.
    EXPECT_EQ(tag_of_pack("tur"), "tur");
    EXPECT_EQ(pack_of_tag("ko", packs), "kor");
    EXPECT_EQ(pack_of_tag("de-DE", packs), std::nullopt);
    EXPECT_EQ(pack_of_file_name("eng.traineddata"), "eng");
    // Has the right extension but is no language to read in, like the vertical Japanese pack
    // below, so neither is offered.
    EXPECT_EQ(pack_of_file_name("osd.traineddata"), std::nullopt);
    EXPECT_EQ(pack_of_file_name("jpn_vert.traineddata"), std::nullopt);
    EXPECT_EQ(pack_of_file_name("pdf.ttf"), std::nullopt);
}

TEST(TesseractOcr, InstalledPacksAndTheUsersRecognizer)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8", 1);
    auto const installed = engine.installed_recognizers();
    ASSERT_TRUE(installed) << installed.error().render();
    for (auto const* tag : { "en-US", "zh-Hans", "zh-Hant", "ja", "ko" })
        EXPECT_NE(std::find(installed->begin(), installed->end(), tag), installed->end()) << tag;

    struct Case {
        std::string locale;
        std::string tag;
    };
    // A locale without a matching pack falls back to English instead of leaving the user with no
    // recogniser.
    for (auto const& c : std::vector<Case> { { "en_US.UTF-8", "en-US" },
                                             { "zh_TW.UTF-8", "zh-Hant" },
                                             { "de_DE.UTF-8", "en-US" },
                                             { "C", "en-US" } }) {
        TesseractOcrEngine localised(TESSDATA, c.locale, 1);
        EXPECT_EQ(localised.default_recognizer(), c.tag) << c.locale;
    }

    // LC_ALL is set but empty and must be passed over; LC_MESSAGES then comes before LANG, which
    // gives Korean.
    FakeEnv env { { "LC_ALL", "" },
                  { "LC_MESSAGES", "ko_KR.UTF-8" },
                  { "LANG", "en_US.UTF-8" },
                  { "TESSDATA_PREFIX", TESSDATA } };
    EXPECT_EQ(TesseractOcrEngine(env).default_recognizer(), "ko");

    // Construction with a missing folder goes through; the failure shows when a recogniser is
    // asked for or used.
    TesseractOcrEngine nowhere("/nonexistent/tessdata", "en_US", 1);
    EXPECT_FALSE(nowhere.default_recognizer());
    EXPECT_FALSE(nowhere.recognize(RgbaFrame::filled(10, 10, { 255, 255, 255, 255 }), "en-US"));
}

TEST(TesseractOcr, ReadsUiLabelsWhereTheyWereDrawn)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    auto const lines = engine.recognize(load_fixture("ui_labels.png"), "en-US");
    ASSERT_TRUE(lines) << lines.error().render();
    auto const words = words_of(*lines);
    // The rectangles are in the fixture's own pixels and must be changed together with the
    // picture.
    for (auto const& drawn : std::vector<Drawn> { { "Save", ink(30, 33, 67, 44) },
                                                  { "Cancel", ink(150, 33, 201, 44) },
                                                  { "Preferences", ink(300, 33, 388, 44) },
                                                  { "hidden", ink(74, 103, 121, 114) },
                                                  { "OK", ink(330, 103, 353, 114) } })
        expect_read_once(words, drawn);
}

TEST(TesseractOcr, ReadsAnEnlargedCropInItsOwnPixels)
{
    auto const frame = load_fixture("ui_labels.png");
    // Cuts out 150 by 40 pixels at (280, 20) and doubles them. The answer must be in enlarged
    // pixels, so the label's place in the crop is doubled too: 20..108 becomes 40..216 and 13..24
    // becomes 26..48.
    auto const enlarged = resize(crop(frame, 280, 20, 150, 40), 300, 80, ResampleFilter::lanczos3);
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    auto const lines = engine.recognize(enlarged, "en-US");
    ASSERT_TRUE(lines) << lines.error().render();
    // "Preferences" was drawn at x 300..388, y 33..44 of the frame: (20..108, 13..24) in the crop.
    expect_read_once(words_of(*lines), { "Preferences", ink(40, 26, 216, 48) });
}

// A recogniser is started once before the reads that use it. Were a picture read in one piece by
// whichever worker wakes, each worker would start an engine of its own on its first read, and a
// crop read soon after the start would cost another engine's start (100-400 ms) and memory.
TEST(TesseractOcr, ReadsSmallPicturesWithTheEngineStartedForThem)
{
    auto const enlarged =
        resize(crop(load_fixture("ui_labels.png"), 280, 20, 150, 40), 300, 80, ResampleFilter::lanczos3);
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8", 4);
    ASSERT_EQ(engine.default_recognizer(), "en-US");
    // Asking for the default recogniser has already started an engine, before the first read.
    EXPECT_EQ(engine.engines_started(), 1u);
    // Eight reads are twice the four that the engine was set up with, so a new start on some
    // worker's first read would raise the count.
    for (int read = 0; read < 8; ++read) {
        ASSERT_EQ(engine.default_recognizer(), "en-US"); // as every read through the locator does
        auto const lines = engine.recognize(enlarged, "en-US");
        ASSERT_TRUE(lines) << lines.error().render();
        expect_read_once(words_of(*lines), { "Preferences", ink(40, 26, 216, 48) });
    }
    EXPECT_EQ(engine.engines_started(), 1u);
}

TEST(TesseractOcr, ReadsAChineseLabelWithTheChineseRecognizer)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    // The phrase being looked for decides the recogniser: Chinese characters lead to zh-Hans
    // although the locale is English.
    auto const output = ocr_recognize_frame(engine, load_fixture("chinese_label.png"), "保存");
    ASSERT_TRUE(output) << output.error().render();
    EXPECT_EQ(output->recognizer, "zh-Hans");
    // Han words come out split in different ways; joined runs must give the phrase back.
    auto const found = std::find_if(output->items.begin(), output->items.end(), [](OcrItem const& item) {
        return item.text.find("保存文件") != std::string::npos;
    });
    ASSERT_NE(found, output->items.end());
    // An item may join more text than the phrase, so a box wider than the phrase's own 128 - 40 =
    // 88 pixels is accepted, as well as one within 6 pixels of it.
    EXPECT_TRUE(near(found->box, ink(40, 33, 128, 54), 6) || found->box.width > 88)
        << fmt::format("{}", found->box);
}

TEST(TesseractOcr, EverySchemeReadsLabelsOnBandEdgesOnce)
{
    auto const frame = load_fixture("tall_labels.png");
    // Spread down a tall picture so that labels fall where it may be divided into bands; there a
    // word could be cut in half or read by both bands.
    std::vector<Drawn> const drawn { { "Printers", ink(220, 123, 278, 134) },
                                     { "Display", ink(40, 245, 95, 259) },
                                     { "Network", ink(220, 495, 283, 506) },
                                     { "Keyboard", ink(40, 748, 111, 762) },
                                     { "Sound", ink(40, 903, 87, 914) } };
    struct Case {
        OcrReadScheme scheme;
        char const* name;
    };
    for (auto const& c : std::vector<Case> { { OcrReadScheme::automatic, "automatic" },
                                             { OcrReadScheme::layout_then_lines, "layout then lines" },
                                             { OcrReadScheme::page_bands, "page bands" },
                                             { OcrReadScheme::whole_page, "whole page" } }) {
        SCOPED_TRACE(c.name);
        // A new engine for each scheme, so nothing carries over from the one before.
        TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8", 4);
        engine.set_scheme(c.scheme);
        auto const lines = engine.recognize(frame, "en-US");
        ASSERT_TRUE(lines) << lines.error().render();
        auto const words = words_of(*lines);
        // Catches stray words, such as half a label, which the check of each single label would
        // not notice.
        EXPECT_EQ(words.size(), drawn.size());
        for (auto const& label : drawn)
            expect_read_once(words, label);
    }
}

// Lines that touch the picture's edges are read with their padding cut off, and their boxes stay in
// the picture's own pixels.
TEST(TesseractOcr, ReadsLinesTouchingThePicturesEdges)
{
    // The crops below leave a single pixel around the ink on the sides they cut close.
    auto const frame = load_fixture("ui_labels.png");
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    engine.set_scheme(OcrReadScheme::layout_then_lines);
    // "Save" drawn at x 30..67, y 33..44 and "OK" at x 330..353, y 103..114 of the frame.
    auto const top_left = engine.recognize(crop(frame, 29, 32, 200, 40), "en-US");
    ASSERT_TRUE(top_left) << top_left.error().render();
    // The crop starts at (29, 32), so 30..67 becomes 1..38 and 33..44 becomes 1..12.
    expect_read_once(words_of(*top_left), { "Save", ink(1, 1, 38, 12) });
    // Ends at x 354 and y 115, one pixel past the ink of "OK". Taking off the start at (300, 90)
    // gives 30..53 and 13..24.
    auto const bottom_right = engine.recognize(crop(frame, 300, 90, 54, 25), "en-US");
    ASSERT_TRUE(bottom_right) << bottom_right.error().render();
    expect_read_once(words_of(*bottom_right), { "OK", ink(30, 13, 53, 24) });
}

// Labels read by eye from real captures: how many a read finds, each where it was seen.
TEST(TesseractOcr, FindsTheLabelsOfRealCaptures)
{
    // at_least sets how many labels must be found, as reading real screens is not perfect: 52 of
    // 55 allows three misses.
    struct Case {
        std::filesystem::path picture;
        char const* labels;
        std::size_t at_least;
    };
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    for (auto const& c : std::vector<Case> {
             { test::ocr_labels_dir() / "widget-factory-1920x1080.png", "widget-factory-labels.tsv", 52 },
             { std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "gfx" / "desktop_1920x1080.png",
               "desktop-labels.tsv", 51 } }) {
        SCOPED_TRACE(c.labels);
        auto const labels = test::read_ocr_labels(test::ocr_labels_dir() / c.labels);
        // The limits are meant for exactly 55 labels, so a changed or badly read list stops the
        // test here.
        ASSERT_EQ(labels.size(), 55u);
        auto const lines = engine.recognize(load_picture(c.picture), "en-US");
        ASSERT_TRUE(lines) << lines.error().render();
        auto const missed = test::missed_labels(labels, *lines);
        // Lists each miss with its kind and place, so that a failure can be looked up in the
        // picture.
        std::string missed_text;
        for (auto const& label : missed)
            missed_text += fmt::format("\n  {} ({}) at {}", label.text, label.kind, label.box);
        EXPECT_GE(labels.size() - missed.size(), c.at_least) << "missed:" << missed_text;
    }
}

TEST(TesseractOcr, PicturesWithoutTextGiveNoLines)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    // A blank page, a picture too small for any letter and a frame without pixels must all succeed
    // with no lines, so that finding no text is not taken for an error.
    for (auto const& picture : { RgbaFrame::filled(640, 480, { 255, 255, 255, 255 }),
                                 RgbaFrame::filled(2, 2, { 0, 0, 0, 255 }), RgbaFrame {} }) {
        auto const lines = engine.recognize(picture, "en-US");
        ASSERT_TRUE(lines) << lines.error().render();
        EXPECT_TRUE(lines->empty());
    }
    // A tag without a pack is an error, even on a picture with nothing to read.
    EXPECT_FALSE(engine.recognize(RgbaFrame::filled(10, 10, { 255, 255, 255, 255 }), "xx-XX"));
}

} // namespace
} // namespace korivane
