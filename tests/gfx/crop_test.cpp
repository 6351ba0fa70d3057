/*
 * Runs one table of rectangles through the RGBA and the grey crop. Each test fills a frame so that
 * a pixel's value tells its place, crops it, and compares the result with the source pixels at the
 * expected offset. The sizes are asserted before the pixels, which keeps the loops inside both
 * frames.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/crop.h"

using namespace korivane;

namespace {

// As a side it makes a 32-bit sum wrap: 2 + MAX is 1, so clipping by left + width would put the
// right edge before the left one.
constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();

// The right and bottom edges are exclusive: { 4, 2, 10, 10 } keeps columns 4 and 5 and rows 2 and
// 3, which is { 4, 2, 2, 2 }.
struct Area {
    std::uint32_t left, top, width, height;
};

struct Case {
    std::string what;
    Area asked;
    // An empty result has both sides zero, even where only one was: "no width" asks for height 2
    // and gets 0.
    Area expected; // in the frame's coordinates; empty where nothing overlaps
};

// A 6×4 frame throughout: every case below is about where the edges fall.
std::vector<Case> const CASES {
    { "inside", { 1, 1, 3, 2 }, { 1, 1, 3, 2 } },
    { "whole frame", { 0, 0, 6, 4 }, { 0, 0, 6, 4 } },
    { "past the right and bottom", { 4, 2, 10, 10 }, { 4, 2, 2, 2 } },
    { "one pixel in the far corner", { 5, 3, 1, 1 }, { 5, 3, 1, 1 } },
    { "sides that would overflow", { 2, 1, MAX, MAX }, { 2, 1, 4, 3 } },
    { "left of the right edge by none", { 6, 0, 3, 3 }, { 0, 0, 0, 0 } },
    { "below the bottom", { 0, 4, 3, 3 }, { 0, 0, 0, 0 } },
    { "far outside", { MAX, MAX, MAX, MAX }, { 0, 0, 0, 0 } },
    { "no width", { 1, 1, 0, 2 }, { 0, 0, 0, 0 } },
    { "no height", { 1, 1, 2, 0 }, { 0, 0, 0, 0 } },
};

} // namespace

TEST(Crop, RgbaClipsToTheFrame)
{
    // Each channel follows its own formula, so mixed-up bytes within a pixel show as well as
    // misplaced pixels.
    RgbaFrame frame = RgbaFrame::filled(6, 4, {});
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            frame.set(x, y,
                      { std::uint8_t(x), std::uint8_t(y), std::uint8_t(x * 10 + y), std::uint8_t(200 + x) });
    for (auto const& c : CASES) {
        auto const cropped = crop(frame, c.asked.left, c.asked.top, c.asked.width, c.asked.height);
        ASSERT_EQ(cropped.width, c.expected.width) << c.what;
        ASSERT_EQ(cropped.height, c.expected.height) << c.what;
        // Four bytes per pixel and no padding between rows.
        ASSERT_EQ(cropped.pixels.size(), std::size_t { cropped.width } * cropped.height * 4) << c.what;
        for (std::uint32_t y = 0; y < cropped.height; ++y)
            for (std::uint32_t x = 0; x < cropped.width; ++x)
                EXPECT_EQ(cropped.at(x, y), frame.at(c.expected.left + x, c.expected.top + y)) << c.what;
    }
}

TEST(Crop, GreyClipsToTheFrame)
{
    // 24 is 6 × 4. The value x * 10 + y is unique because y stays below 10: column 3, row 2 holds
    // 32.
    GreyFrame frame { 6, 4, std::vector<std::uint8_t>(24) };
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            frame.set(x, y, std::uint8_t(x * 10 + y));
    for (auto const& c : CASES) {
        auto const cropped = crop(frame, c.asked.left, c.asked.top, c.asked.width, c.asked.height);
        ASSERT_EQ(cropped.width, c.expected.width) << c.what;
        ASSERT_EQ(cropped.height, c.expected.height) << c.what;
        ASSERT_EQ(cropped.pixels.size(), std::size_t { cropped.width } * cropped.height) << c.what;
        for (std::uint32_t y = 0; y < cropped.height; ++y)
            for (std::uint32_t x = 0; x < cropped.width; ++x)
                EXPECT_EQ(cropped.at(x, y), frame.at(c.expected.left + x, c.expected.top + y)) << c.what;
    }
}

TEST(Crop, EmptyFrameGivesEmptyFrame)
{
    // With no size, even the origin lies outside the frame.
    EXPECT_EQ(crop(RgbaFrame {}, 0, 0, 5, 5), RgbaFrame {});
    EXPECT_EQ(crop(GreyFrame {}, 0, 0, 5, 5), GreyFrame {});
}
