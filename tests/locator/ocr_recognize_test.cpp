/*
 * Covers the way from a picture to OCR items: choosing a recogniser for the target's script,
 * decoding, reading, and turning the words of a line into weighted items. The fake engine's fields
 * script what is installed, what refuses to start and what is read, and the engine reports which
 * recogniser did the reading. Errors are told apart by the step named at the front of their text,
 * and log lines explain a switch or a fallback.
 */
#include <gtest/gtest.h>

#include "gfx/png.h"
#include "locator/ocr_recognize.h"
#include "platform/fake/fake_ocr_engine.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Has to equal the target under which these lines are logged; otherwise ocr_log_texts returns
// nothing and the rows that expect a line fail.
constexpr std::string_view OCR_TARGET = "korivane_backend_lib::locator::ocr";

RgbaFrame blank_picture()
{
    return RgbaFrame::filled(40, 20, { 255, 255, 255, 255 });
}

// Lines of other log targets are left out, so a row can demand an exact list, and an empty list
// means silence.
std::vector<std::string> ocr_log_texts(log::CaptureScope const& capture)
{
    std::vector<std::string> texts;
    for (auto const& line : capture.lines())
        if (line.target == OCR_TARGET)
            texts.push_back(line.text);
    return texts;
}

TEST(OcrRecognizerChoice, FollowsTheTargetScriptAndSaysWhy)
{
    struct Case {
        std::optional<std::string> target;
        std::string default_tag;
        std::vector<std::string> installed;
        // Maps a recogniser's tag to the reason its start fails with, which is quoted in the log
        // line.
        std::map<std::string, std::string, std::less<>> refused;
        std::string read_with;
        std::vector<std::string> logged;
    };
    // The call succeeds in all of these rows. A missing or refusing recogniser shows up as a log
    // line and in the tag returned, while the default does the reading.
    std::vector<Case> const cases {
        // Latin targets and no target never switch and never log.
        { "Save", "en-US", { "en-US", "ko" }, {}, "en-US", {} },
        { std::nullopt, "en-US", { "en-US", "ko" }, {}, "en-US", {} },
        // Kana under a Chinese default: "zh" is on the Japanese list, so the default stays.
        { "ファイル", "zh-Hans", { "zh-Hans", "ja" }, {}, "zh-Hans", {} },
        { "저장",
          "en-US",
          { "en-US", "ko" },
          {},
          "ko",
          { "[ocr] recognizer ko for a CJK target (profile default en-US)" } },
        // A Japanese recogniser is no use for Korean.
        { "저장",
          "en-US",
          { "en-US", "ja" },
          {},
          "en-US",
          { "[ocr] CJK target but no Chinese/Japanese/Korean recognizer is installed; reading with en-US "
            "(installed: en-US, ja)" } },
        // Han prefers Chinese, then Japanese; the first installed tag of the first code wins.
        { "保存",
          "en-US",
          { "en-US", "ja", "zh-Hant", "zh-Hans" },
          {},
          "zh-Hant",
          { "[ocr] recognizer zh-Hant for a CJK target (profile default en-US)" } },
        { "保存",
          "en-US",
          { "en-US", "ja" },
          {},
          "ja",
          { "[ocr] recognizer ja for a CJK target (profile default en-US)" } },
        { "保存",
          "en-US",
          { "en-US", "zh-Hans" },
          { { "zh-Hans", "pack damaged" } },
          "en-US",
          { "[ocr] recognizer zh-Hans would not start (pack damaged); reading with en-US" } },
        // A default that is itself CJK (compared as written) keeps quiet when nothing fits.
        { "저장", "ja", { "ja" }, {}, "ja", {} },
        { "저장",
          "JA",
          { "JA" },
          {},
          "JA",
          { "[ocr] CJK target but no Chinese/Japanese/Korean recognizer is installed; reading with JA "
            "(installed: JA)" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target.value_or("<none>") + " / " + c.default_tag);
        // A fresh engine and capture for each row keep earlier readings and log lines out of the
        // comparison. The capture has to exist before the call it listens to.
        FakeOcrEngine engine;
        engine.default_tag = c.default_tag;
        engine.installed = c.installed;
        engine.refuse_start = c.refused;
        log::CaptureScope capture;
        auto const output = ocr_recognize_frame(engine, blank_picture(), c.target);
        ASSERT_TRUE(output) << output.error().render();
        EXPECT_EQ(output->recognizer, c.read_with);
        // A single entry means the picture was read once; a recogniser that refused to start does
        // not appear.
        EXPECT_EQ(engine.recognized_with(), std::vector<std::string> { c.read_with });
        EXPECT_EQ(ocr_log_texts(capture), c.logged);
    }
}

TEST(OcrRecognize, FailuresCarryTheStepThatFailed)
{
    FakeOcrEngine engine;
    // With no default tag there is nothing to read with, so the error comes from the start of the
    // engine.
    engine.default_tag.reset();
    engine.init_error = "no language pack";
    auto const no_engine = ocr_recognize_frame(engine, blank_picture(), "Save");
    ASSERT_FALSE(no_engine);
    EXPECT_EQ(no_engine.error().render(), "OCR engine init: no language pack");

    // This engine starts and then fails while reading, so the error names the later step.
    FakeOcrEngine failing;
    failing.fail_with = "out of memory";
    auto const unread = ocr_recognize_frame(failing, blank_picture(), std::nullopt);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().render(), "RecognizeAsync await: out of memory");

    // The engine would work, but five letters are no picture, so decoding fails. The decoder's own
    // wording after the prefix is left unchecked.
    std::vector<std::uint8_t> const not_a_picture { 'h', 'e', 'l', 'l', 'o' };
    FakeOcrEngine healthy;
    auto const undecodable = ocr_recognize(healthy, not_a_picture, std::nullopt);
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().render().starts_with("BitmapDecoder await: "))
        << undecodable.error().render();
}

TEST(OcrRecognize, ReadsEncodedPicturesIntoItems)
{
    FakeOcrEngine engine;
    // The second line has no words and adds nothing. The first reaches from x 10 to 44 + 14 = 58,
    // hence width 48, and its line item comes before its words.
    engine.lines = { { { { "Save", { 10, 5, 30, 12 } }, { "As", { 44, 5, 14, 12 } } } }, {} };
    auto const png = encode_png_rgb(blank_picture());
    ASSERT_TRUE(png);
    auto const output = ocr_recognize(engine, *png, std::nullopt);
    ASSERT_TRUE(output) << output.error().render();
    EXPECT_EQ(output->recognizer, "en-US");
    EXPECT_EQ(output->items, (std::vector<OcrItem> { { "Save As", { 10, 5, 48, 12 }, OCR_LINE_WEIGHT },
                                                     { "Save", { 10, 5, 30, 12 }, OCR_WORD_WEIGHT },
                                                     { "As", { 44, 5, 14, 12 }, OCR_WORD_WEIGHT } }));
}

TEST(OcrLineItems, JoinCjkRunsAndDropEmptyOrFlatBoxes)
{
    struct Case {
        std::string name;
        std::vector<OcrWord> words;
        std::vector<OcrItem> items;
    };
    // Neighbouring Chinese characters are joined without blanks into one word item. A line that
    // comes down to one word or run gives no word item, as that would repeat the line. Line boxes
    // are unions: 文件夹 is 13 high because its third character sits one pixel lower. The x of width
    // 0 loses its word item, yet its position still stretches the line to 30.
    std::vector<Case> const cases {
        { "no words", {}, {} },
        { "blank words only", { { "  ", { 0, 0, 5, 5 } } }, {} },
        { "one word gives only its line",
          { { " OK ", { 3, 4, 20, 10 } } },
          { { "OK", { 3, 4, 20, 10 }, 1.0f } } },
        { "Chinese characters read one by one become one phrase",
          { { "文", { 0, 0, 10, 12 } }, { "件", { 11, 0, 10, 12 } }, { "夹", { 22, 1, 10, 12 } } },
          { { "文件夹", { 0, 0, 32, 13 }, 1.0f } } },
        { "a Chinese run and a Latin word stay apart",
          { { "保", { 0, 0, 10, 12 } }, { "存", { 11, 0, 10, 12 } }, { "PDF", { 30, 0, 20, 12 } } },
          { { "保存 PDF", { 0, 0, 50, 12 }, 1.0f },
            { "保存", { 0, 0, 21, 12 }, 0.95f },
            { "PDF", { 30, 0, 20, 12 }, 0.95f } } },
        { "Hangul words keep their blanks",
          { { "파일", { 0, 0, 20, 12 } }, { "저장", { 25, 0, 20, 12 } } },
          { { "파일 저장", { 0, 0, 45, 12 }, 1.0f },
            { "파일", { 0, 0, 20, 12 }, 0.95f },
            { "저장", { 25, 0, 20, 12 }, 0.95f } } },
        { "a word without width gives no word item",
          { { "File", { 0, 0, 20, 12 } }, { "x", { 30, 0, 0, 12 } } },
          { { "File x", { 0, 0, 30, 12 }, 1.0f }, { "File", { 0, 0, 20, 12 }, 0.95f } } },
        { "a line without height gives no line item",
          { { "a", { 0, 5, 4, 0 } }, { "b", { 6, 5, 4, 0 } } },
          {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(build_line_items(c.words), c.items) << c.name;
}

} // namespace
} // namespace korivane
