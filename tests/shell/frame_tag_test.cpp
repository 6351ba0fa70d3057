#include <gtest/gtest.h>

#include "shell/frame_tag.h"

namespace korivane {
namespace {

// The page writes the names two bits a pixel (ui/src/overlay/frame_tag.test.ts holds the same
// opacities).
TEST(FrameTag, ReadsTwoBitsFromEachPixelAndNothingFromAnUnnamedFrame)
{
    using Alphas = std::array<std::uint8_t, FRAME_TAG_PIXELS>;
    EXPECT_EQ(read_frame_tag(Alphas { 1, 4, 3, 1, 1, 1, 1, 3, 1, 2, 4, 4 }), 0x38021fu);
    EXPECT_EQ(read_frame_tag(Alphas { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }), 0u);
    EXPECT_EQ(read_frame_tag(Alphas { 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4 }), 0xffffffu);
    // A transparent pixel, or one that something else was drawn over, is no part of a name.
    EXPECT_EQ(read_frame_tag(Alphas {}), std::nullopt);
    EXPECT_EQ(read_frame_tag(Alphas { 1, 4, 3, 1, 1, 1, 1, 3, 1, 2, 4, 5 }), std::nullopt);
    EXPECT_EQ(read_frame_tag(Alphas { 255, 4, 3, 1, 1, 1, 1, 3, 1, 2, 4, 4 }), std::nullopt);
}

} // namespace
} // namespace korivane
