// Taking over an earlier version's data folder and the start-up clean-up of old debug files, in
// temporary folders with file times set by the test.

#include <gtest/gtest.h>

#include "app/data_folder.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// The two folders sit under one temporary root and both exist before a test body starts, so a test
// that needs a missing folder has to name another path.
class LegacyMigration : public ::testing::Test {
protected:
    LegacyMigration()
    {
        fs::create_directories(legacy);
        fs::create_directories(data);
    }

    // Must stay declared above legacy and data: members are initialised in declaration order, and
    // both paths are built from temp.path().
    test::TempDir temp;
    fs::path legacy = temp.path() / "config" / "com.korivane.app";
    fs::path data = temp.path() / "share" / "com.korivane.app";
    log::CaptureScope logs;
};

TEST_F(LegacyMigration, MovesWhatTheDataFolderLacksAndNeverOverwrites)
{
    // Four entries give a count of 2. usage.json and the sessions folder move, .env is held back
    // because the data folder has its own, and notes.txt is not counted because it is not an entry
    // the migration knows.
    write_file(legacy / "usage.json", "old usage");
    write_file(legacy / ".env", "OLD=1");
    write_file(data / ".env", "NEW=1");
    fs::create_directories(legacy / "sessions" / "s1");
    write_file(legacy / "notes.txt", "not ours");

    EXPECT_EQ(migrate_legacy_data(legacy, data), 2);
    EXPECT_EQ(read_file(data / "usage.json"), "old usage");
    EXPECT_TRUE(fs::is_directory(data / "sessions" / "s1"));
    // The data folder's own file wins; the old one stays where it was, and so does the folder.
    EXPECT_EQ(read_file(data / ".env"), "NEW=1");
    EXPECT_EQ(read_file(legacy / ".env"), "OLD=1");
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "migrated 2 item(s) from $XDG_CONFIG_HOME to $XDG_DATA_HOME"));
}

TEST_F(LegacyMigration, RemovesTheOldFolderOnceEmptied)
{
    // With one known entry and nothing else in it, the old folder is empty after the move and is
    // removed. In the test above, the leftover .env and notes.txt kept it in place.
    write_file(legacy / "usage.json", "old usage");
    EXPECT_EQ(migrate_legacy_data(legacy, data), 1);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "migrated 1 item(s) from $XDG_CONFIG_HOME to $XDG_DATA_HOME"));
}

TEST_F(LegacyMigration, DoesNothingWhenThereIsNothingToMove)
{
    write_file(legacy / "usage.json", "old usage");
    write_file(data / "usage.json", "new usage");
    EXPECT_EQ(migrate_legacy_data(legacy, data), 0);
    // Same folder, spelled differently, and a missing old folder.
    EXPECT_EQ(migrate_legacy_data(data / ".", data), 0);
    EXPECT_EQ(migrate_legacy_data(temp.path() / "missing", data), 0);
    EXPECT_EQ(read_file(legacy / "usage.json"), "old usage");
    // A count of 0 logs nothing, so an ordinary start with nothing to move stays silent.
    EXPECT_TRUE(logs.lines().empty());
}

TEST(DebugCleanup, DeletesFilesOlderThanSevenDaysAndKeepsTheRest)
{
    test::TempDir temp;
    log::CaptureScope logs;
    auto const data = temp.path();
    fs::create_directories(data / "debug" / "nested");
    // Taken once and used both for the file times and as the argument of the clean-up. Reading the
    // clock a second time would shift the ages and blur the one-second boundary.
    auto const now = fs::file_time_type::clock::now();
    struct Case {
        fs::path file;
        fs::file_time_type written;
        bool kept;
    };
    // Seven days are 7 * 86400 = 604800 seconds, and a file must be older than that to go: exactly
    // 604800 stays, 604801 is deleted. Beside the debug folder, locate_log.jsonl ages out too,
    // while prompt_log.jsonl stays even at 30 days.
    std::vector<Case> const cases {
        { data / "debug" / "exactly_seven_days.png", now - 604800s, true },
        { data / "debug" / "one_second_more.png", now - 604801s, false },
        { data / "debug" / "future.png", now + 3600s, true },
        { data / "debug" / "nested" / "old_inside_folder.png", now - 30 * 24h, true },
        { data / "locate_log.jsonl", now - 604801s, false },
        { data / "locate_log.jsonl.1", now - 10s, true },
        { data / "prompt_log.jsonl", now - 30 * 24h, true },
    };
    for (auto const& c : cases) {
        write_file(c.file, "x");
        fs::last_write_time(c.file, c.written);
    }
    // Has to follow the loop, because writing a file into the folder renews the folder's own time.
    // Once aged, the folder survives for being a folder and not for being recent.
    fs::last_write_time(data / "debug" / "nested", now - 30 * 24h);

    // The two are one_second_more.png and locate_log.jsonl.
    EXPECT_EQ(clean_old_debug_files(data, now), 2);
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(c.file), c.kept) << c.file;
    EXPECT_TRUE(fs::is_directory(data / "debug" / "nested"));
    EXPECT_TRUE(logs.contains(log::Level::info, "debug cleanup: removed 2 file(s) older than 7 days"));
}

TEST(DebugCleanup, WithoutADebugFolderOrOldFilesSaysNothing)
{
    test::TempDir temp;
    log::CaptureScope logs;
    EXPECT_EQ(clean_old_debug_files(temp.path(), fs::file_time_type::clock::now()), 0);
    EXPECT_TRUE(logs.lines().empty());
}

} // namespace
} // namespace korivane
