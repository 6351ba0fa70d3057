/*
 * Holds the RGBA to grey conversion to one exact integer formula. Worked examples fix the weights
 * and the rounding, a sweep compares every 8-bit colour with the formula, and frames of awkward
 * sizes check that each result lands in its own place.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/grey.h"

using namespace korivane;

namespace {

// The weights 0.2126, 0.7152 and 0.0722 as whole parts of 5000. They add up to exactly 5000, so
// white stays 255, and the division rounds down: 10, 20, 30 gives 92980 / 5000 = 18. The largest
// sum, 1275000, fits easily in 32 bits.
std::uint8_t integer_luma(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return static_cast<std::uint8_t>((1063 * r + 3576 * g + 361 * b) / 5000);
}

} // namespace

TEST(Grey, Rec709LumaRoundedDown)
{
    struct Case {
        Rgba colour;
        std::uint8_t grey;
    };
    for (auto const& c : std::vector<Case> {
             { { 255, 0, 0, 255 }, 54 },  // 54.21
             { { 0, 255, 0, 255 }, 182 }, // 182.38
             { { 0, 0, 255, 255 }, 18 },  // 18.41
             { { 255, 255, 255, 255 }, 255 },
             { { 0, 0, 0, 255 }, 0 },
             { { 128, 128, 128, 255 }, 128 },
             { { 10, 20, 30, 255 }, 18 }, // 18.596: rounding would give 19
             { { 0, 7, 0, 255 }, 5 },     // 5.0064
             { { 4, 0, 0, 255 }, 0 },     // 0.85
             { { 200, 60, 120, 0 }, 94 }, // 94.096; alpha is ignored
         }) {
        auto const grey = to_grey(RgbaFrame::filled(1, 1, c.colour));
        ASSERT_EQ(grey.pixels.size(), 1u);
        EXPECT_EQ(int { grey.pixels[0] }, int { c.grey })
            << int { c.colour.r } << "," << int { c.colour.g } << "," << int { c.colour.b };
    }
}

// The conversion is computed in float for speed; it must agree with the integer formula everywhere.
TEST(Grey, AgreesWithTheIntegerFormulaForEveryColour)
{
    // Holds one red value at a time, with blue along x and green along y; 256 rounds of 65536
    // pixels cover all colours without one huge frame. Alpha varies too, to show that it has no
    // influence.
    RgbaFrame frame = RgbaFrame::filled(256, 256, {});
    int mismatches = 0;
    // The count is looked at between red values only, so the sweep ends after the round that
    // brings it to ten.
    for (std::uint32_t r = 0; r < 256 && mismatches < 10; ++r) {
        for (std::uint32_t g = 0; g < 256; ++g)
            for (std::uint32_t b = 0; b < 256; ++b)
                frame.set(b, g, { std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(r ^ g) });
        auto const grey = to_grey(frame);
        for (std::uint32_t g = 0; g < 256; ++g)
            for (std::uint32_t b = 0; b < 256; ++b)
                if (grey.at(b, g) != integer_luma(r, g, b)) {
                    ADD_FAILURE() << r << "," << g << "," << b << " gives " << int { grey.at(b, g) };
                    ++mismatches;
                }
    }
}

TEST(Grey, KeepsSizeAndPlaceOfEveryPixel)
{
    // 7×5 = 35 pixels: not a whole number of the blocks the loop works in.
    for (auto const& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>> {
             { 7, 5 }, { 64, 1 }, { 1, 33 }, { 0, 0 }, { 0, 4 } }) {
        // The casts keep the low byte, so x = 9 in the first row stores 279 - 256 = 23. That does
        // no harm, as the expected grey is computed from the pixel read back.
        RgbaFrame frame = RgbaFrame::filled(width, height, {});
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                frame.set(x, y, { std::uint8_t(x * 31 + y), std::uint8_t(y * 47), std::uint8_t(x * y), 255 });
        auto const grey = to_grey(frame);
        // Empty frames keep their sides as well: 0×4 stays 0×4.
        ASSERT_EQ(grey.width, width);
        ASSERT_EQ(grey.height, height);
        ASSERT_EQ(grey.pixels.size(), std::size_t { width } * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                auto const c = frame.at(x, y);
                EXPECT_EQ(grey.at(x, y), integer_luma(c.r, c.g, c.b))
                    << x << "," << y << " of " << width << "x" << height;
            }
    }
}
