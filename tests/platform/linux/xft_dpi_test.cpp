/*
 * Checks how the screen's dpi is read from the text of the X resources.
 */
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/xft_dpi.h"

namespace korivane {
namespace {

TEST(XftDpi, IsReadFromTheResourceText)
{
    struct Case {
        std::string_view resources;
        std::optional<double> expected;
    };
    // Space after the colon and a final line feed are optional, and the last of two settings wins,
    // so 96 then 192 gives 192. Zero, words and the wildcard "*dpi" give no value.
    for (auto const& c :
         std::vector<Case> { { "Xft.dpi:\t144\n", 144.0 },
                             { "Xcursor.size: 24\nXft.dpi: 120.5\nXft.antialias: 1\n", 120.5 },
                             { "Xft.dpi:96", 96.0 },
                             { "Xft.dpi: 96\nXft.dpi: 192\n", 192.0 },
                             { "", std::nullopt },
                             { "Xft.antialias: 1\n", std::nullopt },
                             { "Xft.dpi: big\n", std::nullopt },
                             { "Xft.dpi: 0\n", std::nullopt },
                             { "*dpi: 144\n", std::nullopt } })
        EXPECT_EQ(parse_xft_dpi(c.resources), c.expected) << c.resources;
}

} // namespace
} // namespace korivane
