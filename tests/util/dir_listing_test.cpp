/*
 * Collects the names that DirListing yields through next_dir_entry and checks them for a filled
 * folder, an empty one and paths that are no folder.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/dir_listing.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    DirListing listing(folder);
    // A folder that cannot be listed ends this loop at once, just as an empty one does.
    while (auto entry = next_dir_entry(listing))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirListing, ListsEveryEntryAndNothingForAMissingFolder)
{
    test::TempDir dir;
    std::ofstream(dir / "a.json") << "{}";
    fs::create_directories(dir / "frames");
    // The link's target does not exist, so the listing has to name the link without following it.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string> { "a.json", "dangling", "frames" }));
    EXPECT_TRUE(names_in(dir / "frames").empty());
    EXPECT_TRUE(names_in(dir / "missing").empty());
    EXPECT_TRUE(names_in(dir / "a.json").empty());
}

} // namespace
} // namespace korivane
