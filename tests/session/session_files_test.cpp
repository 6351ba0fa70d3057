/*
 * Checks how frames are written beneath a sessions folder and how the session files in that folder
 * are listed. Each test builds a temporary folder, calls the storage functions on it, and compares
 * the files, return values and log lines with exact expectations. Frame tests read the bytes back
 * from frames/<id>/<name>, so the path layout is pinned as well as the result. The listing test
 * mixes usable files with unusable ones and gives them dates whose order differs from their
 * numbering, so both the filter and the sort have to work for the row order to match.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_files.h"
#include "support/file_contents.h"
#include "support/session_ids.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

Session session_numbered(std::uint8_t n, std::string last_active_at)
{
    // The activity time is stored exactly as given, so a test can pass an offset, a fraction or a
    // string that is no date at all.
    Session session;
    session.id = test::numbered_id(n);
    session.task_description = "task " + std::to_string(n);
    session.started_at = "2025-01-01T00:00:00+00:00";
    session.last_active_at = std::move(last_active_at);
    return session;
}

void write_session(std::filesystem::path const& folder, Session const& session)
{
    // The path comes from the session's own id, so file name and content agree; tests that want
    // them to differ write the file directly.
    test::write_file(session_file_path(folder, session.id),
                     serialize_session(session, json::Layout::indented));
}

TEST(SessionFrames, NamesAreCheckedBeforeAnythingIsWritten)
{
    test::TempDir dir;
    Uuid const id = test::numbered_id(1);
    std::vector<std::uint8_t> const bytes { 0x89, 'P', 'N', 'G' };
    struct Case {
        std::string name;
        bool stored;
        std::string warning; // empty: none logged
    };
    // The accepted length ends at 64 characters, shown by the pair of 64 and 65. A single dot is
    // fine, as in 7.png, but two in a row are refused even inside a name, as in a..b. In warnings
    // a quote, backslash or newline appears escaped, while the two UTF-8 bytes of the accented
    // letter are kept as they are.
    for (auto const& c : std::vector<Case> {
             { "7.png", true, "" },
             { "frame_01-a.png", true, "" },
             { std::string(64, 'a'), true, "" },
             { std::string(65, 'a'), false,
               "[sessions] refusing to write a frame named \"" + std::string(65, 'a') + "\"" },
             { "", false, "[sessions] refusing to write a frame named \"\"" },
             { "a..b", false, "[sessions] refusing to write a frame named \"a..b\"" },
             { "../x.png", false, "[sessions] refusing to write a frame named \"../x.png\"" },
             { "shot 1.png", false, "[sessions] refusing to write a frame named \"shot 1.png\"" },
             { "a\"b\\c\n", false, "[sessions] refusing to write a frame named \"a\\\"b\\\\c\\n\"" },
             { "\xC3\xA4.png", false, "[sessions] refusing to write a frame named \"\xC3\xA4.png\"" },
             // Passes the name check, but the folder itself cannot be replaced by a file.
             { ".", false, "" },
         }) {
        // A fresh capture for each case keeps a warning from one name out of the next name's
        // count.
        log::CaptureScope logs;
        auto stored = store_frame(dir.path(), id, c.name, bytes);
        EXPECT_EQ(stored.has_value(), c.stored) << c.name;
        if (stored) {
            EXPECT_EQ(*stored, c.name);
            EXPECT_EQ(test::read_file(dir / "frames" / id.to_string() / c.name), "\x89PNG");
        }
        // A refused name logs one warning. The "." case also fails, yet logs nothing, because the
        // failure comes after the name check.
        if (c.warning.empty()) {
            EXPECT_TRUE(logs.texts().empty()) << c.name;
        } else {
            ASSERT_EQ(logs.lines().size(), 1u) << c.name;
            EXPECT_EQ(logs.lines()[0].text, c.warning);
            EXPECT_EQ(logs.lines()[0].level, log::Level::warn);
            EXPECT_EQ(logs.lines()[0].target, "korivane_backend_lib::ai::session");
        }
    }
    // From the folder frames/<id>, the name ../x.png would land here, one level up.
    EXPECT_FALSE(std::filesystem::exists(dir / "frames" / "x.png"));
}

TEST(SessionFrames, TurnFramesAreNamedByTheTurnIndex)
{
    test::TempDir dir;
    Uuid const id = test::numbered_id(2);
    std::vector<std::uint8_t> const bytes { 'a', 'b' };
    EXPECT_EQ(store_turn_frame(dir.path(), id, 7, bytes), "7.png");
    EXPECT_EQ(test::read_file(dir / "frames" / id.to_string() / "7.png"), "ab");

    // One byte over two: reading back exactly "c" shows the old content is replaced whole, with no
    // leftover "b".
    std::vector<std::uint8_t> const replaced { 'c' };
    EXPECT_EQ(store_turn_frame(dir.path(), id, 7, replaced), "7.png");
    EXPECT_EQ(test::read_file(dir / "frames" / id.to_string() / "7.png"), "c");

    // A file where the frames folder should be: nothing can be written.
    test::write_file(dir / "frames" / test::numbered_id(3).to_string(), "in the way");
    EXPECT_EQ(store_turn_frame(dir.path(), test::numbered_id(3), 0, bytes), std::nullopt);
}

TEST(SessionList, NewestFirstWithTiesByIdAndUnreadableFilesSkipped)
{
    test::TempDir dir;
    // A folder that does not exist gives the same empty list as one that holds nothing.
    EXPECT_TRUE(scan_sessions(dir / "missing").empty());
    EXPECT_TRUE(scan_sessions(dir.path()).empty());

    Session summarised = session_numbered(1, "2025-03-07T14:00:00+01:00"); // 13:00:00Z
    summarised.current_state_summary = StateSummary { "On the Insert tab", 2 };
    Turn turn;
    turn.role = "user";
    turn.content = "c";
    turn.timestamp = "t";
    // Three copies of one turn, which the row must report as a count of 3.
    summarised.conversation.resize(3, turn);
    write_session(dir.path(), summarised);
    // Recency counts whole seconds. This time and the next one, 15:30:00.5 at +02:00, both become
    // 13:30:00Z. If fractions counted, .999 would put session 2 ahead of session 3; as a tie, the
    // id decides and 3 comes first.
    write_session(dir.path(), session_numbered(2, "2025-03-07T13:30:00.999Z"));    // 13:30:00Z
    write_session(dir.path(), session_numbered(3, "2025-03-07T15:30:00.5+02:00")); // 13:30:00Z: tie with 2
    write_session(dir.path(), session_numbered(4, "2025-03-07T12:00:00+00:00"));
    Session undated = session_numbered(5, "yesterday");
    write_session(dir.path(), undated);
    // "yesterday" cannot be read as a time, so the row's place depends on the file's modification
    // time. It has to be set after the write, which would reset it. Fifty years back lies after
    // 1970 but well before the other sessions.
    std::filesystem::last_write_time(session_file_path(dir.path(), undated.id),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24 * 365 * 50));
    test::write_file(dir / "broken.json", "{\"id\":");
    // The 2030 date would put this file and the next at the top if they were listed. The extension
    // must be lower case, and a bare ".json" is a name without an extension.
    test::write_file(dir / "upper.JSON", serialize_session(session_numbered(6, "2030-01-01T00:00:00+00:00")));
    test::write_file(dir / ".json", serialize_session(session_numbered(7, "2030-01-01T00:00:00+00:00")));
    std::filesystem::create_directory(dir / "folder.json");
    test::write_file(dir / "notes.txt", "x");

    auto const entries = scan_sessions(dir.path());
    std::vector<std::string> ids;
    for (auto const& entry : entries)
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string> { test::numbered_id(3).to_string(),
                                               test::numbered_id(2).to_string(), summarised.id.to_string(),
                                               test::numbered_id(4).to_string(), undated.id.to_string() }));
    // Stops here on a wrong count, since the lines below index up to entries[4].
    ASSERT_EQ(entries.size(), 5u);
    SessionListEntry const& row = entries[2];
    EXPECT_EQ(row.task_description, "task 1");
    EXPECT_EQ(row.summary_text, "On the Insert tab");
    EXPECT_EQ(row.turns, 3u);
    EXPECT_EQ(row.last_active_at, "2025-03-07T14:00:00+01:00");
    // 14:00 at +01:00 is 13:00:00Z, which is 1741352400 seconds after the epoch; the text in
    // last_active_at keeps its original offset.
    EXPECT_EQ(row.recency, 1741352400);
    EXPECT_EQ(row.file, session_file_path(dir.path(), summarised.id));
    EXPECT_FALSE(entries[0].summary_text.has_value());
    // Positive, yet older than session 4: the fallback time is a real one and not a zero
    // placeholder.
    EXPECT_GT(entries[4].recency, 0);
    EXPECT_LT(entries[4].recency, entries[3].recency);
}

} // namespace
} // namespace korivane
