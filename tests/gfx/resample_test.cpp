#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/pillow_reference.h"
#include "gfx/resample.h"

namespace korivane {
namespace {

using test::PillowResizes;

char const* name_of(ResampleFilter filter)
{
    switch (filter) {
    case ResampleFilter::lanczos3:
        return "lanczos3";
    case ResampleFilter::triangle:
        return "triangle";
    case ResampleFilter::nearest:
        return "nearest";
    }
    return "?";
}

std::string describe(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width,
                     std::uint32_t height, ResampleFilter filter)
{
    return std::to_string(in_width) + "x" + std::to_string(in_height) + " -> " + std::to_string(width) + "x" +
           std::to_string(height) + " " + name_of(filter);
}

// ---- pictures -----------------------------------------------------------------------------------

RgbaFrame desktop_fixture()
{
    static RgbaFrame const frame =
        test::load_png_with_pillow(KORIVANE_TEST_DATA_DIR "/gfx/desktop_1920x1080.png");
    return frame;
}

RgbaFrame crop(RgbaFrame const& frame, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height)
{
    RgbaFrame part = RgbaFrame::filled(width, height, {});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            part.set(x, y, frame.at(left + x, top + y));
    }
    return part;
}

template<typename Paint>
RgbaFrame painted(std::uint32_t width, std::uint32_t height, Paint const& paint)
{
    RgbaFrame frame = RgbaFrame::filled(width, height, {});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            frame.set(x, y, paint(x, y));
    }
    return frame;
}

std::uint8_t byte(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value);
}

// Smooth ramps in three directions: a resize should barely change them anywhere.
RgbaFrame gradients(std::uint32_t width, std::uint32_t height)
{
    return painted(width, height, [&](std::uint32_t x, std::uint32_t y) {
        return Rgba { byte(x * 255 / (width - 1)), byte(y * 255 / (height - 1)),
                      byte((x + y) * 255 / (width + height - 2)), 255 };
    });
}

// Hard black and white edges, a saturated colour block and a diagonal: where Lanczos overshoots
// and the clamping to 0..255 matters.
RgbaFrame sharp_edges(std::uint32_t width, std::uint32_t height)
{
    return painted(width, height, [&](std::uint32_t x, std::uint32_t y) {
        if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < 3 * height / 4)
            return Rgba { 255, 255, 255, 255 };
        if (x >= 2 * width / 3 && y < height / 2)
            return Rgba { 255, 0, 40, 255 };
        return x * height > y * width ? Rgba { 0, 0, 0, 255 } : Rgba { 20, 90, 250, 255 };
    });
}

// Alternating one-pixel black and white cells: the worst case for aliasing.
RgbaFrame checkerboard(std::uint32_t width, std::uint32_t height)
{
    return painted(width, height, [](std::uint32_t x, std::uint32_t y) {
        return (x + y) % 2 == 0 ? Rgba { 255, 255, 255, 255 } : Rgba { 0, 0, 0, 255 };
    });
}

// One white column and one white row on dark grey: a detail thinner than any shrunk pixel.
RgbaFrame one_pixel_lines(std::uint32_t width, std::uint32_t height)
{
    return painted(width, height, [&](std::uint32_t x, std::uint32_t y) {
        return x == width / 3 || y == height / 2 ? Rgba { 255, 255, 255, 255 } : Rgba { 30, 30, 30, 255 };
    });
}

GreyFrame channel(RgbaFrame const& frame, int index)
{
    GreyFrame grey { frame.width, frame.height, {} };
    grey.pixels.reserve(std::size_t { frame.width } * frame.height);
    for (std::size_t i = static_cast<std::size_t>(index); i < frame.pixels.size(); i += 4)
        grey.pixels.push_back(frame.pixels[i]);
    return grey;
}

bool opaque(RgbaFrame const& frame)
{
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) {
        if (frame.pixels[i] != 255)
            return false;
    }
    return true;
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// The sizes every picture is compared at: strong and mild shrinks, doubling, one axis shrinking
// while the other grows, tiny squares, and single rows and columns.
std::vector<Size> comparison_sizes(std::uint32_t width, std::uint32_t height)
{
    return { { std::max(1U, width / 8), std::max(1U, height / 8) },
             { width * 711 / 1000, height * 711 / 1000 },
             { width * 2, height * 2 },
             { std::max(1U, width / 3), height * 3 / 2 },
             { 8, 8 },
             { 32, 32 },
             { 1, height },
             { width, 1 },
             { 1, 1 } };
}

// ---- comparison ---------------------------------------------------------------------------------

// How far our levels may be from Pillow's. Both round the horizontal pass to whole levels and clamp
// it before the vertical pass, but Pillow weighs in 22-bit fixed point and we in float across and
// 14-bit fixed point down. A value within a rounding error of a half level can round either way,
// so a level differs by one now and then, and by two at most where such a step passes through a
// Lanczos lobe. On average that stays far below a level; only a checkerboard, whose averages land
// almost all exactly on halves, comes near half a level.
constexpr int MAX_PIXEL_DIFFERENCE = 2;
constexpr double MAX_MEAN_DIFFERENCE = 0.15;
constexpr double MAX_MEAN_DIFFERENCE_ON_HALVES = 0.75;

struct Difference {
    double mean = 0;
    int max = 0;
    std::size_t worst = 0;
};

// Compares `channels` of every `stride` bytes of ours against Pillow's packed bytes.
Difference difference(std::vector<std::uint8_t> const& ours, std::size_t stride,
                      std::vector<std::uint8_t> const& pillow, std::size_t channels)
{
    Difference result;
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (std::size_t o = 0, p = 0; o < ours.size() && p < pillow.size(); o += stride, p += channels) {
        for (std::size_t c = 0; c < channels; ++c, ++count) {
            int const d = std::abs(int { ours[o + c] } - int { pillow[p + c] });
            total += static_cast<std::uint64_t>(d);
            if (d > result.max) {
                result.max = d;
                result.worst = p / channels;
            }
        }
    }
    result.mean = count == 0 ? 0 : static_cast<double>(total) / static_cast<double>(count);
    return result;
}

// A picture to compare with Pillow at some sizes.
template<typename Frame>
struct Reference {
    std::string name;
    Frame picture;
    std::vector<Size> sizes;
    double max_mean = MAX_MEAN_DIFFERENCE;
};

// Resizes every picture at each of its sizes with Lanczos3 and triangle, ours and Pillow's, and
// checks that the two agree within the bounds above. Colour frames are compared on R, G and B and
// must stay opaque.
template<typename Frame>
void expect_close_to_pillow(std::vector<Reference<Frame>> const& references)
{
    constexpr bool colour = std::is_same_v<Frame, RgbaFrame>;
    constexpr std::size_t stride = colour ? 4 : 1;
    constexpr std::size_t channels = colour ? 3 : 1;
    constexpr ResampleFilter filters[] = { ResampleFilter::lanczos3, ResampleFilter::triangle };

    PillowResizes pillow;
    std::vector<std::size_t> results;
    for (auto const& reference : references) {
        auto const source = pillow.add_source(reference.picture);
        for (auto const filter : filters) {
            for (auto const size : reference.sizes)
                results.push_back(pillow.add_resize(source, size.width, size.height, filter));
        }
    }
    ASSERT_TRUE(pillow.run()) << "/usr/bin/python3 with Pillow failed";

    auto result = results.begin();
    for (auto const& reference : references) {
        auto const& picture = reference.picture;
        for (auto const filter : filters) {
            for (auto const size : reference.sizes) {
                auto const what = reference.name + " " +
                                  describe(picture.width, picture.height, size.width, size.height, filter);
                auto const ours = resize(picture, size.width, size.height, filter);
                auto const theirs = pillow.result(*result++);
                ASSERT_EQ(ours.pixels.size(), std::size_t { size.width } * size.height * stride) << what;
                ASSERT_EQ(theirs.size(), std::size_t { size.width } * size.height * channels) << what;
                auto const diff = difference(ours.pixels, stride, theirs, channels);
                EXPECT_LT(diff.mean, reference.max_mean) << what;
                EXPECT_LE(diff.max, MAX_PIXEL_DIFFERENCE)
                    << what << ", worst at x " << diff.worst % size.width << " y " << diff.worst / size.width;
                if constexpr (colour) {
                    EXPECT_TRUE(opaque(ours)) << what << ": an opaque picture must stay opaque";
                }
            }
        }
    }
}

TEST(ResizeAgainstPillow, ColourPicturesAgreeForLanczosAndTriangle)
{
    auto const desktop = desktop_fixture();
    ASSERT_EQ(desktop.width, 1920U) << "the fixture could not be read through /usr/bin/python3 and Pillow";
    auto const text_area = crop(desktop, 0, 0, 320, 200);
    expect_close_to_pillow<RgbaFrame>({
        // The whole desktop at the sizes it is really used at; doubling it would only slow the test.
        { "desktop",
          desktop,
          { { 1365, 768 }, { 240, 135 }, { 1000, 1300 }, { 8, 8 }, { 32, 32 }, { 1, 1080 }, { 1920, 1 } } },
        { "desktop crop", text_area, comparison_sizes(320, 200) },
        { "gradients", gradients(97, 61), comparison_sizes(97, 61) },
        { "sharp edges", sharp_edges(97, 61), comparison_sizes(97, 61) },
        { "checkerboard", checkerboard(97, 61), comparison_sizes(97, 61), MAX_MEAN_DIFFERENCE_ON_HALVES },
        { "one-pixel lines", one_pixel_lines(97, 61), comparison_sizes(97, 61) },
    });
}

TEST(ResizeAgainstPillow, GreyPicturesAgreeForLanczosAndTriangle)
{
    auto const desktop = desktop_fixture();
    ASSERT_EQ(desktop.width, 1920U) << "the fixture could not be read through /usr/bin/python3 and Pillow";
    expect_close_to_pillow<GreyFrame>({
        { "desktop green", channel(crop(desktop, 700, 300, 400, 250), 1), comparison_sizes(400, 250) },
        { "gradient", channel(gradients(97, 61), 2), comparison_sizes(97, 61) },
        { "sharp edges", channel(sharp_edges(61, 97), 0), comparison_sizes(61, 97) },
        { "checkerboard", channel(checkerboard(61, 97), 0), comparison_sizes(61, 97),
          MAX_MEAN_DIFFERENCE_ON_HALVES },
        { "one-pixel lines", channel(one_pixel_lines(97, 61), 0), comparison_sizes(97, 61) },
    });
}

// Whether output sample `i`'s centre, (i + ½) · in / out, falls exactly on the edge between two
// source samples.
bool centre_on_boundary(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size)
{
    return (2 * std::uint64_t { i } + 1) * in_size % (2 * std::uint64_t { out_size }) == 0;
}

// Nearest picks the same source pixel as Pillow everywhere except where an output pixel's centre
// falls exactly on the edge between two source pixels. There we take the pixel after the edge
// (the centre's floor, computed exactly in integers); Pillow steps its position by adding the
// rounded scale once per pixel, and the accumulated error can land it just before the edge.
TEST(ResizeAgainstPillow, NearestPicksTheSamePixelsExceptOnExactBoundaries)
{
    auto const desktop = desktop_fixture();
    ASSERT_EQ(desktop.width, 1920U) << "the fixture could not be read through /usr/bin/python3 and Pillow";
    // Sizes whose scales put many centres exactly on boundaries (2/3, 4/5, 10/7 …) as well as
    // ordinary ones.
    std::vector<std::pair<RgbaFrame, std::vector<Size>>> const pictures {
        { desktop, { { 1365, 768 }, { 640, 360 }, { 2880, 1620 }, { 1, 1 }, { 7, 1080 } } },
        { gradients(97, 61), comparison_sizes(97, 61) },
        { checkerboard(20, 30), { { 30, 45 }, { 25, 42 }, { 14, 10 }, { 60, 90 }, { 3, 5 } } },
    };
    PillowResizes pillow;
    std::vector<std::size_t> results;
    for (auto const& [picture, sizes] : pictures) {
        auto const source = pillow.add_source(picture);
        for (auto const size : sizes)
            results.push_back(pillow.add_resize(source, size.width, size.height, ResampleFilter::nearest));
    }
    ASSERT_TRUE(pillow.run());

    std::size_t next = 0;
    for (auto const& [picture, sizes] : pictures) {
        for (auto const size : sizes) {
            auto const what =
                describe(picture.width, picture.height, size.width, size.height, ResampleFilter::nearest);
            auto const ours = resize(picture, size.width, size.height, ResampleFilter::nearest);
            auto const theirs = pillow.result(results[next++]);
            ASSERT_EQ(theirs.size(), std::size_t { size.width } * size.height * 3) << what;
            for (std::uint32_t y = 0; y < size.height; ++y) {
                for (std::uint32_t x = 0; x < size.width; ++x) {
                    auto const mine = ours.at(x, y);
                    auto const* p = &theirs[(std::size_t { y } * size.width + x) * 3];
                    if (mine == Rgba { p[0], p[1], p[2], 255 })
                        continue;
                    ASSERT_TRUE(centre_on_boundary(x, picture.width, size.width) ||
                                centre_on_boundary(y, picture.height, size.height))
                        << what << " differs at x " << x << " y " << y;
                }
            }
        }
    }
}

// ---- our own guarantees -------------------------------------------------------------------------

constexpr ResampleFilter ALL_FILTERS[] = { ResampleFilter::lanczos3, ResampleFilter::triangle,
                                           ResampleFilter::nearest };

TEST(Resize, ThreadedRowsGiveTheSameBytesAsOneThread)
{
    auto const desktop = desktop_fixture();
    ASSERT_EQ(desktop.width, 1920U) << "the fixture could not be read through /usr/bin/python3 and Pillow";
    auto const grey = channel(desktop, 1);
    for (auto const filter : ALL_FILTERS) {
        for (auto const size :
             std::vector<Size> { { 1365, 768 }, { 2500, 1500 }, { 1920, 541 }, { 961, 1080 }, { 333, 97 } }) {
            auto const what = describe(1920, 1080, size.width, size.height, filter);
            auto const alone = resize(desktop, size.width, size.height, filter, 1);
            EXPECT_EQ(resize(desktop, size.width, size.height, filter), alone) << what;
            EXPECT_EQ(resize(desktop, size.width, size.height, filter, 3), alone) << what;
            auto const grey_alone = resize(grey, size.width, size.height, filter, 1);
            EXPECT_EQ(resize(grey, size.width, size.height, filter), grey_alone) << what << " grey";
        }
    }
}

// Every channel, alpha included, goes through the same filter on its own: the RGBA result is four
// grey resizes side by side, and a solid colour under varying alpha keeps its colour exactly
// (premultiplying would darken it where alpha is low).
TEST(Resize, ChannelsAreFilteredIndependently)
{
    auto const picture = painted(53, 41, [](std::uint32_t x, std::uint32_t y) {
        return Rgba { 200, 120, 7, byte(x * 5 > y * 6 ? 255 : (x * 37 + y * 11) % 256) };
    });
    for (auto const filter : ALL_FILTERS) {
        for (auto const size : std::vector<Size> { { 20, 15 }, { 106, 82 }, { 53, 7 }, { 1, 1 } }) {
            auto const what = describe(53, 41, size.width, size.height, filter);
            auto const resized = resize(picture, size.width, size.height, filter);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(channel(resized, c), resize(channel(picture, c), size.width, size.height, filter))
                    << what << " channel " << c;
            EXPECT_EQ(channel(resized, 0).pixels, std::vector<std::uint8_t>(resized.pixels.size() / 4, 200))
                << what;
        }
    }
}

// A flat picture stays exactly flat: the weights of every output pixel sum to one, inside the
// picture and along its edges, on every path (tails of rows, windows clipped at both ends, one
// axis unchanged, the largest frames allowed).
TEST(Resize, FlatColourStaysExactlyFlat)
{
    struct Case {
        Size from;
        Size to;
    };
    Rgba const colour { 37, 201, 129, 90 };
    for (auto const& c : std::vector<Case> { { { 1, 1 }, { 50, 3 } },
                                             { { 2, 3 }, { 7, 11 } },
                                             { { 5, 4 }, { 3, 2 } },
                                             { { 97, 61 }, { 13, 60 } },
                                             { { 97, 61 }, { 97, 17 } },
                                             { { 97, 61 }, { 1, 61 } },
                                             { { 640, 9 }, { 3, 9 } },
                                             { { 16384, 3 }, { 5, 2 } },
                                             { { 3, 16384 }, { 1, 16384 } },
                                             { { 2, 5 }, { 16384, 4 } } }) {
        auto const source = RgbaFrame::filled(c.from.width, c.from.height, colour);
        for (auto const filter : ALL_FILTERS) {
            auto const what = describe(c.from.width, c.from.height, c.to.width, c.to.height, filter);
            EXPECT_EQ(resize(source, c.to.width, c.to.height, filter),
                      RgbaFrame::filled(c.to.width, c.to.height, colour))
                << what;
            GreyFrame const grey { c.from.width, c.from.height,
                                   std::vector<std::uint8_t>(std::size_t { c.from.width } * c.from.height,
                                                             201) };
            EXPECT_EQ(resize(grey, c.to.width, c.to.height, filter).pixels,
                      std::vector<std::uint8_t>(std::size_t { c.to.width } * c.to.height, 201))
                << what << " grey";
        }
    }
}

TEST(Resize, SameSizeIsACopy)
{
    auto const picture = sharp_edges(31, 17);
    auto const grey = channel(picture, 2);
    for (auto const filter : ALL_FILTERS) {
        EXPECT_EQ(resize(picture, 31, 17, filter), picture) << name_of(filter);
        EXPECT_EQ(resize(grey, 31, 17, filter), grey) << name_of(filter);
    }
}

TEST(Resize, ZeroTargetGivesTheEmptyFrame)
{
    auto const picture = gradients(9, 6);
    auto const grey = channel(picture, 0);
    for (auto const size : std::vector<Size> { { 0, 5 }, { 5, 0 }, { 0, 0 } }) {
        for (auto const filter : ALL_FILTERS) {
            EXPECT_EQ(resize(picture, size.width, size.height, filter), RgbaFrame {});
            EXPECT_EQ(resize(grey, size.width, size.height, filter), GreyFrame {});
            EXPECT_EQ(resize(RgbaFrame {}, size.width, size.height, filter), RgbaFrame {});
        }
    }
}

// A source without pixels, including one whose buffer is shorter than its size says, is never
// read: the result has the requested size and zero bytes.
TEST(Resize, EmptyOrShortSourceGivesZeroPixelsOfTheRequestedSize)
{
    std::vector<RgbaFrame> const sources { {},
                                           { 0, 7, {} },
                                           { 7, 0, {} },
                                           { 4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1, 255) },
                                           { 16384, 16384, {} } };
    for (auto const& source : sources) {
        for (auto const filter : ALL_FILTERS) {
            auto const what = std::to_string(source.width) + "x" + std::to_string(source.height) +
                              " holding " + std::to_string(source.pixels.size()) + " bytes, " +
                              name_of(filter);
            EXPECT_EQ(resize(source, 5, 3, filter), RgbaFrame::filled(5, 3, {})) << what;
            GreyFrame const grey { source.width, source.height,
                                   std::vector<std::uint8_t>(source.pixels.size() / 4, 9) };
            EXPECT_EQ(resize(grey, 3, 5, filter), (GreyFrame { 3, 5, std::vector<std::uint8_t>(15, 0) }))
                << what;
        }
    }
}

} // namespace
} // namespace korivane
