/*
 * Runs two text helpers over tables of raw bytes and compares the whole result: one turns
 * ill-formed UTF-8 into replacement characters, the other strips Unicode white space from both
 * ends.
 */
#include <gtest/gtest.h>

#include "util/utf8.h"

namespace korivane {
namespace {

// The number of replacements matters, not just their presence. A cut-off but valid start such as
// E2 82 gives one, while C0 AF gives two, since C0 can never begin a sequence.
TEST(Utf8, LossyDecodingReplacesEachIllFormedSubpart)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    std::string const r = "\xEF\xBF\xBD";
    for (auto const& c : std::vector<Case> {
             { "plain ascii", "plain ascii" },
             { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
             { "a\xFF" "b", "a" + r + "b" },
             { "\xC0\xAF", r + r },                       // overlong
             { "\xED\xA0\x80", r + r + r },               // surrogate
             { "\xF4\x90\x80\x80", r + r + r + r },       // past U+10FFFF
             { "\xE2\x82", r },                           // truncated at the end
             { "\xE2\x82" "x", r + "x" },                 // truncated in the middle
             { "\xF0\x9F\x98", r } })
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpace)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // U+00A0, U+3000 and U+2028 are trimmed, but U+200B lacks the White_Space property and stays.
    for (auto const& c : std::vector<Case> { { " \t\r\n x y \n", "x y" },
             { "\xC2\xA0\xE3\x80\x80value\xE2\x80\xA8", "value" },
             { "\xE2\x80\x8B" "zero-width is not space", "\xE2\x80\x8B" "zero-width is not space" },
             { "   ", "" },
             { "", "" } })
        EXPECT_EQ(trim_unicode_whitespace(c.text), c.expected) << c.text;
}

} // namespace
} // namespace korivane
