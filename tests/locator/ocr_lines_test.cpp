/*
 * Checks how recognised lines become text of the form "[left,top,right,bottom] words", with edges
 * on a grid of 0 to 1000 across the frame. Boxes arrive in pixels of a crop that may be enlarged,
 * so an edge is divided by the scale, shifted by the crop's offset and then set against the
 * frame's size. Single-word entries are dropped, and a frame without area switches the conversion
 * off.
 */
#include <gtest/gtest.h>

#include "locator/ocr_lines.h"

namespace korivane {
namespace {

TEST(OcrLines, KeepsWholeLinesOnTheFramesGrid)
{
    struct Case {
        std::string name;
        std::vector<OcrEntry> entries;
        double scale;
        std::uint32_t ox, oy, width, height;
        std::vector<std::string> expected;
    };
    // In the first row left is 20 / 2 + 100 = 110 of 1000, and bottom is (10 + 40) / 2 + 50 = 75
    // of 500, so 150. Edges are clamped one by one: in the row cut at the left, -30 becomes 0
    // while the right edge stays at -30 + 50 = 20, so the box narrows instead of moving.
    for (auto const& c : std::vector<Case> {
             { "crop enlarged twice",
               { { "File Edit", { 20, 10, 200, 40 }, OCR_LINE_WEIGHT } },
               2,
               100,
               50,
               1000,
               500,
               { "[110,110,210,150] File Edit" } },
             { "single words skipped",
               { { "File", { 20, 10, 80, 40 }, OCR_WORD_WEIGHT },
                 { "File Edit", { 20, 10, 200, 40 }, OCR_LINE_WEIGHT },
                 { "Edit", { 120, 10, 80, 40 }, OCR_WORD_WEIGHT } },
               1,
               0,
               0,
               1000,
               1000,
               { "[20,10,220,50] File Edit" } },
             { "left of the crop starts at its edge",
               { { "cut", { -30, -4, 50, 10 }, OCR_LINE_WEIGHT } },
               1,
               200,
               100,
               1000,
               1000,
               { "[200,100,220,106] cut" } },
             { "beyond the frame gives 1000",
               { { "wide", { 900, 900, 400, 400 }, OCR_LINE_WEIGHT } },
               1,
               0,
               0,
               1000,
               1000,
               { "[900,900,1000,1000] wide" } },
             // 2.5 and 0.5 on the grid: halves away from zero.
             { "halves rounded away from zero",
               { { "h", { 5, 1, 0, 0 }, OCR_LINE_WEIGHT } },
               1,
               0,
               0,
               2000,
               2000,
               { "[3,1,3,1] h" } },
             { "text kept as it is",
               { { "  a \"b\"  ", { 0, 0, 0, 0 }, OCR_LINE_WEIGHT } },
               1,
               0,
               0,
               10,
               10,
               { "[0,0,0,0]   a \"b\"  " } },
             { "nothing recognised", {}, 1, 0, 0, 100, 100, {} },
             // A scale of 0 makes an edge at 0 no number at all: it saturates to 0, the others to 1000.
             { "scale of zero",
               { { "z", { 0, 0, 10, 10 }, OCR_LINE_WEIGHT } },
               0,
               0,
               0,
               100,
               100,
               { "[0,0,1000,1000] z" } },
         })
        EXPECT_EQ(format_ocr_lines(c.entries, c.scale, c.ox, c.oy, c.width, c.height), c.expected) << c.name;
}

TEST(OcrLines, FrameWithoutAreaKeepsTheBoxesOwnEdges)
{
    // With no area to divide by, scale and offset are ignored and nothing is clamped: right is -3
    // + 40 = 37. The word entry is still filtered out.
    std::vector<OcrEntry> const entries { { "Save", { -3, 10, 40, 12 }, OCR_LINE_WEIGHT },
                                          { "word", { 0, 0, 1, 1 }, OCR_WORD_WEIGHT } };
    for (auto const& [width, height] :
         { std::pair { 0u, 500u }, std::pair { 800u, 0u }, std::pair { 0u, 0u } })
        EXPECT_EQ(format_ocr_lines(entries, 2, 10, 10, width, height),
                  std::vector<std::string> { "[-3,10,37,22] Save" })
            << width << "x" << height;
}

} // namespace
} // namespace korivane
