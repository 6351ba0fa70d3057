/*
 * Feeds short byte sequences to image_format_of and checks that PNG, JPEG and BMP are told apart
 * by their first 8, 3 and 2 bytes.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/image_format.h"

using namespace korivane;

TEST(ImageFormat, RecognisedByTheWholeSignatureOnly)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<ImageFormat> format;
    };
    // Each format appears as the bare signature, with more data behind it, and one byte short. A
    // match says nothing about the rest of the file: "BM" alone already counts as BMP.
    for (auto const& c : std::vector<Case> {
             { { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' }, ImageFormat::png },
             { { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13 }, ImageFormat::png },
             { { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A }, std::nullopt },
             // Line ends converted by a text transfer: exactly what the signature is there to catch.
             { { 0x89, 'P', 'N', 'G', '\n', 0x1A, '\n', 0 }, std::nullopt },
             { { 0xFF, 0xD8, 0xFF }, ImageFormat::jpeg },
             { { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F' }, ImageFormat::jpeg },
             { { 0xFF, 0xD8 }, std::nullopt },
             { { 0xFF, 0xD8, 0x00 }, std::nullopt },
             { { 'B', 'M' }, ImageFormat::bmp },
             { { 'B', 'M', 0x36, 0, 0, 0 }, ImageFormat::bmp },
             { { 'B' }, std::nullopt },
             { { 'b', 'm' }, std::nullopt },
             { { 'G', 'I', 'F', '8', '9', 'a' }, std::nullopt },
             { {}, std::nullopt },
         }) {
        EXPECT_EQ(image_format_of(c.bytes), c.format) << std::string(c.bytes.begin(), c.bytes.end());
    }
}
