/*
 * Checks jsonl_append_rotating, which appends one line to a log and first moves the log aside once
 * it has outgrown JSONL_ROTATE_BYTES. The flag picks the destination: a single ".1" file beside
 * the log, or a time-stamped file under training/logs. The tests use real files in a temporary
 * folder and compare sizes and contents, including after failed moves and with several threads
 * writing at once.
 */
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag_log/jsonl_writer.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"
#include "util/clock.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// A file of the given size whose last byte is a line feed; sparse, so large sizes cost nothing.
void make_log_of_size(fs::path const& path, std::uintmax_t size)
{
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the resize and the line feed lands after it. The resize goes to size - 1 to leave
    // room for that byte, so size must be at least 1.
    std::ofstream(path, std::ios::binary) << "{\"old\":true}";
    fs::resize_file(path, size - 1);
    std::ofstream(path, std::ios::binary | std::ios::app) << '\n';
}

TEST(JsonlAppendRotating, CreatesMissingFoldersAndAppendsEachLineWithOneLineFeed)
{
    test::TempDir dir;
    auto const path = dir / "training" / "feedback.jsonl";
    // The empty line still gets its line feed, which leaves a blank line in the file.
    for (std::string_view line : { "{\"a\":1}", "", "{\"b\":\"x y\"}" })
        ASSERT_TRUE(jsonl_append_rotating(path, line, false).has_value());
    EXPECT_EQ(read_file(path), "{\"a\":1}\n\n{\"b\":\"x y\"}\n");
}

TEST(JsonlAppendRotating, MovesAsideOnlyAFileLargerThanTheLimit)
{
    // 17:04:05 UTC on 2024-03-01 is 22:34:05 in India, which names the archive.
    test::TimeZoneScope zone("Asia/Kolkata");
    ManualClock const clock(1'709'312'645'000);
    struct Case {
        std::uintmax_t size;
        bool archive;
        bool moved;
    };
    // The limit itself still fits: a file of exactly JSONL_ROTATE_BYTES stays, and one byte more
    // moves it.
    for (auto const& c : std::vector<Case> { { JSONL_ROTATE_BYTES, false, false },
                                             { JSONL_ROTATE_BYTES + 1, false, true },
                                             { JSONL_ROTATE_BYTES, true, false },
                                             { JSONL_ROTATE_BYTES + 1, true, true } }) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " archive " << c.archive);
        test::TempDir dir;
        auto const path = dir / "locate_log.jsonl";
        make_log_of_size(path, c.size);
        // An older generation is replaced by the newly full file.
        std::ofstream(dir / "locate_log.jsonl.1") << "older\n";
        fs::create_directories(dir / "training" / "logs");
        // An archive from the same second already has the name the move will use, and it is
        // replaced.
        std::ofstream(dir / "training" / "logs" / "locate_log.20240301_223405.jsonl") << "same second\n";

        ASSERT_TRUE(jsonl_append_rotating(path, "{\"new\":1}", c.archive, clock).has_value());

        auto const moved_to = c.archive ? dir / "training" / "logs" / "locate_log.20240301_223405.jsonl"
                                        : dir / "locate_log.jsonl.1";
        if (c.moved) {
            EXPECT_EQ(read_file(path), "{\"new\":1}\n");
            EXPECT_EQ(fs::file_size(moved_to), c.size);
        } else {
            // The new line is 9 bytes plus its line feed, hence 10. The file at the destination is
            // still the short text written above, well below 100 bytes.
            EXPECT_EQ(fs::file_size(path), c.size + 10);
            EXPECT_LT(fs::file_size(moved_to), 100u);
        }
        // The older ".1" file is lost in one case only, a move without archiving. Archiving leaves
        // it alone, and so does a file that is not yet too large.
        EXPECT_EQ(read_file(dir / "locate_log.jsonl.1") == "older\n", c.archive || !c.moved);
    }
}

TEST(JsonlAppendRotating, ArchivesBesideTheFileSoFeedbackGoesIntoANestedTrainingFolder)
{
    test::TimeZoneScope zone("UTC");
    ManualClock const clock(1'709'312'645'000);
    test::TempDir dir;
    auto const path = dir / "training" / "feedback.jsonl";
    // The helper's stream does not create folders, so the parent must exist before the large file
    // is made.
    fs::create_directories(path.parent_path());
    make_log_of_size(path, JSONL_ROTATE_BYTES + 1);

    ASSERT_TRUE(jsonl_append_rotating(path, "{}", true, clock).has_value());
    // The archive path starts at the log's own folder, which is already called training, so the
    // name appears twice.
    EXPECT_EQ(fs::file_size(dir / "training" / "training" / "logs" / "feedback.20240301_170405.jsonl"),
              JSONL_ROTATE_BYTES + 1);
    EXPECT_EQ(read_file(path), "{}\n");
}

TEST(JsonlAppendRotating, AFailedMoveKeepsAppendingAndIsRetriedNextTime)
{
    test::TempDir dir;
    auto const path = dir / "prompt_log.jsonl";
    make_log_of_size(path, JSONL_ROTATE_BYTES + 1);
    // A folder that is not empty cannot be removed or replaced by the rename.
    fs::create_directories(dir / "prompt_log.jsonl.1" / "held");

    ASSERT_TRUE(jsonl_append_rotating(path, "{\"n\":1}", false).has_value());
    // The move failed but the append still succeeded: 7 bytes of text and a line feed make 8.
    EXPECT_EQ(fs::file_size(path), JSONL_ROTATE_BYTES + 1 + 8);

    fs::remove_all(dir / "prompt_log.jsonl.1");
    ASSERT_TRUE(jsonl_append_rotating(path, "{\"n\":2}", false).has_value());
    EXPECT_EQ(read_file(path), "{\"n\":2}\n");
    // The retried move takes the first new line along, so nothing written in between is lost.
    EXPECT_EQ(fs::file_size(dir / "prompt_log.jsonl.1"), JSONL_ROTATE_BYTES + 1 + 8);
}

TEST(JsonlAppendRotating, ReportsAFolderThatCannotBeCreatedOrAFileThatCannotBeOpened)
{
    test::TempDir dir;
    std::ofstream(dir / "blocker") << "a file where a folder should be";
    // The parent path is a regular file, so no folder can be made there.
    EXPECT_FALSE(jsonl_append_rotating(dir / "blocker" / "log.jsonl", "{}", false).has_value());

    fs::create_directories(dir / "log.jsonl");
    // The folder exists this time, but a directory sits at the log's own path, so opening fails
    // and the system's message is passed on.
    auto const opened = jsonl_append_rotating(dir / "log.jsonl", "{}", false);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "Is a directory");
}

TEST(JsonlAppendRotating, ConcurrentAppendersRotateOnceAndLoseNoLine)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20;
    test::TempDir dir;
    auto const path = dir / "locate_log.jsonl";
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        fs::remove(path);
        make_log_of_size(path, JSONL_ROTATE_BYTES + 1);

        // All writers find the full file at about the same moment.
        std::latch start(THREADS);
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            // The thread number is copied because the loop changes it. The path and the latch are
            // shared by reference, which holds because the threads are joined before the round
            // ends.
            writers.emplace_back([&path, &start, t] {
                // The line is built before the latch, so nothing but the append follows the common
                // start.
                std::string const line =
                    "{\"writer\":" + std::to_string(t) + ",\"pad\":\"" + std::string(200, 'x') + "\"}";
                start.arrive_and_wait();
                EXPECT_TRUE(jsonl_append_rotating(path, line, false).has_value());
            });
        }
        for (auto& writer : writers)
            writer.join();

        // The full file is the one archive; every new line is whole and in the new file.
        ASSERT_EQ(fs::file_size(dir / "locate_log.jsonl.1"), JSONL_ROTATE_BYTES + 1);
        auto const text = read_file(path);
        int lines = 0;
        // Walks the file from line feed to line feed. Mixed writes would break the start or end of
        // a line, and text without a final line feed stops the test.
        for (std::size_t begin = 0; begin < text.size();) {
            auto const end = text.find('\n', begin);
            ASSERT_NE(end, std::string::npos);
            auto const line = std::string_view(text).substr(begin, end - begin);
            EXPECT_TRUE(line.starts_with("{\"writer\":") && line.ends_with("\"}")) << line;
            ++lines;
            begin = end + 1;
        }
        ASSERT_EQ(lines, THREADS);
    }
}

} // namespace
} // namespace korivane
