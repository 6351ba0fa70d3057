#include <gtest/gtest.h>

#include "shell/failing_page_loads.h"

namespace korivane {
namespace {

TEST(FailingPageLoads, ReadsLabelsWithCounts)
{
    struct Case {
        char const* text;
        FailingPageLoads expected;
    };
    Case const cases[] = {
        { "", {} },
        { "overlay:1", { { "overlay", 1 } } },
        { "overlay:3,panel:1", { { "overlay", 3 }, { "panel", 1 } } },
        { "overlay:0", { { "overlay", 0 } } },
        // The later count for a window wins.
        { "overlay:1,overlay:2", { { "overlay", 2 } } },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_failing_page_loads(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().render();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(FailingPageLoads, RefusesWhatIsNotALabelAndACount)
{
    for (char const* text :
         { "overlay", ":1", "overlay:", "overlay:-1", "overlay:1x", "overlay:two", "overlay:99999999999" }) {
        EXPECT_FALSE(parse_failing_page_loads(text)) << text;
    }
}

} // namespace
} // namespace korivane
