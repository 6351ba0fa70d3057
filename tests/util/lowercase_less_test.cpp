#include <algorithm>

#include <gtest/gtest.h>

#include "util/lowercase_less.h"

namespace korivane {
namespace {

TEST(LowercaseLess, ComparesLowerCaseFormsByteByByte)
{
    struct Case {
        std::string a;
        std::string b;
        bool less;
    };
    for (auto const& c : std::vector<Case> {
             { "alpha", "Beta", true },
             { "Beta", "alpha", false },
             { "beta", "Gamma", true },
             { "Excel", "excel", false },
             { "excel", "Excel", false },
             { "Ex", "excel", true }, // a prefix sorts first
             { "excel", "Ex", false },
             { "", "a", true },
             { "zeta", "\u00C9clair", true }, // "é" (0xC3 0xA9) after every ASCII byte
             // A final capital sigma lower-cases to the final form ς (U+03C2), which sorts before σ.
             { "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", true },
             { "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3", false },
         })
        EXPECT_EQ(lowercase_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(LowercaseLess, StableSortKeepsNamesEqualApartFromCaseInOrder)
{
    std::vector<std::string> names { "excel", "Word", "Excel", "blender", "EXCEL", "Blender" };
    std::stable_sort(names.begin(), names.end(),
                     [](std::string const& a, std::string const& b) { return lowercase_less(a, b); });
    EXPECT_EQ(names, (std::vector<std::string> { "blender", "Blender", "excel", "Excel", "EXCEL", "Word" }));
}

} // namespace
} // namespace korivane
