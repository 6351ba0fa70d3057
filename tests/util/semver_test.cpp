/*
 * Checks the semantic version parser and the ordering of the versions it yields. The tests feed
 * text to parse_semver, either directly when a refusal is expected or through a helper that fails
 * the test and goes on with a default version. They cover precedence, the texts that are refused
 * and the parts a parsed version keeps.
 */
#include <gtest/gtest.h>

#include "util/semver.h"

namespace korivane {
namespace {

SemVer version(std::string_view text)
{
    auto parsed = parse_semver(text);
    // The message is evaluated only when the check fails, so error() is not called on a parsed
    // version.
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().render();
    return parsed.value_or(SemVer {});
}

TEST(SemVer, OrdersByPrecedence)
{
    // Each is below the next.
    std::vector<std::string_view> const ascending { "0.7.9",
                                                    "0.7.47",
                                                    "0.8.0-alpha",
                                                    "0.8.0-alpha.1",
                                                    "0.8.0-alpha.beta",
                                                    "0.8.0-beta",
                                                    "0.8.0-beta.2",
                                                    "0.8.0-beta.11",
                                                    "0.8.0-rc.1",
                                                    "0.8.0",
                                                    "0.10.0",
                                                    "1.0.0",
                                                    "10.0.0",
                                                    "18446744073709551615.0.0" };
    // Neighbours are compared in both directions. Numbers compare by value, not as text: "0.7.9"
    // is below "0.7.47", and "beta.2" below "beta.11".
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(version(ascending[i + 1]), version(ascending[i]))
            << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(version("1.2.3+build.7"), version("1.2.3")) << "build metadata does not count";
    EXPECT_EQ(version("1.2.3-rc.1+a"), version("1.2.3-rc.1+b"));
}

TEST(SemVer, RefusesWhatIsNotAVersion)
{
    // The last text is 2^64, one more than the largest major number in the ordering test, so it
    // must be refused rather than wrap to 0.
    for (std::string_view text :
         { "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.-3", "a.b.c", "1.2.3-", "1.2.3-01",
           "1.2.3-rc..1", "1.2.3+", "1.2.3+b@d", "v1.2.3", " 1.2.3", "18446744073709551616.0.0" })
        EXPECT_FALSE(parse_semver(text)) << "'" << text << "'";
}

TEST(SemVer, KeepsItsParts)
{
    // The pre-release is split at its dots, while the build metadata stays one string.
    auto const parsed = version("2.10.7-rc.1+sha.5114f85");
    EXPECT_EQ(parsed.major, 2u);
    EXPECT_EQ(parsed.minor, 10u);
    EXPECT_EQ(parsed.patch, 7u);
    EXPECT_EQ(parsed.pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(parsed.build, "sha.5114f85");
}

} // namespace
} // namespace korivane
