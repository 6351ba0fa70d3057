#include <gtest/gtest.h>

#include "history/export_rules.h"
#include "platform/fake/fake_paths.h"

namespace korivane {
namespace {

TEST(Slugify, FollowsTheFolderNameRule)
{
    struct Case {
        std::string input;
        std::string slug;
    };
    Case const cases[] = {
        { "Open the File menu", "open-the-file-menu" },
        { "Cr\xC3\xA9"
          "er un graphique",
          "cr-er-un-graphique" },
        { "\xE6\x89\x93\xE5\xBC\x80\xE8\x8F\x9C\xE5\x8D\x95", "session" },
        { "  --Hello, World!--  ", "hello-world" },
        { std::string(70, 'a'), std::string(60, 'a') },
        { "Click the 'Insert' tab, then choose Table > Insert Table from the menu that opens",
          "click-the-insert-tab-then-choose-table-insert-table-from" },
        { "", "session" },
        { "ABC", "abc" },
        // A hyphen before byte 30 is no place to cut: the slug stays 60 bytes long.
        { "ab-" + std::string(70, 'c'), "ab-" + std::string(57, 'c') },
        // Upper-case letters outside ASCII lower-case to non-ASCII and give one hyphen.
        { "\xC3\x89t\xC3\xA9 2", "t-2" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(slugify(c.input), c.slug) << c.input;
}

TEST(OneLine, FlattensBreaksAndQuotesAndTrims)
{
    EXPECT_EQ(one_line("  Say \"hi\"\tnow\r\nplease \n"), "Say 'hi' now  please");
    EXPECT_EQ(one_line("   "), "");
    // Unicode white space at the ends goes too.
    EXPECT_EQ(one_line("\xE3\x80\x80title\xC2\xA0"), "title");
}

TEST(DefaultExportDir, IsUnderDocumentsElseRelative)
{
    FakePaths paths;
    paths.documents = "/home/u/Dokumente";
    EXPECT_EQ(default_export_dir(paths), std::filesystem::path("/home/u/Dokumente/Korivane/exports"));
    paths.documents.reset();
    EXPECT_EQ(default_export_dir(paths), std::filesystem::path("./Documents/Korivane/exports"));
}

} // namespace
} // namespace korivane
