/*
 * Checks Result, which holds a value or an Error, and how errors are passed on with TRY, wrapped
 * in context, printed and told apart by kind.
 */
#include <gtest/gtest.h>

#include "util/result.h"

namespace korivane {
namespace {

// Zero is refused as well as negative numbers.
Result<int> parse_positive(int value)
{
    if (value <= 0)
        return fail("not positive: {}", value);
    return value;
}

Result<int> doubled(int value)
{
    // TRY yields the value or returns the error from this function at once, so the doubling below
    // runs only for a valid number.
    int checked = TRY(parse_positive(value));
    return checked * 2;
}

TEST(Result, TryPassesValuesAndReturnsErrors)
{
    EXPECT_EQ(doubled(4).value(), 8);
    auto failed = doubled(-1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render(), "not positive: -1");
}

TEST(Result, CausesAreJoinedByColons)
{
    // with_cause adds below an error and context wraps above it, so render reads from the
    // outermost text inwards, while message gives the outermost alone.
    Error inner = Error("connection refused").with_cause("os error 111");
    Error outer = inner.context("error sending request");
    EXPECT_EQ(outer.message(), "error sending request");
    EXPECT_EQ(outer.render(), "error sending request: connection refused: os error 111");
    EXPECT_EQ(fmt::format("{}", outer), outer.render());
}

// Empty types that serve only as tags for the kind of an error.
struct Interrupted {};
struct Exhausted {};

TEST(Result, KindIsATypeTestNotATextComparison)
{
    Error const tagged = Error::of_kind<Interrupted>("interrupted");
    EXPECT_TRUE(tagged.is<Interrupted>());
    EXPECT_FALSE(tagged.is<Exhausted>());
    EXPECT_FALSE(Error("interrupted").is<Interrupted>());
    // Equality takes the kind into account, so the same text without a kind is a different error.
    EXPECT_NE(tagged, Error("interrupted"));
    EXPECT_EQ(tagged, Error::of_kind<Interrupted>("interrupted"));
    // Wrapping makes a different failure: the outer error has no kind.
    EXPECT_FALSE(tagged.context("request failed").is<Interrupted>());
}

} // namespace
} // namespace korivane
