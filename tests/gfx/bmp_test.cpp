/*
 * Checks the BMP decoder from three sides: bitmaps written by Pillow must decode to their
 * reference pixels, files of another format or with bytes missing must be errors, and a header
 * claiming an enormous size must be refused for that size. Two of the bad inputs are a bare header
 * assembled here byte by byte.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bmp.h"
#include "gfx/png.h"
#include "gfx_test_pictures.h"

using namespace korivane;
using namespace korivane::test;

namespace {

// Lowest byte first, as BMP stores numbers: 54 in four bytes becomes 36 00 00 00 in hex. The size
// must not exceed 4, since shifting a 32-bit value by 32 or more is undefined.
void append_little_endian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The file header and a 40-byte information header of an uncompressed 24-bit bitmap, without pixels.
std::vector<std::uint8_t> bmp_header(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bmp { 'B', 'M' };
    // 54 is 14 bytes of file header plus 40 of information header, so the file ends exactly where
    // its pixels should begin.
    append_little_endian(bmp, 54, 4); // file size: only what is here
    append_little_endian(bmp, 0, 4);
    append_little_endian(bmp, 54, 4); // where the pixels start
    append_little_endian(bmp, 40, 4);
    append_little_endian(bmp, width, 4);
    append_little_endian(bmp, height, 4);
    append_little_endian(bmp, 1, 2);  // planes
    append_little_endian(bmp, 24, 2); // bits per pixel
    // Six zeros of four bytes complete the information header: 4 + 4 + 4 + 2 + 2 + 24 = 40.
    for (int i = 0; i < 6; ++i)       // compression, sizes, resolution, palette
        append_little_endian(bmp, 0, 4);
    return bmp;
}

} // namespace

TEST(BmpDecode, ReadsTheBitmapsPillowWrites)
{
    for (std::string const name : {
             "rgb_24bit.bmp",
             "rgba_32bit.bmp",       // the fourth byte kept as alpha
             "zero_alpha_32bit.bmp", // a fourth byte that is zero everywhere: opaque
             "palette_8bit.bmp",
             "mono_1bit.bmp",
         }) {
        auto const decoded = decode_bmp(pillow_picture(name));
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().render();
        EXPECT_EQ(pixel_mismatch(*decoded, pillow_expected(name)), "") << name;
    }
}

TEST(BmpDecode, RefusesOtherFormatsStbWouldRead)
{
    // An intact PNG, so the refusal can only be about the format and not about damage.
    auto const png = encode_png_rgb(patterned_frame(4, 4));
    ASSERT_TRUE(png);
    auto const decoded = decode_bmp(*png);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "not a BMP image");
}

TEST(BmpDecode, TruncatedOrDamagedFilesAreErrors)
{
    auto const bmp = pillow_picture("rgb_24bit.bmp");
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    for (auto const& c : std::vector<Case> {
             { "signature only", { 'B', 'M' } },
             { "cut in the header", { bmp.begin(), bmp.begin() + 30 } },
             { "header without pixels", bmp_header(9, 7) },
             { "last row cut short", { bmp.begin(), bmp.end() - 5 } },
             { "empty", {} },
         })
        EXPECT_FALSE(decode_bmp(c.bytes)) << c.what;
}

TEST(BmpDecode, RefusesAGiganticSizeBeforeAllocating)
{
    // 900 million pixels would need 3.6 GB, while the input has 54 bytes. The message must name
    // the size, not the missing pixels, which shows that the limit is checked first.
    auto const decoded = decode_bmp(bmp_header(30000, 30000));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "image too large: 30000×30000 pixels");
}
