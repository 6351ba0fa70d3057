/*
 * Checks the step in front of the trash: relative paths are refused before the trash is reached,
 * absolute ones are handed over, and its errors come back to the caller. A fake trash records what
 * it receives.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fake/fake_trash.h"
#include "platform/recycle_bin.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

TEST(RecycleBin, RefusesRelativePathsAndTouchesNothing)
{
    // The empty path counts as relative, so it is refused with the same message.
    for (fs::path const& path : { fs::path("sessions/old.json"), fs::path("old.json"), fs::path("") }) {
        FakeTrash trash;
        auto const result = move_to_recycle_bin(trash, path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().render(), "not an absolute path: " + path.string());
        EXPECT_TRUE(trash.trashed().empty());
    }
}

TEST(RecycleBin, HandsAbsolutePathsToTheTrashAndPassesItsFailureOn)
{
    test::TempDir dir;
    auto const folder = dir / "frames";
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "1.png") << "png";

    FakeTrash trash;
    // Makes the fake really delete, so the test can see that a folder with contents goes as one
    // item.
    trash.remove_from_disk = true;
    ASSERT_TRUE(move_to_recycle_bin(trash, folder));
    EXPECT_EQ(trash.trashed(), std::vector<fs::path> { folder });
    EXPECT_FALSE(fs::exists(folder));

    FakeTrash refusing;
    // The path in this case does not exist; the error expected is the trash's own, with the path
    // put before it.
    refusing.fail_with = "Unable to find or create trash directory";
    auto const refused = move_to_recycle_bin(refusing, dir / "gone.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "trash failed for " + (dir / "gone.json").string() +
                                            ": Unable to find or create trash directory");
}

} // namespace
} // namespace korivane
