/*
 * Exercises UUID generation, parsing, formatting and the canonical-form check. Generated values
 * are inspected bit by bit and as text, while accepted spellings are parsed and written back to
 * one expected form. Rejected texts are matched against the full error message, so a change of
 * wording in the parser shows up here too.
 */
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "util/uuid.h"

using namespace korivane;

namespace {

constexpr std::string_view CANONICAL = "67e55044-10b1-426f-9247-bb680e5fe0c8";

} // namespace

TEST(Uuid, RandomV4HasVersionAndVariantBits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto const uuid = Uuid::new_v4();
        EXPECT_EQ(uuid.version(), 4u);
        // The variant is the top two bits of byte 8, which must be 10, so the byte lies between
        // 0x80 and 0xBF. The low six bits are masked off because they are random.
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        auto const text = uuid.to_string();
        EXPECT_TRUE(Uuid::is_canonical(text)) << text;
        // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and another
        // hyphen come before it.
        EXPECT_EQ(text[14], '4');
        seen.insert(text);
    }
    // The set drops duplicates, so a full count means that no value was repeated.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ReadsEveryStandardFormAndWritesLowerCaseHyphenated)
{
    for (std::string_view text : {
             "67e55044-10b1-426f-9247-bb680e5fe0c8",
             "67E55044-10B1-426F-9247-BB680E5FE0C8",
             "67e5504410b1426f9247bb680e5fe0c8",
             "67E5504410B1426F9247BB680E5FE0C8",
             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
             "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
         }) {
        auto const uuid = Uuid::parse(text);
        // Stops the test here on a failed parse, because the lines below dereference the result.
        ASSERT_TRUE(uuid) << text << ": " << uuid.error().render();
        EXPECT_EQ(uuid->to_string(), CANONICAL);
        EXPECT_EQ(uuid->to_simple_string(), "67e5504410b1426f9247bb680e5fe0c8");
        EXPECT_EQ(fmt::format("{}", *uuid), CANONICAL);
    }
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Uuid().is_nil());
}

// Positions in the messages start at 1 and count from the beginning of the whole text, prefix
// included: the bad `x` is at 45 because `urn:uuid:` takes 9 places and the UUID 36. Group numbers
// start at 0 instead.
TEST(Uuid, RejectsOtherTextsSayingWhy)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    // Ends just before the offending character, so that each case appends only that character and
    // its position.
    std::string const bad_char =
        "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
    for (auto const& c : std::vector<Case> {
             { "", "invalid length: expected length 32 for simple format, found 0" },
             { "67e5504410b1426f9247bb680e5fe0c",
               "invalid length: expected length 32 for simple format, found 31" },
             { "67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4" },
             { "{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1" },
             { "67e55044-10b1-426f-9247-bb680e5fe0cg", bad_char + "`g` at 36" },
             { "67e55044-10b1-426f-9247-bb680e5f\xC3\xA9"
               "0c8",
               bad_char + "`\xC3\xA9` at 33" },
             { "{67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "`{` at 1" },
             { "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "`U` at 1" },
             { "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cx", bad_char + "`x` at 45" },
             { " 67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "` ` at 1" },
             { "67e5504-410b1-426f-9247-bb680e5fe0c8",
               "invalid group length in group 0: expected 8, found 7" },
             { "67e55044-10b14-26f-9247-bb680e5fe0c8",
               "invalid group length in group 1: expected 4, found 5" },
             { "67e55044-10b1-426f-9247-bb680e5fe0c8a",
               "invalid group length in group 4: expected 12, found 13" },
             { "\xFF", "non-UTF8 input" },
         }) {
        auto const uuid = Uuid::parse(c.text);
        ASSERT_FALSE(uuid) << c.text;
        EXPECT_EQ(uuid.error().message(), c.reason) << c.text;
    }
}

// Stricter than parsing: the braced and unhyphenated forms parse but are not canonical. Upper-case
// digits still count, although to_string writes lower case. The text with `+` has the right
// length, so it shows that the separators are checked as well.
TEST(Uuid, CanonicalFormIsHyphenatedOnly)
{
    struct Case {
        std::string text;
        bool canonical;
    };
    for (auto const& c : std::vector<Case> {
             { std::string(CANONICAL), true },
             { "67E55044-10B1-426F-9247-BB680E5FE0C8", true },
             { "67e5504410b1426f9247bb680e5fe0c8", false },
             { "{67e55044-10b1-426f-9247-bb680e5fe0c8}", false },
             { "67e55044-10b1-426f-9247-bb680e5fe0c", false },
             { "67e55044+10b1-426f-9247-bb680e5fe0c8", false },
             { "", false },
         })
        EXPECT_EQ(Uuid::is_canonical(c.text), c.canonical) << c.text;
}
