/*
 * Tests the JPEG encoder and decoder from the outside. A small parser splits the encoder's output
 * into marker segments, whose frame header and quantisation tables are compared with values
 * computed here. Round trips and Pillow's files compare pixels within a few levels, because JPEG
 * is lossy. Damaged and oversized streams, most of them made by cutting or patching a good
 * encoding, must each be answered with an error.
 */
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/jpeg.h"
#include "gfx_test_pictures.h"

using namespace korivane;
using namespace korivane::test;

namespace {

// --- a marker walker, independent of libjpeg ---

struct Segment {
    // The code byte alone, without the 0xFF in front of it.
    std::uint8_t marker = 0;
    // Starts after the two length bytes, so index 0 is the first byte of content.
    std::vector<std::uint8_t> payload;
};

// The marker segments from the start of the image up to and including the start of the scan.
std::vector<Segment> header_segments(std::vector<std::uint8_t> const& jpeg)
{
    // Malformed data ends the walk early and gives the segments found so far, or none without the
    // start-of-image bytes. Callers therefore have to check that what they need is there.
    std::vector<Segment> segments;
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return segments;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            break;
        // The standard allows extra 0xFF bytes before a marker, so the whole run is skipped and
        // the next byte is the code.
        while (at < jpeg.size() && jpeg[at] == 0xFF)
            ++at;
        std::uint8_t const marker = jpeg[at++];
        // Big-endian, and it counts its own two bytes but not the marker: 00 10 means 16, which
        // leaves 14 bytes of payload. A value below 2 cannot be valid.
        std::size_t const length = std::size_t { jpeg[at] } << 8 | jpeg[at + 1];
        if (length < 2 || at + length > jpeg.size())
            break;
        segments.push_back({ marker, { jpeg.begin() + at + 2, jpeg.begin() + at + length } });
        at += length;
        // Compressed data follows the scan header and is not divided into segments with lengths,
        // so the walk cannot go on.
        if (marker == 0xDA)
            break;
    }
    return segments;
}

// Reads through at(), so a payload that is too short throws instead of reading past its end.
std::uint32_t big_endian_16(std::vector<std::uint8_t> const& bytes, std::size_t at)
{
    return std::uint32_t { bytes.at(at) } << 8 | bytes.at(at + 1);
}

// The standard quantisation tables, in natural (row by row) order.
constexpr std::array<int, 64> LUMINANCE {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55, //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62, //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92, //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<int, 64> CHROMINANCE {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// The natural index of each position along the zigzag path, built by walking the anti-diagonals:
// down-left on odd ones, up-right on even ones.
std::array<int, 64> zigzag_to_natural()
{
    std::array<int, 64> order {};
    int k = 0;
    // Row plus column is constant along each of the 15 anti-diagonals of an 8×8 block.
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        // Limits the rows to those whose column is also within 0..7: on diagonal 9 that leaves
        // rows 2 to 7.
        int const first_row = std::max(0, diagonal - 7);
        int const last_row = std::min(7, diagonal);
        for (int i = 0; i <= last_row - first_row; ++i) {
            // Diagonal 1 starts at its top row and gives 1, 8; diagonal 2 starts at its bottom row
            // and gives 16, 9, 2.
            int const row = diagonal % 2 ? first_row + i : last_row - i;
            order[k++] = row * 8 + (diagonal - row);
        }
    }
    return order;
}

// A table as DQT stores it: scaled by the IJG rule, within 1..255, in zigzag order.
std::vector<int> expected_dqt(std::array<int, 64> const& natural, int quality)
{
    // Quality 40 gives a scale of 125, turning an entry of 16 into (2000 + 50) / 100 = 20; quality
    // 90 gives 20 and turns it into 3. At 100 the scale is 0 and the lower bound makes every entry
    // 1. The quality must not be 0, which would divide by zero.
    int const scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> table;
    for (int index : zigzag_to_natural())
        table.push_back(std::clamp((natural[index] * scale + 50) / 100, 1, 255));
    return table;
}

} // namespace

TEST(JpegZigzag, MatchesTheStandardStartAndEnd)
{
    // Guards the walk that the table checks rely on.
    auto const order = zigzag_to_natural();
    EXPECT_EQ((std::vector<int>(order.begin(), order.begin() + 10)),
              (std::vector<int> { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24 }));
    EXPECT_EQ((std::vector<int>(order.end() - 4, order.end())), (std::vector<int> { 47, 55, 62, 63 }));
}

TEST(JpegEncode, HeaderIsBaselineJfifWithFullResolutionChroma)
{
    // The sides differ and neither is a multiple of 8, so swapped or padded dimensions would be
    // noticed.
    auto const jpeg = encode_jpeg_rgb(patterned_frame(37, 21), 80);
    ASSERT_TRUE(jpeg) << jpeg.error().render();
    auto const segments = header_segments(*jpeg);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().marker, 0xDA) << "no start of scan";

    ASSERT_EQ(segments.front().marker, 0xE0);
    // The zero that ends the identifier is part of the comparison, hence the explicit length of 5.
    EXPECT_EQ(std::string(segments.front().payload.begin(), segments.front().payload.begin() + 5),
              std::string("JFIF\0", 5));

    std::vector<Segment> frames;
    for (auto const& segment : segments)
        // Every start-of-frame marker, baseline or not (C4, C8 and CC are other kinds of segment).
        if (segment.marker >= 0xC0 && segment.marker <= 0xCF && segment.marker != 0xC4 &&
            segment.marker != 0xC8 && segment.marker != 0xCC)
            frames.push_back(segment);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].marker, 0xC0) << "not baseline";
    auto const& sof = frames[0].payload;
    // Six fixed bytes, namely precision, height, width and component count, then three for each
    // component: 15.
    ASSERT_EQ(sof.size(), 6u + 3 * 3);
    EXPECT_EQ(sof[0], 8) << "sample precision";
    // The frame header stores the height before the width.
    EXPECT_EQ(big_endian_16(sof, 1), 21u);
    EXPECT_EQ(big_endian_16(sof, 3), 37u);
    EXPECT_EQ(sof[5], 3) << "component count";
    struct Component {
        std::uint8_t id, sampling, table;
        bool operator==(Component const&) const = default;
    };
    // Sampling 0x11 means 1×1 for all three components, so chroma is not reduced. Luminance uses
    // table 0, and both chroma components share table 1.
    for (int i = 0; i < 3; ++i) {
        Component const found { sof[6 + i * 3], sof[7 + i * 3], sof[8 + i * 3] };
        Component const wanted { std::uint8_t(i + 1), 0x11, std::uint8_t(i == 0 ? 0 : 1) };
        EXPECT_TRUE(found == wanted) << "component " << i << ": id " << int { found.id } << ", sampling "
                                     << std::hex << int { found.sampling } << ", table "
                                     << int { found.table };
    }
}

TEST(JpegEncode, QuantisationTablesFollowTheIjgQualityRule)
{
    struct Case {
        std::uint8_t requested;
        // What the encoder should really use: requests are held to 1..100, so 0 acts as 1 and 255
        // as 100.
        int effective;
    };
    auto const frame = patterned_frame(16, 16);
    for (auto const& c : std::vector<Case> { { 0, 1 },
                                             { 1, 1 },
                                             { 40, 40 },
                                             { 50, 50 },
                                             { 75, 75 },
                                             { 88, 88 },
                                             { 90, 90 },
                                             { 100, 100 },
                                             { 255, 100 } }) {
        auto const jpeg = encode_jpeg_rgb(frame, c.requested);
        ASSERT_TRUE(jpeg) << jpeg.error().render();
        std::map<int, std::vector<int>> tables;
        for (auto const& segment : header_segments(*jpeg)) {
            if (segment.marker != 0xDB)
                continue;
            // One segment may carry several tables, each an information byte followed by 64
            // values, hence the step of 65.
            for (std::size_t at = 0; at < segment.payload.size(); at += 65) {
                // The high half of the information byte gives the precision. Anything but 0 means
                // two bytes per value and would break the step. At quality 1 an entry of 16 scales
                // to 800, so only the upper bound of 255 keeps it in one byte.
                ASSERT_EQ(segment.payload[at] >> 4, 0) << "16-bit table at quality " << int { c.requested };
                ASSERT_LE(at + 65, segment.payload.size());
                tables[segment.payload[at] & 0x0F] = { segment.payload.begin() + at + 1,
                                                       segment.payload.begin() + at + 65 };
            }
        }
        ASSERT_EQ(tables.size(), 2u) << "quality " << int { c.requested };
        EXPECT_EQ(tables[0], expected_dqt(LUMINANCE, c.effective))
            << "luminance at quality " << int { c.requested };
        EXPECT_EQ(tables[1], expected_dqt(CHROMINANCE, c.effective))
            << "chrominance at quality " << int { c.requested };
    }
}

TEST(JpegEncode, EmptyOrInconsistentFramesAreErrors)
{
    for (auto const& frame : std::vector<RgbaFrame> {
             {}, RgbaFrame::filled(0, 5, {}), RgbaFrame::filled(5, 0, {}), RgbaFrame { 4, 4, {} } }) {
        // The last frame claims 4×4 but holds no bytes; an encoder that relied on the sides alone
        // would read 64 bytes from an empty buffer.
        auto const jpeg = encode_jpeg_rgb(frame, 90);
        EXPECT_FALSE(jpeg) << frame.width << "x" << frame.height << " with " << frame.pixels.size()
                           << " bytes";
    }
}

// Quality 100 with full-resolution chroma leaves only the rounding of the colour conversion and the
// transform: up to 3 levels were measured, so 4 allows for another libjpeg build. Subsampled chroma
// would miss by tens at the blue edges.
TEST(JpegRoundTrip, KeepsTheSizeAndStaysCloseAtHighQuality)
{
    // Apart from 64×48 these sizes do not fill whole 8×8 blocks, so the edge blocks have to be
    // padded when encoding and cut when decoding.
    for (auto const& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>> {
             { 1, 1 }, { 17, 9 }, { 64, 48 }, { 3, 130 } }) {
        auto const original = patterned_frame(width, height);
        auto const jpeg = encode_jpeg_rgb(original, 100);
        ASSERT_TRUE(jpeg) << jpeg.error().render();
        auto const decoded = decode_jpeg(*jpeg);
        ASSERT_TRUE(decoded) << decoded.error().render();
        ASSERT_EQ(decoded->width, width);
        ASSERT_EQ(decoded->height, height);
        EXPECT_LE(max_difference(*decoded, original), 4) << width << "x" << height;
    }
}

TEST(JpegRoundTrip, AlphaIsDroppedNotBlended)
{
    // Blending over black or white would move this colour far away; dropping alpha keeps it.
    Rgba const colour { 200, 60, 120, 0 };
    auto const jpeg = encode_jpeg_rgb(RgbaFrame::filled(24, 16, colour), 95);
    ASSERT_TRUE(jpeg) << jpeg.error().render();
    auto const decoded = decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded) << decoded.error().render();
    // The wanted alpha is 255 although 0 went in, so the decoded frame must be opaque. A flat
    // colour has no detail to lose, which permits a tighter tolerance than the patterned frames
    // get.
    EXPECT_LE(max_difference(*decoded, RgbaFrame::filled(24, 16, { 200, 60, 120, 255 })), 2);
}

TEST(JpegDecode, ReadsWhatPillowWroteAsLibjpegDoes)
{
    // Same library underneath, but allow for one level of rounding between builds.
    for (std::string const name : { "full_444.jpg", "subsampled_420.jpg", "progressive.jpg", "grey.jpg" }) {
        // The set includes a progressive and a grey file; their references are RGBA as well, so
        // the decoder has to expand grey to four channels.
        auto const decoded = decode_jpeg(pillow_picture(name));
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().render();
        EXPECT_LE(max_difference(*decoded, pillow_expected(name)), 1) << name;
    }
}

TEST(JpegDecode, RefusesCmyk)
{
    auto const decoded = decode_jpeg(pillow_picture("cmyk.jpg"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "CMYK JPEG is not supported");
}

TEST(JpegDecode, DamagedDataIsAnErrorNotAGreyPatchedPicture)
{
    // libjpeg reports missing scan data as a mere warning and fills in the rest, so the decoder
    // has to treat that as a failure itself.
    auto const jpeg = encode_jpeg_rgb(patterned_frame(64, 64), 90);
    ASSERT_TRUE(jpeg);
    // Searches for the start-of-scan marker from behind the two start-of-image bytes. Zero stands
    // for not found, which the assertion after it rejects.
    std::size_t const scan = [&] {
        for (std::size_t i = 2; i + 1 < jpeg->size(); ++i)
            if ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xDA)
                return i;
        return std::size_t { 0 };
    }();
    ASSERT_GT(scan, 0u);

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Halfway between the scan marker and the end lies inside the compressed data, so all headers
    // are intact and only picture data is missing.
    cases.push_back({ "cut in the scan", { jpeg->begin(), jpeg->begin() + (scan + jpeg->size()) / 2 } });
    // Takes off just the two-byte end-of-image marker; a file with all its picture data is still
    // incomplete without it.
    cases.push_back({ "cut before the end marker", { jpeg->begin(), jpeg->end() - 2 } });
    cases.push_back({ "cut in the header", { jpeg->begin(), jpeg->begin() + scan / 2 } });
    cases.push_back({ "signature only", { 0xFF, 0xD8, 0xFF } });
    cases.push_back({ "empty", {} });
    // Keeps the full length but plants an end-of-image marker halfway through the scan, so the
    // stream closes formally while later rows are missing.
    auto early_end = *jpeg;
    std::size_t const middle = (scan + jpeg->size()) / 2;
    early_end[middle] = 0xFF;
    early_end[middle + 1] = 0xD9;
    cases.push_back({ "end marker in the scan", early_end });

    for (auto const& c : cases)
        EXPECT_FALSE(decode_jpeg(c.bytes)) << c.what;
}

TEST(JpegDecode, RefusesAGiganticSizeBeforeAllocating)
{
    auto jpeg = encode_jpeg_rgb(patterned_frame(16, 16), 90);
    ASSERT_TRUE(jpeg);
    bool patched = false;
    // The bound leaves room for the last byte patched, the low byte of the width at i + 8.
    for (std::size_t i = 2; i + 8 < jpeg->size(); ++i) {
        // Looks for the baseline frame header, the kind this encoder writes; the assertion on
        // patched catches the case where none is found.
        if ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xC0) {
            // Length (2 bytes) and precision (1), then height and width: 60000 = 0xEA60.
            for (std::size_t at : { i + 5, i + 7 }) {
                (*jpeg)[at] = 0xEA;
                (*jpeg)[at + 1] = 0x60;
            }
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    // The scan still belongs to a 16×16 picture, so the refusal has to come from the header's size
    // before any pixels are decoded.
    auto const decoded = decode_jpeg(*jpeg);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "image too large: 60000×60000 pixels");
}
