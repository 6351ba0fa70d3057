/*
 * Checks how a captured frame becomes bytes and text: fitted pictures, JPEG and PNG encoding, chat
 * thumbnails, fingerprints and the JSON of a capture result. The tests paint their frames in
 * memory, hand them to the function under test and, where it yields a picture, decode that again
 * to read its size. Whole frames are compared only where no loss is allowed.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_result.h"
#include "capture/frame_encoding.h"
#include "capture/session_frame_task.h"
#include "gfx/image_decode.h"
#include "util/base64.h"

namespace korivane {
namespace {

RgbaFrame two_tone(std::uint32_t width, std::uint32_t height)
{
    // Left half black, right half white: a picture whose fingerprints are easy to foretell.
    auto frame = RgbaFrame::filled(width, height, { 0, 0, 0, 255 });
    // The white half starts at width / 2 rounded down, so an odd width would give the white side
    // the extra column.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = width / 2; x < width; ++x)
            frame.set(x, y, { 255, 255, 255, 255 });
    return frame;
}

RgbaFrame decoded(std::vector<std::uint8_t> const& bytes)
{
    auto picture = decode_image(bytes);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // helper returns a frame. An undecodable picture becomes an empty frame, so the caller's size
    // checks fail as well instead of reading an empty optional.
    EXPECT_TRUE(picture.has_value());
    return picture.value_or(RgbaFrame {});
}

TEST(FitForModel, ShrinksWithinTheBoundsKeepingTheAspectAndNeverEnlarges)
{
    struct Case {
        std::uint32_t width, height, fitted_width, fitted_height;
    };
    // The box is 1536x768 and the tighter side sets the scale. 1920x1080 is held by its height:
    // 1920 × 768 / 1080 = 1365.3, hence 1365. For 100000x2 the height would come to 0.03, and it
    // is kept at 1 so that no side vanishes.
    for (auto const& c : std::vector<Case> { { 3000, 1000, 1536, 512 },
                                             { 1000, 1000, 768, 768 },
                                             { 1200, 700, 1200, 700 },
                                             { 1536, 768, 1536, 768 },
                                             { 1920, 1080, 1365, 768 },
                                             { 100000, 2, 1536, 1 } }) {
        auto const fitted = fit_for_model(RgbaFrame::filled(c.width, c.height, { 10, 20, 30, 255 }));
        EXPECT_EQ(fitted.width, c.fitted_width) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.height, c.fitted_height) << c.width << "x" << c.height;
    }
}

TEST(FitForModel, AFrameThatFitsComesBackUnchanged)
{
    auto const frame = two_tone(1200, 700);
    EXPECT_EQ(fit_for_model(frame), frame);
}

TEST(EncodeJpeg, ErrorsNameTheStepWithTheEncodersCause)
{
    // A frame without pixels makes both encoders fail. The message names the step, while the
    // encoder's own reason is kept among the causes.
    auto const jpeg = encode_jpeg(RgbaFrame {}, 75);
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_EQ(jpeg.error().message(), "jpeg encode");
    EXPECT_FALSE(jpeg.error().causes().empty());

    auto const png = encode_png_for_ocr(RgbaFrame {});
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().message(), "png encode for ocr");
    EXPECT_FALSE(png.error().causes().empty());
}

TEST(EncodeJpeg, PicturesKeepTheirSizeAndTheOcrPngIsExact)
{
    auto const frame = two_tone(64, 40);
    auto const jpeg = encode_jpeg(frame, 75);
    ASSERT_TRUE(jpeg.has_value());
    // JPEG is lossy, so only the size can be compared here. PNG is lossless, and the second half
    // demands every pixel back.
    auto const from_jpeg = decoded(*jpeg);
    EXPECT_EQ(from_jpeg.width, 64U);
    EXPECT_EQ(from_jpeg.height, 40U);

    auto const png = encode_png_for_ocr(frame);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(decoded(*png), frame);
}

TEST(EncodeSessionFrame, FitsWithin2560By1440)
{
    struct Case {
        std::uint32_t width, height, fitted_width, fitted_height;
    };
    // 5120x1440 already fits by height, but its width must halve, which takes the height down to
    // 720.
    for (auto const& c : std::vector<Case> {
             { 3840, 2160, 2560, 1440 }, { 1920, 1080, 1920, 1080 }, { 5120, 1440, 2560, 720 } }) {
        auto const jpeg = encode_session_frame(RgbaFrame::filled(c.width, c.height, { 1, 2, 3, 255 }));
        ASSERT_TRUE(jpeg.has_value());
        auto const picture = decoded(*jpeg);
        EXPECT_EQ(picture.width, c.fitted_width) << c.width << "x" << c.height;
        EXPECT_EQ(picture.height, c.fitted_height) << c.width << "x" << c.height;
    }
}

TEST(SessionFrameTask, GivesTheCallersValueBackBesideTheJpeg)
{
    // get() waits for the task, whose result pairs the JPEG with the value handed in.
    auto done = encode_session_frame_task(two_tone(40, 30), std::string("step 3")).get();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->second, "step 3");
    EXPECT_EQ(decoded(done->first).width, 40U);

    // When encoding fails the whole result is empty, so the caller's value is not handed back
    // either.
    EXPECT_EQ(encode_session_frame_task(RgbaFrame {}, 7).get(), std::nullopt);
}

TEST(ChatThumbnail, FitsTo160By90EnlargingSmallPictures)
{
    struct Case {
        std::uint32_t width, height, thumb_width, thumb_height;
    };
    // Unlike the model fit, this one also enlarges: 80x45 doubles to 160x90. 320x240 is held by
    // its height, 90 / 240 × 320 = 120, and the 0.16 rows left of 1000x1 become 1.
    for (auto const& c : std::vector<Case> {
             { 320, 240, 120, 90 }, { 80, 45, 160, 90 }, { 160, 90, 160, 90 }, { 1000, 1, 160, 1 } }) {
        auto const jpeg = encode_jpeg(two_tone(c.width, c.height), 90);
        ASSERT_TRUE(jpeg.has_value());
        auto const thumbnail = make_chat_thumbnail(*jpeg);
        ASSERT_TRUE(thumbnail.has_value()) << c.width << "x" << c.height;
        // The thumbnail is base64 text around an encoded picture, so it takes two decoding steps
        // to reach the pixels.
        auto const bytes = base64_decode(*thumbnail);
        ASSERT_TRUE(bytes.has_value());
        auto const picture = decoded(*bytes);
        EXPECT_EQ(picture.width, c.thumb_width) << c.width << "x" << c.height;
        EXPECT_EQ(picture.height, c.thumb_height) << c.width << "x" << c.height;
    }
}

TEST(ChatThumbnail, BytesThatAreNoPictureGiveNone)
{
    std::vector<std::uint8_t> const text { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };
    EXPECT_EQ(make_chat_thumbnail(text), std::nullopt);
    EXPECT_EQ(make_chat_thumbnail({}), std::nullopt);
    auto jpeg = encode_jpeg(two_tone(64, 64), 75).value();
    // Half a JPEG still begins like a real one, so this reaches a failure that the plain text and
    // the empty input do not.
    jpeg.resize(jpeg.size() / 2);
    EXPECT_EQ(make_chat_thumbnail(jpeg), std::nullopt);
}

TEST(ScreenFingerprints, UniformPictureHashesToZeroAndHalvesSplitTheBits)
{
    // A bit is set only for a cell above the mean, and in a uniform picture no cell is.
    EXPECT_EQ(screenshot_hash_of(RgbaFrame::filled(300, 200, { 90, 90, 90, 255 })), 0U);

    // The right half is above the mean: bits 4..7 of every row.
    EXPECT_EQ(screenshot_hash_of(two_tone(320, 240)), 0xF0F0F0F0F0F0F0F0ULL);
}

TEST(ScreenFingerprints, CellsAreThe32By32GreyGrid)
{
    auto const cells = screen_cells_of(two_tone(640, 480));
    ASSERT_EQ(cells.size(), 1024U);
    // Cells run row by row, so row * 32 is the leftmost cell of a row and row * 32 + 31 the
    // rightmost. At 640 pixels each cell is 20 wide, which keeps both far from the tone border at
    // 320.
    for (std::size_t row = 0; row < 32; ++row) {
        EXPECT_EQ(cells[row * 32], 0) << row;
        EXPECT_EQ(cells[row * 32 + 31], 255) << row;
    }
    // Grey uses the Rec. 709 weights in integers: pure green is (3576 × 255) / 5000 = 182.
    auto const green = screen_cells_of(RgbaFrame::filled(64, 64, { 0, 255, 0, 255 }));
    EXPECT_EQ(green.front(), 182);
}

TEST(CaptureResult, WrittenWithItsKeysInOrderAndANullRect)
{
    std::string text;
    // The byte count is written as given and not worked out from the base64 text.
    write_capture_result(text, { "AAAA", 1365, 768, Rect { -8, 0, 1936, 1048 }, 120000, 42 });
    EXPECT_EQ(text,
              R"({"jpeg_base64":"AAAA","width":1365,"height":768,)"
              R"("crop_rect":{"x":-8,"y":0,"width":1936,"height":1048},"bytes":120000,"elapsed_ms":42})");
    text.clear();
    write_capture_result(text, { "", 1, 1, std::nullopt, 0, 0 });
    EXPECT_EQ(text, R"({"jpeg_base64":"","width":1,"height":1,"crop_rect":null,"bytes":0,"elapsed_ms":0})");
}

} // namespace
} // namespace korivane
