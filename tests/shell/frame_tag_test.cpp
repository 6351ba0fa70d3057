#include <gtest/gtest.h>

#include "shell/frame_tag.h"

namespace korivane {
namespace {

// The page names its frames with the same function (ui/src/overlay/frame_tag.ts): its test holds the
// same table.
TEST(FrameTag, NamesAPlaceAsThePageDoes)
{
    struct Case {
        Rect place;
        std::uint32_t tag;
    };
    for (auto const& c : std::vector<Case> {
             { { 0, 0, 1920, 1080 }, 0x38021f },
             { { -1920, 0, 3840, 1080 }, 0x0d2978 },
             { { 1920, 56, 1280, 1024 }, 0x5d9a1e },
             { { 436, 9, 1048, 1071 }, 0x1248d4 },
             { { 0, 0, 0, 0 }, 0x69196c },
             { { -5, -7, 4294967295u, 1 }, 0xf82cff },
         })
        EXPECT_EQ(frame_tag(c.place), c.tag) << fmt::format("{}", c.place);
}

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
