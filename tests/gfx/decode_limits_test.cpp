/*
 * Asks allocate_decoded_frame for sizes it must refuse, comparing the whole error text, and for
 * one it must grant.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/decode_limits.h"

using namespace korivane;

TEST(DecodeLimits, RefusesEmptyAndAbsurdSizesWithoutOverflow)
{
    struct Case {
        std::uint64_t width, height;
        std::string error;
    };
    std::uint64_t const big = std::uint64_t { 1 } << 40;
    // The messages show the limit to be 268435456 pixels, which is 16384 × 16384, so 16384×16385
    // is a single row too many. In the last case the product wraps to 1 in 64 bits and would pass
    // for a one-pixel picture.
    for (auto const& c : std::vector<Case> {
             { 0, 10, "image has no pixels" },
             { 10, 0, "image has no pixels" },
             { MAX_DECODED_PIXELS + 1, 1, "image too large: 268435457×1 pixels" },
             { 1, MAX_DECODED_PIXELS + 1, "image too large: 1×268435457 pixels" },
             { 1 << 14, (1 << 14) + 1, "image too large: 16384×16385 pixels" },
             // The product wraps to zero in 64 bits.
             { big, big, "image too large: 1099511627776×1099511627776 pixels" },
             { std::uint64_t(-1), std::uint64_t(-1),
               "image too large: 18446744073709551615×18446744073709551615 pixels" },
         }) {
        auto const frame = allocate_decoded_frame(c.width, c.height);
        ASSERT_FALSE(frame) << c.width << "x" << c.height;
        EXPECT_EQ(frame.error().render(), c.error);
    }
}

TEST(DecodeLimits, GivesAFrameOfTheSizeAsked)
{
    auto const frame = allocate_decoded_frame(7, 3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 7u);
    EXPECT_EQ(frame->height, 3u);
    // Four bytes for each of 21 pixels: 84.
    EXPECT_EQ(frame->pixels.size(), 7u * 3 * 4);
}
