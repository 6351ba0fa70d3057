/*
 * Tests PNG encoding and decoding from three sides: the encoder's chunks are read by the separate
 * reader in png_chunks.h, encoded frames are decoded again, and stored pictures are compared with
 * expected pixels from Pillow. The failure tests start from a valid encoded file and cut or alter
 * copies of it, or build a bare header by hand. Results are asserted before they are dereferenced,
 * so a failed call ends its test there.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/png.h"
#include "gfx_test_pictures.h"
#include "png_chunks.h"
#include "util/base64.h"

using namespace korivane;
using namespace korivane::test;

TEST(PngEncode, WritesEightBitRgbWithFastCompression)
{
    // Unequal sides make a swap of width and height visible in the header checks.
    auto const png = encode_png_rgb(patterned_frame(37, 21, 128));
    ASSERT_TRUE(png) << png.error().render();
    auto const chunks = png_chunks(*png);
    ASSERT_GE(chunks.size(), 3u);

    ASSERT_EQ(chunks.front().type, "IHDR");
    // The 13 header bytes are width (4), height (4), bit depth, colour type, compression, filter
    // and interlace, which gives the offsets used below.
    auto const& ihdr = chunks.front().data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(big_endian_32(ihdr, 0), 37u);
    EXPECT_EQ(big_endian_32(ihdr, 4), 21u);
    EXPECT_EQ(ihdr[8], 8) << "bit depth";
    EXPECT_EQ(ihdr[9], 2) << "colour type (RGB)";
    EXPECT_EQ(ihdr[12], 0) << "interlace";

    // The compressed stream may continue over several IDAT chunks, but its two-byte zlib header is
    // at the start of the first one.
    auto const idat =
        std::find_if(chunks.begin(), chunks.end(), [](auto const& c) { return c.type == "IDAT"; });
    ASSERT_NE(idat, chunks.end());
    ASSERT_GE(idat->data.size(), 2u);
    // The zlib header's level field: 0 is the fastest compressor, 2 the default one.
    EXPECT_EQ(idat->data[1] >> 6, 0);
    EXPECT_EQ(chunks.back().type, "IEND");
}

TEST(PngEncode, EmptyOrInconsistentFramesAreErrors)
{
    // The first three frames have no area. The last claims 4x4, which needs 64 bytes, but holds
    // none.
    for (auto const& frame : std::vector<RgbaFrame> {
             {}, RgbaFrame::filled(0, 5, {}), RgbaFrame::filled(5, 0, {}), RgbaFrame { 4, 4, {} } })
        EXPECT_FALSE(encode_png_rgb(frame))
            << frame.width << "x" << frame.height << " with " << frame.pixels.size() << " bytes";
}

TEST(PngEncode, OutputGoesStraightToBase64)
{
    auto const png = encode_png_rgb(patterned_frame(2, 2));
    ASSERT_TRUE(png);
    // The 8 signature bytes fill ten base64 characters and four bits of the eleventh. Its last two
    // bits come from the first byte of the header chunk's length, 13, which is 0, so all eleven
    // characters are fixed.
    EXPECT_TRUE(base64_encode(*png).starts_with("iVBORw0KGgo")) << "the PNG signature, encoded";
}

TEST(PngRoundTrip, ExactColourAndOpaqueAlpha)
{
    for (auto const& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>> {
             { 1, 1 }, { 37, 23 }, { 300, 2 }, { 2, 300 } }) {
        // Alpha 0 in the source: were it blended or kept, the colour or the alpha would change.
        auto const original = patterned_frame(width, height, 0);
        auto const png = encode_png_rgb(original);
        ASSERT_TRUE(png) << png.error().render();
        auto const decoded = decode_png(*png);
        ASSERT_TRUE(decoded) << decoded.error().render();
        auto opaque = original;
        // Alpha is the fourth byte of each pixel. The file stores only RGB, so the decoder has to
        // supply 255.
        for (std::size_t i = 3; i < opaque.pixels.size(); i += 4)
            opaque.pixels[i] = 255;
        EXPECT_EQ(pixel_mismatch(*decoded, opaque), "") << width << "x" << height;
    }
}

TEST(PngDecode, EveryColourTypeAndDepthAsPillowReadsIt)
{
    for (std::string const name : {
             "palette_trns.png",   // 4-bit palette with a transparency chunk
             "palette_2bit.png",   // 2-bit palette, opaque
             "grey.png",           //
             "grey_1bit.png",      //
             "grey_trns.png",      // one grey level transparent
             "grey_alpha.png",     //
             "rgb_trns.png",       // one colour transparent
             "rgba.png",           //
             "grey_16bit.png",     // expected: the high byte
             "rgb_16bit.png",      //
             "rgba_16bit.png",     //
             "rgb_interlaced.png", // Adam7, sides not multiples of 8
             "grey_alpha_16bit_interlaced.png",
         }) {
        auto const decoded = decode_png(pillow_picture(name));
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().render();
        EXPECT_EQ(pixel_mismatch(*decoded, pillow_expected(name)), "") << name;
    }
}

TEST(PngDecode, TruncatedOrDamagedFilesAreErrors)
{
    auto const png = encode_png_rgb(patterned_frame(64, 64));
    ASSERT_TRUE(png);
    auto const chunks = png_chunks(*png);
    ASSERT_EQ(chunks.back().type, "IEND");

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    // A cut at 20 keeps the signature, the chunk's length and type, and the width, but loses the
    // height. An end chunk without data is 12 bytes: length, type and checksum.
    std::vector<Case> cases {
        { "signature only", { png->begin(), png->begin() + 8 } },
        { "cut in the header", { png->begin(), png->begin() + 20 } },
        { "cut in the pixel data", { png->begin(), png->begin() + png->size() / 2 } },
        // The pixels are all there; only the end chunk is missing.
        { "no end chunk", { png->begin(), png->end() - 12 } },
        { "empty", {} },
    };
    auto bad_crc = *png;
    // 8 signature bytes, 8 of length and type, and 13 of header data put the checksum at offset
    // 29.
    bad_crc[8 + 8 + 13] ^= 0x01; // the header chunk's checksum
    cases.push_back({ "header checksum wrong", bad_crc });
    auto bad_data = *png;
    // XOR with a nonzero value changes each of the 16 bytes, whatever it held.
    for (std::size_t i = png->size() / 3; i < png->size() / 3 + 16; ++i)
        bad_data[i] ^= 0x5A;
    cases.push_back({ "pixel data overwritten", bad_data });

    for (auto const& c : cases)
        EXPECT_FALSE(decode_png(c.bytes)) << c.what;
}

TEST(PngDecode, RefusesAGiganticSizeBeforeAllocating)
{
    // A header claiming 100000×100000 pixels (40 GB as RGBA), followed by the start of a data chunk.
    auto const png = png_with_header(100000, 100000, 8, 2);
    auto const decoded = decode_png(png);
    ASSERT_FALSE(decoded);
    // This file has no pixel data and no end chunk, so decoding could fail for other reasons too.
    // The exact message shows that the size was the cause.
    EXPECT_EQ(decoded.error().render(), "image too large: 100000×100000 pixels");
}
