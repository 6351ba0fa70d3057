/*
 * Exercises moving files to the trash, once through GLib into a real trash directory and once
 * through the in-memory fake. The environment registered at namespace scope creates one temporary
 * home for the whole run, and the GLib tests build their paths from it. Because that home is
 * shared, whatever one test trashes is still there for the next, so the tests use different file
 * names. The last test goes through the learned guide store and reads the result back with the gio
 * command.
 */
#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "packs/learned_store.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/gio_trash.h"
#include "platform/trash.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

using namespace korivane;
namespace fs = std::filesystem;

namespace {

// GLib reads HOME and XDG_DATA_HOME once per process, so they are pointed at a temporary home
// before any test runs: the trash then lives in that home, on the same file system as the files
// the tests trash.
class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<test::TempDir>();
        ::setenv("HOME", m_home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home->path() / ".local" / "share").c_str(), 1);
        // Kept as a static copy because the tests have no handle on the environment object; home()
        // is an empty path until this runs.
        s_home = m_home->path();
    }
    void TearDown() override { m_home.reset(); }

    static fs::path const& home() { return s_home; }

private:
    std::unique_ptr<test::TempDir> m_home;
    static inline fs::path s_home;
};

// GoogleTest takes ownership of the environment, so nothing here may delete it. The variable
// exists only so that the registration runs during static initialisation, ahead of RUN_ALL_TESTS.
auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new TemporaryHome);

} // namespace

TEST(Trash, GioMovesFilesAndFoldersIntoTheUsersTrash)
{
    fs::path const home = TemporaryHome::home();
    fs::path const file = home / "notes.txt";
    fs::path const folder = home / "frames";
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before it is moved.
    std::ofstream(file) << "keep me";
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "1.png") << "png";

    GioTrash trash;
    auto const moved_file = trash.move_to_trash(file);
    ASSERT_TRUE(moved_file) << moved_file.error().render();
    auto const moved_folder = trash.move_to_trash(folder);
    ASSERT_TRUE(moved_folder) << moved_folder.error().render();

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    // The freedesktop layout: files/ holds the trashed items and info/ holds one .trashinfo record
    // for each of them.
    fs::path const trash_dir = home / ".local" / "share" / "Trash";
    EXPECT_TRUE(fs::exists(trash_dir / "files" / "notes.txt"));
    EXPECT_TRUE(fs::exists(trash_dir / "files" / "frames" / "inner" / "1.png"));
    EXPECT_TRUE(fs::exists(trash_dir / "info" / "notes.txt.trashinfo"));
}

TEST(Trash, GioFailureNamesThePath)
{
    GioTrash trash;
    fs::path const missing = TemporaryHome::home() / "no-such-file";
    auto const result = trash.move_to_trash(missing);
    ASSERT_FALSE(result);
    std::string const prefix = "trash failed for " + missing.string() + ": ";
    EXPECT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
    // The text after the prefix is the underlying reason, whose wording is not fixed here; it only
    // has to be non-empty.
    EXPECT_GT(result.error().message().size(), prefix.size());
}

TEST(Trash, FakeRecordsOrFailsAsTold)
{
    FakePlatform platform;
    Trash& trash = *platform.trash;
    ASSERT_TRUE(trash.move_to_trash("/sessions/a.json"));
    EXPECT_EQ(platform.fake_trash().trashed(), std::vector<fs::path> { "/sessions/a.json" });

    platform.fake_trash().fail_with = "not supported";
    auto const refused = trash.move_to_trash("/sessions/b.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "trash failed for /sessions/b.json: not supported");
    // Still 1: the refused path was not recorded.
    EXPECT_EQ(platform.fake_trash().trashed().size(), 1u);

    test::TempDir dir;
    std::ofstream(dir / "c.json") << "{}";
    // Without this reset the next move would be refused again.
    platform.fake_trash().fail_with.reset();
    platform.fake_trash().remove_from_disk = true;
    ASSERT_TRUE(trash.move_to_trash(dir / "c.json"));
    EXPECT_FALSE(fs::exists(dir / "c.json"));
}

// A deleted learned guide lands in the trash as the desktop's own trash listing (gvfs) sees it:
// first the guide, then its emptied folder.
TEST(Trash, DeletedLearnedGuideShowsInTheTrashListing)
{
    if (korivane::testing::run_command({ "sh", "-c", "command -v dbus-run-session && command -v gio" }).status != 0)
        GTEST_SKIP() << "dbus-run-session or gio is missing";
    fs::path const learned = TemporaryHome::home() / ".local" / "share" / "com.korivane.app" / "packs" / "learned";
    fs::create_directories(learned / "excel");
    std::ofstream(learned / "excel" / "guide.md") << "---\napp: Excel\nexe: excel\n---\n";
    auto store = learned_load_all(learned);
    GioTrash trash;
    auto const deleted = learned_delete_guide(store, trash, "excel");
    ASSERT_TRUE(deleted) << deleted.error().render();
    EXPECT_FALSE(fs::exists(learned / "excel"));

    // A private session bus starts the trash service with this test's home.
    auto const listing = korivane::testing::run_command({ "timeout", "30", "dbus-run-session", "--", "gio", "trash", "--list" });
    // timeout exits with 124 when the 30 seconds run out, so a hanging service fails here.
    ASSERT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("trash:///guide.md\t" + (learned / "excel" / "guide.md").string() + "\n"),
              std::string::npos)
        << listing.output;
    EXPECT_NE(listing.output.find("trash:///excel\t" + (learned / "excel").string() + "\n"), std::string::npos)
        << listing.output;
}
