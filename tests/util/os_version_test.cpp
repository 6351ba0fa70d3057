/*
 * Checks how the name of the operating system is made: from version numbers for Windows, from the
 * text of an os-release file for Linux, and once for the machine that runs the test. The first two
 * take plain values, so their cases run on any system.
 */
#include <gtest/gtest.h>

#include "util/os_version.h"

namespace korivane {
namespace {

// Windows 11 still reports major version 10, so the build decides: 21999 is Windows 10 and 22000
// is Windows 11. The build has no such effect for other versions, as 6 with build 30000 shows.
TEST(OsVersion, WindowsNamesFollowMajorVersionAndBuild)
{
    struct Case {
        std::uint32_t major;
        std::uint32_t build;
        std::string name;
    };
    for (auto const& c : std::vector<Case> {
             { 10, 21999, "Windows 10 (build 21999)" },
             { 10, 22000, "Windows 11 (build 22000)" },
             { 10, 19045, "Windows 10 (build 19045)" },
             { 6, 9600, "Windows 8 or earlier (build 9600)" },
             { 6, 30000, "Windows 8 or earlier (build 30000)" },
             { 5, 2600, "Windows (build 2600)" },
             { 11, 30000, "Windows (build 30000)" },
         })
        EXPECT_EQ(windows_version_name(c.major, c.build), c.name) << c.major << "." << c.build;
}

// The value may stand in double quotes, single quotes or none, and a CR at the line end is
// dropped. Inside double quotes a backslash before a quote, a backslash or a dollar sign is
// removed. An empty name counts as no name.
TEST(OsVersion, PrettyNameIsReadFromOsRelease)
{
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    for (auto const& c : std::vector<Case> {
             { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
               "Debian GNU/Linux 12 (bookworm)" },
             { "PRETTY_NAME='Fedora Linux 40'\r\n", "Fedora Linux 40" },
             { "PRETTY_NAME=Arch", "Arch" },
             { "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"", "Say \"hi\" \\ $HOME" },
             { "# PRETTY_NAME=\"commented\"\nNAME=Debian\n", std::nullopt },
             { "PRETTY_NAME=\"\"\n", std::nullopt },
             { "", std::nullopt },
         })
        EXPECT_EQ(pretty_name_from_os_release(c.text), c.name) << c.text;
}

// The name differs between machines, so the test can ask only that there is one and that it is not
// empty.
TEST(OsVersion, ThisSystemHasAName)
{
    auto const name = os_version_name();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

} // namespace
} // namespace korivane
