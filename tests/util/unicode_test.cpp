/*
 * Checks the Unicode helpers on UTF-8 text and single code points. Decoding, counting, cutting and
 * iterating share one view of malformed input: a broken sequence stands for one or more
 * replacement characters and never stops the work. Further tests cover encoding, trimming,
 * lower-casing, character properties and scripts. Expected texts are mostly written as byte
 * escapes, so that the exact encoding is what gets compared.
 */
#include <vector>

#include <gtest/gtest.h>

#include "util/unicode.h"

using namespace korivane;

namespace {

// "\uFFFD" written out, so expected texts read as the replacement count they hold.
std::string const R = "\xEF\xBF\xBD";

} // namespace

// A maximal subpart is the longest run of bytes that could still begin a valid character, and it
// becomes one U+FFFD. F0 90 80 is such a run and gives one; in E0 80 AF the second byte can never
// follow E0, so the three bytes are replaced one by one.
TEST(Unicode, LossyDecodingReplacesMaximalSubparts)
{
    struct Case {
        std::string bytes;
        std::string expected;
        // Kept apart from the expected text, because a U+FFFD in the result does not prove that
        // the input was malformed.
        bool valid;
    };
    for (auto const& c : std::vector<Case> {
             { "plain ascii", "plain ascii", true },
             { "h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", true },
             { R, R, true },                                               // a genuine U+FFFD is valid text
             { "Hello \xF0\x90\x80World", "Hello " + R + "World", false }, // truncated 4-byte: one
             { "\xE2\x82", R, false },                                     // cut off at the end
             { "\x80\xBF", R + R, false },                                 // stray continuation bytes
             { "\xC0\xAF", R + R, false },                                 // overlong: never a lead
             { "\xE0\x80\xAF", R + R + R, false },                         // overlong 3-byte
             { "\xED\xA0\x80", R + R + R, false },                         // a surrogate
             { "\xF4\x90\x80\x80", R + R + R + R, false },                 // past U+10FFFF
             { "\xF5\x80", R + R, false },
             // The example of the Unicode standard on maximal subparts.
             { "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
               "a" + R + R + R + "b" + R + "c" + R + R + "d", false },
             { std::string("a\0b", 3), std::string("a\0b", 3), true },
         }) {
        // In the example from the standard, F1 80 80, E1 80 and C2 each break off before they are
        // complete and give three replacements between "a" and "b". The stray continuation bytes
        // after that give one each.
        EXPECT_EQ(unicode::from_utf8_lossy(c.bytes), c.expected) << c.bytes;
        EXPECT_EQ(unicode::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Unicode, CountsAndCutsWholeCharacters)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t cut_to;
        std::string cut;
    };
    // Counts are in code points, not bytes. A limit above the count returns the whole text, as
    // with 5 for a text of two characters, and a limit of 0 returns nothing. Cutting keeps the
    // original bytes: E2 82 stays as it is and is not turned into U+FFFD.
    for (auto const& c : std::vector<Case> {
             { "", 0, 3, "" },
             { "hello", 5, 3, "hel" },
             { "h\xC3\xA9llo", 5, 2, "h\xC3\xA9" },
             { "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, 1, "\xF0\x9F\x98\x80" },
             { "\xE6\x97\xA5\xE6\x9C\xAC", 2, 5, "\xE6\x97\xA5\xE6\x9C\xAC" },
             { "abc", 3, 0, "" },
             { "a\xE2\x82"
               "b",
               3, 2, "a\xE2\x82" }, // a broken sequence counts as one character
             // "e" + combining acute: two scalars, so a cut may separate them.
             { "e\xCC\x81x", 3, 1, "e" },
         }) {
        EXPECT_EQ(unicode::char_count(c.text), c.count) << c.text;
        EXPECT_EQ(unicode::truncate_chars(c.text, c.cut_to), c.cut) << c.text;
    }
}

TEST(Unicode, IteratesCodePointsWithTheirOffsets)
{
    std::string const text = "a\xC3\xA9\xFF\xF0\x9F\x98\x80";
    std::vector<char32_t> values;
    std::vector<std::size_t> offsets;
    // The two calls build separate ranges over the same string, so their iterators can be compared
    // only because text stays alive and unchanged throughout the loop.
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        values.push_back(*it);
        offsets.push_back(it.byte_offset());
    }
    EXPECT_EQ(values,
              (std::vector<char32_t> { U'a', U'\u00E9', unicode::REPLACEMENT_CHARACTER, U'\U0001F600' }));
    // Offsets count the bytes of the source text. The broken FF at offset 3 takes up one byte,
    // although its replacement would need three in UTF-8, so the last character starts at 4.
    EXPECT_EQ(offsets, (std::vector<std::size_t> { 0, 1, 3, 4 }));
    EXPECT_EQ(unicode::to_utf32("x\xE6\x97\xA5"), U"x\u65E5");
}

TEST(Unicode, EncodesScalarsAndReplacesTheRest)
{
    EXPECT_EQ(unicode::to_utf8(U'A'), "A");
    EXPECT_EQ(unicode::to_utf8(U'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(unicode::to_utf8(U'\u65E5'), "\xE6\x97\xA5");
    EXPECT_EQ(unicode::to_utf8(U'\U0010FFFF'), "\xF4\x8F\xBF\xBF");
    // 0xD800 is a surrogate and 0x110000 lies just past the last code point. Neither has a UTF-8
    // form, so both are encoded as U+FFFD.
    EXPECT_EQ(unicode::to_utf8(char32_t(0xD800)), R);
    EXPECT_EQ(unicode::to_utf8(char32_t(0x110000)), R);
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string text;
        std::string trimmed;
        std::string start;
        std::string end;
    };
    // Text made up only of white space becomes empty in all three results. Blanks between other
    // characters stay, and so do zero width space and U+FEFF at the ends, although they are
    // invisible.
    for (auto const& c : std::vector<Case> {
             { "  a b  ", "a b", "a b  ", "  a b" },
             { "\t\n\r\v\f", "", "", "" },
             { "", "", "", "" },
             // U+3000 ideographic space, U+00A0 no-break space, U+0085 next line, U+2029 paragraph separator
             { "\xE3\x80\x80\xC2\xA0x\xC2\x85\xE2\x80\xA9", "x", "x\xC2\x85\xE2\x80\xA9",
               "\xE3\x80\x80\xC2\xA0x" },
             // U+200B zero width space and U+FEFF are not White_Space
             { "\xE2\x80\x8B"
               "a\xEF\xBB\xBF",
               "\xE2\x80\x8B"
               "a\xEF\xBB\xBF",
               "\xE2\x80\x8B"
               "a\xEF\xBB\xBF",
               "\xE2\x80\x8B"
               "a\xEF\xBB\xBF" },
         }) {
        EXPECT_EQ(unicode::trim(c.text), c.trimmed) << c.text;
        EXPECT_EQ(unicode::trim_start(c.text), c.start) << c.text;
        EXPECT_EQ(unicode::trim_end(c.text), c.end) << c.text;
    }
}

TEST(Unicode, LowerCasingIsFullAndContextual)
{
    struct Case {
        std::string text;
        std::string lowered;
    };
    // Lower-casing can change the byte length: İ grows from two bytes to three, and ẞ shrinks from
    // three to two, so offsets into the input do not hold for the result. Sigma depends on its
    // place: in ΌΣΟΣ the inner one becomes σ and the one ending the word ς. A malformed byte comes
    // out as U+FFFD.
    for (auto const& c : std::vector<Case> {
             { "Hello WORLD 123", "hello world 123" },
             { "\xC4\xB0", "i\xCC\x87" },    // İ → i + combining dot above
             { "\xE1\xBA\x9E", "\xC3\x9F" }, // ẞ → ß
             { "STRA\xC3\x9F"
               "E",
               "stra\xC3\x9F"
               "e" },                                                                    // ß stays
             { "\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x8C\xCF\x83\xCE\xBF\xCF\x82" }, // ΌΣΟΣ → όσος
             { "\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8" },                 // ПРИ → при
             { "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC" },
             { "A\xFF"
               "B",
               "a" + R + "b" },
             { "", "" },
         })
        EXPECT_EQ(unicode::to_lower(c.text), c.lowered) << c.text;
}

TEST(Unicode, CharacterProperties)
{
    struct Case {
        char32_t c;
        bool white_space;
        bool alphabetic;
        bool numeric;
        bool digit;
    };
    // The properties overlap and do not exclude one another: Ⅰ is both alphabetic and numeric, and
    // ½ is numeric without being a decimal digit. Digits of other scripts count as decimal digits,
    // so such a digit is not necessarily one of '0' to '9'.
    for (auto const& c : std::vector<Case> {
             { U'a', false, true, false, false },
             { U'\u4E2D', false, true, false, false }, // 中
             { U'\u0345', false, true, false, false }, // combining ypogegrammeni: Other_Alphabetic
             { U'\u2160', false, true, true, false },  // Ⅰ roman numeral: Nl and Alphabetic
             { U'7', false, false, true, true },
             { U'\u0663', false, false, true, true },  // Arabic-Indic three
             { U'\uFF15', false, false, true, true },  // full-width five
             { U'\u00BD', false, false, true, false }, // ½
             { U'_', false, false, false, false },
             { U' ', true, false, false, false },
             { U'\u00A0', true, false, false, false },
             { U'\u3000', true, false, false, false },
             { U'\u200B', false, false, false, false },
         }) {
        // The cast makes a failure print the code point as a hexadecimal number.
        EXPECT_EQ(unicode::is_white_space(c.c), c.white_space) << std::hex << uint32_t(c.c);
        EXPECT_EQ(unicode::is_alphabetic(c.c), c.alphabetic) << std::hex << uint32_t(c.c);
        EXPECT_EQ(unicode::is_numeric(c.c), c.numeric) << std::hex << uint32_t(c.c);
        EXPECT_EQ(unicode::is_decimal_digit(c.c), c.digit) << std::hex << uint32_t(c.c);
    }
}

TEST(Unicode, ScriptOfACharacter)
{
    struct Case {
        char32_t c;
        UScriptCode script;
        std::string_view name;
    };
    // Digits are shared between scripts and belong to Common, while a combining mark such as
    // U+0301 is Inherited, as it takes the script of the character it follows. Code that looks for
    // a change of script has to allow for both.
    for (auto const& c : std::vector<Case> {
             { U'a', USCRIPT_LATIN, "Latin" },
             { U'\u4E2D', USCRIPT_HAN, "Han" },
             { U'\u3042', USCRIPT_HIRAGANA, "Hiragana" },
             { U'\u30A2', USCRIPT_KATAKANA, "Katakana" },
             { U'\uD55C', USCRIPT_HANGUL, "Hangul" },
             { U'\u0434', USCRIPT_CYRILLIC, "Cyrillic" },
             { U'\u05D0', USCRIPT_HEBREW, "Hebrew" },
             { U'1', USCRIPT_COMMON, "Common" },
             { U'\u0301', USCRIPT_INHERITED, "Inherited" },
         }) {
        EXPECT_EQ(unicode::script_of(c.c), c.script) << c.name;
        // The name is looked up from the script just found, so a wrong script normally fails both
        // checks, and a failure here alone points to the name.
        EXPECT_EQ(unicode::script_name(unicode::script_of(c.c)), c.name);
    }
}
