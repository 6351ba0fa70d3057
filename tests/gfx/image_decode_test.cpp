/*
 * Tests decode_image as the single entry for PNG, JPEG and BMP data. It is handed bytes alone, so
 * the choice of decoder has to come from the content, and whatever is not a complete picture in
 * one of these formats must give an error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/image_decode.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx_test_pictures.h"
#include "png_chunks.h"

using namespace korivane;
using namespace korivane::test;

TEST(ImageDecode, PicksTheDecoderBySignature)
{
    // The pattern is opaque by default, so a PNG that stores only RGB can still come back equal in
    // all four channels.
    auto const original = patterned_frame(23, 17);
    auto const png = encode_png_rgb(original);
    auto const jpeg = encode_jpeg_rgb(original, 100);
    ASSERT_TRUE(png && jpeg);

    auto const from_png = decode_image(*png);
    ASSERT_TRUE(from_png) << from_png.error().render();
    EXPECT_EQ(*from_png, original);
    auto const from_jpeg = decode_image(*jpeg);
    ASSERT_TRUE(from_jpeg) << from_jpeg.error().render();
    // JPEG loses a little even at quality 100, so this compares within a tolerance where PNG must
    // match exactly.
    EXPECT_LE(max_difference(*from_jpeg, original), 4);
    auto const from_bmp = decode_image(pillow_picture("rgb_24bit.bmp"));
    ASSERT_TRUE(from_bmp) << from_bmp.error().render();
    EXPECT_EQ(*from_bmp, pillow_expected("rgb_24bit.bmp"));
}

TEST(ImageDecode, AnythingButAWholePictureIsAnError)
{
    auto const png = encode_png_rgb(patterned_frame(40, 40));
    auto const jpeg = encode_jpeg_rgb(patterned_frame(40, 40), 90);
    // The cases below dereference both results, so a failed encoding has to end the test here.
    ASSERT_TRUE(png && jpeg);
    std::string const text = "{\"answer\": \"not a picture\"}";
    // A proper signature, but of a format that is refused just like plain text.
    std::vector<std::uint8_t> const gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 };

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string error; // the whole text, or empty where only the failure matters
    };
    for (auto const& c : std::vector<Case> {
             { "empty", {}, "no image data" },
             { "text", { text.begin(), text.end() }, "unsupported image format" },
             { "GIF", gif, "unsupported image format" },
             { "truncated PNG", { png->begin(), png->begin() + png->size() / 2 }, "" },
             { "truncated JPEG", { jpeg->begin(), jpeg->begin() + jpeg->size() / 2 }, "" },
             { "BMP signature and junk", { 'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8 }, "" },
         }) {
        auto const decoded = decode_image(c.bytes);
        ASSERT_FALSE(decoded) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(decoded.error().render(), c.error) << c.what;
        }
    }
}

TEST(ImageDecode, RefusesAGiganticSizeBeforeAllocating)
{
    // 70000 squared is 4.9 billion, more than 32 bits can count, and would take 19.6 GB at four
    // bytes per pixel.
    auto const decoded = decode_image(png_with_header(70000, 70000, 16, 6));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "image too large: 70000×70000 pixels");
}
