/*
 * Drives the session store against a temporary folder with a fixed clock and a fake trash, and
 * checks files, return values and log lines after each call. The tests cover saving, reopening by
 * id, and pruning down to a number of recent sessions. Pruning has two routes, chosen by a marker
 * file in the folder: without it the oldest sessions move to a dated archive, with it they go to
 * the trash. Tests select the route by writing the marker or leaving it out. Session numbers
 * double as ages, so expected lists follow directly from the numbers.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_trash.h"
#include "session/session_files.h"
#include "session/session_store.h"
#include "support/file_contents.h"
#include "support/session_ids.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// 2023-11-14T22:13:20Z.
constexpr std::int64_t NOW_MS = 1'700'000'000'000;
// The date of NOW_MS in UTC, the zone the fixture sets. At 22:13 a zone two hours further east
// would already be on the 15th.
constexpr char const* TODAY_ARCHIVE = "archive-2023-11-14";

// Session n was last active n minutes past noon, so a higher n is newer.
Session session_numbered(std::uint8_t n)
{
    Session session;
    session.id = test::numbered_id(n);
    session.task_description = fmt::format("task {}", n);
    session.started_at = "2025-01-01T00:00:00+00:00";
    // The number is padded to two digits, so session 3 gets 12:03 and session 22 gets 12:22. Up to
    // 59 the result is a valid time.
    session.last_active_at = fmt::format("2025-01-01T12:{:02}:00+00:00", n);
    return session;
}

void write_session(std::filesystem::path const& folder, Session const& session,
                   std::string const& file_name = {})
{
    // A given name replaces the one built from the id, which lets a test store a session under a
    // name that does not match its content.
    auto const path = file_name.empty() ? session_file_path(folder, session.id) : folder / file_name;
    test::write_file(path, serialize_session(session, json::Layout::indented));
}

// Sessions 1..count, each with one stored frame.
void write_sessions(std::filesystem::path const& folder, std::uint8_t count)
{
    for (std::uint8_t n = 1; n <= count; ++n) {
        write_session(folder, session_numbered(n));
        // The frames folder has to exist before the file can be put in it, and its presence lets
        // prune tests see whether pictures moved along with their session.
        std::filesystem::create_directories(session_frames_folder(folder, test::numbered_id(n)));
        test::write_file(session_frames_folder(folder, test::numbered_id(n)) / "0.png", "png");
    }
}

// Gives each test its own folder, clock, trash and store. Declaration order matters: the zone is
// set first, the folder path is built from the temporary directory, and the store comes last
// because it is constructed from the folder, trash and clock above it. The store works with these
// very objects, so advancing the clock or making the trash fail takes effect in later calls.
class SessionStoreTest : public testing::Test {
protected:
    test::TimeZoneScope m_zone { "UTC" };
    test::TempDir m_dir;
    std::filesystem::path m_folder { m_dir / "sessions" };
    FakeTrash m_trash;
    ManualClock m_clock { NOW_MS };
    SessionStore m_store { m_folder, m_trash, m_clock };

    // Until this runs, m_folder is only a path. Saving into a folder that does not exist fails, so
    // it has to be created up front.
    void SetUp() override { std::filesystem::create_directories(m_folder); }

    std::filesystem::path file_of(std::uint8_t n) const
    {
        return session_file_path(m_folder, test::numbered_id(n));
    }
    std::filesystem::path frames_of(std::uint8_t n) const
    {
        return session_frames_folder(m_folder, test::numbered_id(n));
    }
};

TEST_F(SessionStoreTest, SavesTheCurrentOrTheGivenSessionIndented)
{
    // With no current session there is nothing to save, which counts as success and leaves the
    // folder empty.
    EXPECT_TRUE(m_store.save_session().has_value());
    EXPECT_TRUE(std::filesystem::is_empty(m_folder));

    Session session = session_numbered(1);
    // The members are filled by position, so adding or moving one in Turn changes what these
    // values mean.
    session.conversation.push_back(Turn { "user", "hi", std::nullopt, "t", true, "Save", std::nullopt,
                                          "0.png", StoredMark { PointerHit { { 1, 2, 3, 4 } }, 1.5f },
                                          std::nullopt });
    m_store.set_current_session(session);
    ASSERT_TRUE(m_store.save_session().has_value());
    std::string const text = test::read_file(file_of(1));
    EXPECT_EQ(text, serialize_session(session, json::Layout::indented));
    // The file ends at the brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n      \"role\": \"user\",\n"), std::string::npos);

    // Passing a session writes that one instead of the current session, which is still session 1.
    Session const other = session_numbered(2);
    ASSERT_TRUE(m_store.save_session(other).has_value());
    EXPECT_EQ(test::read_file(file_of(2)), serialize_session(other, json::Layout::indented));
    // Nothing but the two session files: the temporary file was renamed into place.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(m_folder))
        ++entries;
    EXPECT_EQ(entries, 2u);

    // Unlike the first call, there is now a current session to write but no folder to hold it, so
    // the save must report an error.
    std::filesystem::remove_all(m_folder);
    EXPECT_FALSE(m_store.save_session().has_value());
}

TEST_F(SessionStoreTest, ReopeningEmptiesTheStepsAndStampsTheSessionInMemoryAndOnDisk)
{
    // Two steps with index 1 give the reopening something to clear, and the token usage is there
    // to show that other members stay as stored.
    Session stored = session_numbered(3);
    stored.current_step_sequence.resize(2);
    stored.current_step_sequence[0].instruction = "Click File";
    stored.current_step_index = 1;
    stored.token_usage = TokenUsage { 10, 20 };
    write_session(m_folder, stored);
    // Another session is current beforehand, so the check below proves it was replaced.
    m_store.set_current_session(session_numbered(9));

    m_clock.advance(std::chrono::milliseconds(250));
    auto const reopened = m_store.load_session_file(test::numbered_id(3).to_string());
    ASSERT_TRUE(reopened.has_value());
    Session expected = stored;
    expected.current_step_sequence.clear();
    expected.current_step_index = 0;
    // The clock's 22:13:20 plus the 250 ms it was advanced. The stamp keeps milliseconds and
    // carries the UTC offset.
    expected.last_active_at = "2023-11-14T22:13:20.250+00:00";
    EXPECT_EQ(*reopened, expected);
    ASSERT_NE(m_store.current_session(), nullptr);
    EXPECT_EQ(*m_store.current_session(), expected);
    // Reopening also writes: the file already holds the cleared steps and the new time without a
    // separate save.
    EXPECT_EQ(test::read_file(file_of(3)), serialize_session(expected, json::Layout::indented));

    // The current copy is independent of the returned one.
    Session copy = clone_session(*m_store.current_session());
    copy.recall_screens.push_back(RecallScreen { "p", 1 });
    EXPECT_EQ(clone_session(copy), copy);
    // The picture was added to the clone only, so the store's session must still have none.
    EXPECT_TRUE(m_store.current_session()->recall_screens.empty());
}

TEST_F(SessionStoreTest, OnlyAHyphenatedIdNamingItsOwnFileIsReopened)
{
    write_session(m_folder, session_numbered(1));
    // A file that claims to be session 1 under the name of session 2.
    write_session(m_folder, session_numbered(1), test::numbered_id(2).to_string() + ".json");
    // Placed one level above the store's folder, so "../" plus its id leads to a valid session
    // file. The refusal below can then only come from the name, not from a file that cannot be
    // found.
    write_session(m_dir.path(), session_numbered(4));
    test::write_file(m_folder / (test::numbered_id(5).to_string() + ".json"), "{ not json");
    std::string const outside = "../" + test::numbered_id(4).to_string();
    m_store.set_current_session(session_numbered(7));
    // Reopening stamps and rewrites a file, so any case that wrongly opened session 1 would change
    // this text.
    std::string const file_one_before = test::read_file(file_of(1));

    struct Case {
        std::string id;
        std::string warning; // empty: none logged
    };
    // An unknown id and a file that does not parse fail without a warning. The braced and
    // unhyphenated spellings are refused here although the record reader accepts them, since the
    // text must equal the file's name. In the format string, "{{{}}}" prints a literal brace on
    // each side of the id.
    for (auto const& c : std::vector<Case> {
             { test::numbered_id(6).to_string(), "" },
             { test::numbered_id(5).to_string(), "" },
             { outside, fmt::format("[sessions] refusing to open a session named \"{}\"", outside) },
             { "", "[sessions] refusing to open a session named \"\"" },
             { "{" + test::numbered_id(1).to_string() + "}",
               fmt::format("[sessions] refusing to open a session named \"{{{}}}\"",
                           test::numbered_id(1).to_string()) },
             { test::numbered_id(1).to_simple_string(),
               fmt::format("[sessions] refusing to open a session named \"{}\"",
                           test::numbered_id(1).to_simple_string()) },
             { test::numbered_id(2).to_string(),
               fmt::format("[sessions] {}.json holds session {}; not opening it",
                           test::numbered_id(2).to_string(), test::numbered_id(1).to_string()) },
         }) {
        log::CaptureScope logs;
        EXPECT_FALSE(m_store.load_session_file(c.id).has_value()) << c.id;
        // A failed open must leave the current session in place.
        EXPECT_EQ(m_store.current_session()->id, test::numbered_id(7)) << c.id;
        if (c.warning.empty())
            EXPECT_TRUE(logs.texts().empty()) << c.id;
        else
            EXPECT_EQ(logs.texts(), std::vector<std::string> { c.warning }) << c.id;
    }
    EXPECT_EQ(test::read_file(file_of(1)), file_one_before);
}

TEST_F(SessionStoreTest, PruningDoesNothingUntilMoreThanKeepSessionsParse)
{
    struct Case {
        std::string name;
        std::uint8_t parsable;
        std::uint8_t broken;
        std::optional<std::uint8_t> current;
    };
    // The threshold is more than 20 sessions that parse. Exactly 20 is not enough, and neither are
    // 21 files when two of them are broken, as 19 remain.
    for (auto const& c : std::vector<Case> {
             { "empty folder", 0, 0, std::nullopt },
             { "exactly keep", 20, 0, std::nullopt },
             { "21 files of which 2 do not parse", 19, 2, std::nullopt },
         }) {
        test::TempDir dir;
        write_sessions(dir.path(), c.parsable);
        for (std::uint8_t i = 0; i < c.broken; ++i)
            test::write_file(dir / fmt::format("broken-{}.json", i), "{");
        // If the upper-case extension counted, this would be the 21st session in the "exactly
        // keep" case and start a prune.
        test::write_file(dir / "notes.JSON", serialize_session(session_numbered(99)));
        SessionStore store(dir.path(), m_trash, m_clock);
        log::CaptureScope logs;
        EXPECT_EQ(store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts {})) << c.name;
        // No marker is left, so the next prune that has something to do is still the first one.
        EXPECT_FALSE(std::filesystem::exists(dir / PRUNED_MARKER_NAME)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / TODAY_ARCHIVE)) << c.name;
        EXPECT_TRUE(logs.texts().empty()) << c.name;
    }
    // A folder that does not exist behaves like an empty one.
    SessionStore missing(m_dir / "missing", m_trash, m_clock);
    EXPECT_EQ(missing.prune_sessions(), (PruneCounts {}));
    // The same trash served all the stores above, so one check covers every case.
    EXPECT_TRUE(m_trash.trashed().empty());
}

TEST_F(SessionStoreTest, FirstPruneArchivesTheOldestWithTheirFramesAndLeavesTheMarker)
{
    write_sessions(m_folder, 22);
    // A file that does not parse is neither moved nor counted: the log line below says 22, not 23.
    test::write_file(m_folder / "broken.json", "[");
    log::CaptureScope logs;

    // The first count is for the trash, the second for the archive. With 22 sessions and 20 kept,
    // sessions 1 and 2 are the oldest.
    EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 0, 2 }));

    auto const archive = m_folder / TODAY_ARCHIVE;
    for (std::uint8_t n : { 1, 2 }) {
        EXPECT_FALSE(std::filesystem::exists(file_of(n)));
        EXPECT_FALSE(std::filesystem::exists(frames_of(n)));
        EXPECT_TRUE(std::filesystem::exists(archive / file_of(n).filename()));
        // Pictures go to a frames folder inside the archive, so the archive has the same layout as
        // the sessions folder.
        EXPECT_EQ(test::read_file(archive / "frames" / test::numbered_id(n).to_string() / "0.png"), "png");
    }
    for (std::uint8_t n = 3; n <= 22; ++n)
        EXPECT_TRUE(std::filesystem::exists(file_of(n)) && std::filesystem::exists(frames_of(n)));
    EXPECT_TRUE(std::filesystem::exists(m_folder / "broken.json"));
    EXPECT_EQ(test::read_file(m_folder / PRUNED_MARKER_NAME), "sessions pruned at least once\n");
    EXPECT_TRUE(m_trash.trashed().empty());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(
        logs.lines()[0].text,
        fmt::format("[sessions] first prune: 2 of 22 moved to {} rather than deleted", archive.string()));
    EXPECT_EQ(logs.lines()[0].level, log::Level::info);
    EXPECT_EQ(logs.lines()[0].target, "korivane_backend_lib::ai::session");
}

TEST_F(SessionStoreTest, LaterPrunesSendTheOldestToTheTrashButNeverTheCurrentSession)
{
    write_sessions(m_folder, 23);
    // With the marker present this is a later prune, which uses the trash.
    test::write_file(m_folder / PRUNED_MARKER_NAME, PRUNED_MARKER_CONTENT.data());
    // Session 2 has no pictures now, and it must still be retired without a warning about them.
    std::filesystem::remove_all(frames_of(2));
    m_store.set_current_session(session_numbered(1));
    log::CaptureScope logs;

    // Of 23 sessions, 4 to 23 are kept and 3, 2 and 1 are candidates. Session 1 is current and is
    // skipped, with no other session taken in its place, so two are moved.
    EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 2, 0 }));

    // Candidates go from newest to oldest, each file ahead of its own pictures.
    EXPECT_EQ(m_trash.trashed(),
              (std::vector<std::filesystem::path> { file_of(3), frames_of(3), file_of(2) }));
    EXPECT_FALSE(std::filesystem::exists(m_folder / TODAY_ARCHIVE));
    EXPECT_EQ(logs.texts(), std::vector<std::string> {
                                "[sessions] pruned 2 of 23 to the Trash, keeping the most recent 20" });
}

TEST_F(SessionStoreTest, TheOnlyCandidateBeingCurrentMovesNothing)
{
    write_sessions(m_folder, 21);
    m_store.set_current_session(session_numbered(1));
    log::CaptureScope logs;
    // Of 21 sessions only the oldest is surplus, and it is the current one. The current session is
    // protected by being skipped, not by counting it among the recent 20.
    EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 0, 0 }));
    for (std::uint8_t n = 1; n <= 21; ++n)
        EXPECT_TRUE(std::filesystem::exists(file_of(n)));
    // The first prune still counts as done.
    EXPECT_EQ(test::read_file(m_folder / PRUNED_MARKER_NAME), PRUNED_MARKER_CONTENT);
    // The first prune writes its summary even when it moved nothing.
    EXPECT_EQ(logs.texts(), std::vector<std::string> {
                                fmt::format("[sessions] first prune: 0 of 21 moved to {} rather than deleted",
                                            (m_folder / TODAY_ARCHIVE).string()) });
}

TEST_F(SessionStoreTest, PruneFailuresAreLoggedPerSessionAndTheLoopGoesOn)
{
    // The first prune cannot create its archive: nothing moves and no marker is written.
    write_sessions(m_folder, 21);
    // A plain file under the archive's name makes creating that folder fail.
    test::write_file(m_folder / TODAY_ARCHIVE, "a file in the way");
    {
        log::CaptureScope logs;
        EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts {}));
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].level, log::Level::warn);
        // Only the start is compared, as the rest of the line is the system's own error text.
        EXPECT_TRUE(logs.lines()[0].text.starts_with(fmt::format(
            "[sessions] first prune skipped, cannot create \"{}\": ", (m_folder / TODAY_ARCHIVE).string())))
            << logs.lines()[0].text;
        // Without the marker the next prune tries the archive again. Had it been written, the next
        // sessions would go to the trash without any having been archived first.
        EXPECT_FALSE(std::filesystem::exists(m_folder / PRUNED_MARKER_NAME));
        EXPECT_TRUE(std::filesystem::exists(file_of(1)));
    }

    // The trash refuses: each session is reported and stays.
    write_session(m_folder, session_numbered(22));
    // Written by hand, because the first prune did not succeed; otherwise the call below would run
    // into the blocked archive again.
    test::write_file(m_folder / PRUNED_MARKER_NAME, PRUNED_MARKER_CONTENT.data());
    m_trash.fail_with = "Operation not supported";
    log::CaptureScope logs;
    EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts {}));
    // Sessions 2 and 1 are both attempted, so one failure does not end the loop. There is no
    // summary line when a later prune moves nothing, and the pictures are not tried once their
    // file has failed.
    EXPECT_EQ(
        logs.texts(),
        (std::vector<std::string> {
            fmt::format("[sessions] could not retire \"{0}\": trash failed for {0}: Operation not supported",
                        file_of(2).string()),
            fmt::format("[sessions] could not retire \"{0}\": trash failed for {0}: Operation not supported",
                        file_of(1).string()) }));
    EXPECT_TRUE(std::filesystem::exists(file_of(1)) && std::filesystem::exists(file_of(2)));
}

// Takes files but refuses folders, as a trash on another device might.
class FileOnlyTrash final : public Trash {
public:
    Result<void> move_to_trash(std::filesystem::path const& path) override
    {
        // Folders are refused before anything is recorded, so the list below holds accepted files
        // only.
        if (std::filesystem::is_directory(path))
            return std::unexpected(trash_error(path, "Permission denied"));
        trashed.push_back(path);
        return {};
    }
    std::vector<std::filesystem::path> trashed;
};

TEST_F(SessionStoreTest, PicturesFollowOnlyAMovedFileAndTheirFailuresAreLogged)
{
    // First prune: session 1's file cannot be renamed over a folder in the archive, and session 2's
    // pictures cannot replace a non-empty folder of the same name there.
    write_sessions(m_folder, 22);
    auto const archive = m_folder / TODAY_ARCHIVE;
    // A file cannot be renamed onto a folder, which gives "Is a directory" for session 1.
    std::filesystem::create_directories(archive / file_of(1).filename() / "occupied");
    // Renaming a folder onto an empty one would succeed, so the target needs content to cause
    // "Directory not empty".
    std::filesystem::create_directories(archive / "frames" / test::numbered_id(2).to_string() / "occupied");
    {
        log::CaptureScope logs;
        // Session 2 counts as archived because its file moved, even though its pictures stayed
        // behind. Session 1 moved nothing and does not count.
        EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 0, 1 }));
        EXPECT_EQ(logs.texts(),
                  (std::vector<std::string> {
                      fmt::format("[sessions] archived {} but not its frames: Directory not empty",
                                  test::numbered_id(2).to_string()),
                      fmt::format("[sessions] could not archive \"{}\": Is a directory", file_of(1).string()),
                      fmt::format("[sessions] first prune: 1 of 22 moved to {} rather than deleted",
                                  archive.string()) }));
        EXPECT_EQ(logs.lines()[0].level, log::Level::warn);
        EXPECT_EQ(logs.lines()[1].level, log::Level::warn);
    }
    EXPECT_TRUE(std::filesystem::exists(archive / file_of(2).filename()));
    EXPECT_TRUE(std::filesystem::exists(frames_of(2) / "0.png"));
    EXPECT_TRUE(std::filesystem::exists(file_of(1)));
    // The pictures of session 1 were not touched, since its file is still in place and would
    // otherwise lose them.
    EXPECT_TRUE(std::filesystem::exists(frames_of(1) / "0.png"));
    // One failed session does not stop the first prune from counting as done, so the next prune
    // goes to the trash.
    EXPECT_TRUE(std::filesystem::exists(m_folder / PRUNED_MARKER_NAME));

    // Later prunes: the trash takes the file but not its pictures.
    write_session(m_folder, session_numbered(23));
    FileOnlyTrash trash;
    // A separate store is needed, as m_store was built with the other trash.
    SessionStore store(m_folder, trash, m_clock);
    log::CaptureScope logs;
    // Both sessions count as retired on the strength of their files alone.
    EXPECT_EQ(store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 2, 0 }));
    EXPECT_EQ(trash.trashed, (std::vector<std::filesystem::path> { file_of(3), file_of(1) }));
    EXPECT_EQ(
        logs.texts(),
        (std::vector<std::string> {
            fmt::format("[sessions] retired {} but not its frames: trash failed for {}: Permission denied",
                        test::numbered_id(3).to_string(), frames_of(3).string()),
            fmt::format("[sessions] retired {} but not its frames: trash failed for {}: Permission denied",
                        test::numbered_id(1).to_string(), frames_of(1).string()),
            "[sessions] pruned 2 of 22 to the Trash, keeping the most recent 20" }));
}

TEST_F(SessionStoreTest, PruningMovesTheFileItFoundNotTheFileOfTheIdInside)
{
    // A stray copy of session 20 under another name, older than everything: the one candidate.
    write_sessions(m_folder, 20);
    Session stray = session_numbered(20);
    // An hour before the noon that the numbered sessions start from, so this copy is the oldest of
    // the 21 files and the one to go.
    stray.last_active_at = "2025-01-01T11:00:00+00:00";
    write_session(m_folder, stray, "copy of a session.json");
    test::write_file(m_folder / PRUNED_MARKER_NAME, PRUNED_MARKER_CONTENT.data());
    // Makes the fake trash really delete what it takes, so the folder can be scanned afterwards.
    m_trash.remove_from_disk = true;

    EXPECT_EQ(m_store.prune_sessions(SESSION_KEEP_COUNT), (PruneCounts { 1, 0 }));
    // Just the stray file is sent. The pictures filed under id 20 belong to the session whose file
    // carries that id as its name, so they stay.
    EXPECT_EQ(m_trash.trashed(),
              (std::vector<std::filesystem::path> { m_folder / "copy of a session.json" }));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "copy of a session.json"));
    EXPECT_TRUE(std::filesystem::exists(file_of(20)));
    EXPECT_TRUE(std::filesystem::exists(frames_of(20)));
    // With the copy gone, the 20 properly named sessions remain.
    EXPECT_EQ(scan_sessions(m_folder).size(), 20u);
}

} // namespace
} // namespace korivane
