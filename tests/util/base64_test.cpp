/*
 * Runs one table through the padded standard alphabet and the unpadded URL one, encoding and then
 * decoding back to the same bytes. A second test pins down how strict the two decoders are.
 */
#include <vector>

#include <gtest/gtest.h>

#include "util/base64.h"

using namespace korivane;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(Base64, EncodesAndDecodesBothAlphabets)
{
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url_unpadded;
    };
    for (auto const& c : std::vector<Case> {
             { "", "", "" },
             { "f", "Zg==", "Zg" },
             { "fo", "Zm8=", "Zm8" },
             { "foo", "Zm9v", "Zm9v" },
             { "foob", "Zm9vYg==", "Zm9vYg" },
             { "fooba", "Zm9vYmE=", "Zm9vYmE" },
             { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
             { "\xFB\xFF", "+/8=", "-_8" },
             { std::string("\0\x01\x02", 3), "AAEC", "AAEC" },
         }) {
        // "foob" shows the padding: "foo" gives "Zm9v", and the lone "b" gives "Yg" plus "==" in
        // the standard form. FB FF splits into the values 62, 63 and 60, which are the two digits
        // where the alphabets differ and then "8".
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode_unpadded(c.bytes), c.url_unpadded);
        auto const standard = base64_decode(c.standard);
        ASSERT_TRUE(standard) << c.standard;
        EXPECT_EQ(*standard, bytes_of(c.bytes));
        auto const url = base64url_decode_unpadded(c.url_unpadded);
        ASSERT_TRUE(url) << c.url_unpadded;
        EXPECT_EQ(*url, bytes_of(c.bytes));
    }
    std::vector<std::uint8_t> const binary { 0x00, 0xFF, 0x10, 0x80 };
    EXPECT_EQ(base64_encode(binary), "AP8QgA==");
}

TEST(Base64, DecodingRejectsMalformedText)
{
    // "Zh==" has valid digits and padding, but the bits of "h" left over after the one byte are
    // not zero. Accepting it would let two texts stand for the same byte.
    for (std::string_view text :
         { "Zg", "Zg=", "Zm9v YmFy", "Zm9v\n", "Zh==", "Zm9v=", "@@@@", "Zg==Zg==", "-_8=", "Z" }) {
        auto const decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_TRUE(decoded.error().message().starts_with("invalid Base64 text at offset ")) << text;
    }
    for (std::string_view text : { "Zg==", "+/8", "Zh", "Z" })
        EXPECT_FALSE(base64url_decode_unpadded(text)) << text;
}
