/*
 * Tests the commands that join packs and learned guides to the desktop: starter tasks for a
 * window, opening and deleting a guide, today's local date and the identity of a window. Fakes
 * stand in for windows, editor and trash, so a test can set up a failure and then look at what was
 * asked of them. For the local date and the title patterns the expected results come from outside
 * programs, date and pcre2grep, run on the same input.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "packs/pack_commands.h"
#include "packs/pack_fixtures.h"
#include "packs/pack_match.h"
#include "platform/fake/fake_platform.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"
#include "support/window_facts.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::add_pack;
using testing::pack_json;

// The three packs differ in how many starter tasks they have: none, more than the limit, and one.
// The pattern "^Plain" overlaps with "Calc" so that one title can match two packs.
std::vector<Pack> packs_with_starters(test::TempDir const& dir)
{
    // No extra text is given, so the manifest has no "starter_tasks" member at all and must still
    // load.
    add_pack(dir.path(), "empty", pack_json("empty", "^Plain", -1));
    add_pack(dir.path(), "many",
             pack_json("many", "Calc", 0, R"("starter_tasks": ["a", "b", "c", "d", "e"])"));
    add_pack(dir.path(), "one", pack_json("one", "Writer", 1, R"("starter_tasks": ["only"])"));
    return load_packs(dir.path(), std::nullopt);
}

TEST(PackStarters, FirstThreeTasksOfTheWindowsPack)
{
    test::TempDir dir;
    auto const packs = packs_with_starters(dir);
    FakePlatform platform;
    auto& desktop = platform.fake_desktop();
    desktop.add_window(testing::app_window(1, 10, "Book - Calc"));
    desktop.add_window(testing::app_window(2, 10, "Letter - Writer"));
    // Matches both "^Plain" and "Calc"; the check for window 3 needs the pack named "empty" to be
    // tried first.
    desktop.add_window(testing::app_window(3, 10, "Plain Calc"));
    auto& windows = *platform.windows;
    // Five tasks are cut to the first three, in manifest order.
    EXPECT_EQ(pack_starters_for_window(packs, windows, 1), (std::vector<std::string> { "a", "b", "c" }));
    // A shorter list comes back as it is, without padding.
    EXPECT_EQ(pack_starters_for_window(packs, windows, 2), (std::vector<std::string> { "only" }));
    // The first matching pack has none: later packs are not asked.
    EXPECT_TRUE(pack_starters_for_window(packs, windows, 3).empty());
    EXPECT_TRUE(pack_starters_for_window(packs, windows, 0).empty());
    EXPECT_TRUE(pack_starters_for_window({}, windows, 1).empty());
    // A window that is gone has the empty title.
    EXPECT_TRUE(pack_starters_for_window(packs, windows, 99).empty());
}

TEST(LearnedGuideCommands, OpenFindsTheGuideByItsExactExe)
{
    test::TempDir dir;
    testing::write_text(dir / "excel" / "guide.md", "---\napp: Excel\nexe: excel\n---\n");
    LearnedNotes notes;
    notes.open(learned_load_all(dir.path()));
    FakeLauncher launcher;
    ASSERT_TRUE(open_learned_guide(notes, launcher, "excel"));
    EXPECT_EQ(launcher.opened_in_editor(),
              (std::vector<std::filesystem::path> { dir / "excel" / "guide.md" }));
    // Case counts in the lookup, so "EXCEL" does not find the guide for "excel".
    EXPECT_EQ(open_learned_guide(notes, launcher, "EXCEL").error().render(), "learned_guide_missing");

    launcher.fail_with = "no editor";
    // Capturing starts here, after the calls that are not expected to be logged.
    log::CaptureScope logs;
    // The caller gets a short code; the path and the cause go to the log.
    EXPECT_EQ(open_learned_guide(notes, launcher, "excel").error().render(), "learned_guide_open_failed");
    EXPECT_TRUE(logs.contains(log::Level::warn, "[guide] could not open " +
                                                    (dir / "excel" / "guide.md").string() +
                                                    " in the text editor: no editor"));
}

TEST(LearnedGuideCommands, DeleteReportsTrashFailuresAndIgnoresUnknownExes)
{
    test::TempDir dir;
    testing::write_text(dir / "excel" / "guide.md", "---\napp: Excel\nexe: excel\n---\n");
    LearnedNotes notes;
    notes.open(learned_load_all(dir.path()));
    FakeTrash trash;
    log::CaptureScope logs;
    // Deleting a guide that does not exist is a success and logs nothing, so a repeated delete
    // does no harm.
    EXPECT_TRUE(delete_learned_guide(notes, trash, "word"));
    EXPECT_TRUE(logs.texts().empty());

    trash.fail_with = "locked";
    EXPECT_EQ(delete_learned_guide(notes, trash, "excel").error().render(), "learned_guide_delete_failed");
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "[guide] could not delete the guide for excel: trash failed for " +
                                            (dir / "excel" / "guide.md").string() + ": locked"));
    // The failed delete leaves the guide in the list. It has no notes, yet it is still shown with
    // zero counts.
    EXPECT_EQ(learned_guide_summaries_json(notes.summaries()),
              R"([{"app":"Excel","exe":"excel","notes":0,"withheld":0}])");

    // Switched off: nothing is listed, opened or deleted.
    LearnedNotes off;
    // The guide file is still in the folder, so the empty results below come from the switched-off
    // store.
    off.open(learned_disabled(dir.path()));
    EXPECT_EQ(learned_guide_summaries_json(off.summaries()), "[]");
    FakeLauncher launcher;
    EXPECT_EQ(open_learned_guide(off, launcher, "excel").error().render(), "learned_guide_missing");
    // With the failure cleared, a file sent to the trash would show up in trashed(); the empty
    // list then proves that nothing was sent.
    trash.fail_with.reset();
    EXPECT_TRUE(delete_learned_guide(off, trash, "excel"));
    EXPECT_TRUE(trash.trashed().empty());
}

// The date(1) of coreutils in the same zone, as an independent reader of the local date.
std::string date_command(char const* zone, std::int64_t unix_seconds)
{
    // env sets TZ for the child process alone, "@" marks the number as seconds since the epoch,
    // and %F prints year, month and day in the same form as local_date_today.
    auto const result = testing::run_command(
        { "env", std::string("TZ=") + zone, "date", "-d", "@" + std::to_string(unix_seconds), "+%F" });
    auto output = result.output;
    // The command's output ends in a line break, which would spoil the comparison.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(LocalDateToday, AgreesWithDateAroundLocalMidnight)
{
    // 2026-03-01 00:00:00 UTC, and the instants around midnight in each zone.
    std::int64_t const utc_midnight = 1772323200;
    struct Case {
        char const* zone;
        std::int64_t offset_seconds;
    };
    // The offsets are seconds east of UTC and have to hold on the tested day; New York is on
    // standard time then, hence -18000. The last two zones lie near the ends of the range, at +14
    // and -11 hours.
    for (auto const& c : std::vector<Case> { { "UTC", 0 },
                                             { "Asia/Kolkata", 19800 },
                                             { "America/New_York", -18000 },
                                             { "Pacific/Kiritimati", 50400 },
                                             { "Pacific/Pago_Pago", -39600 } }) {
        // Has to be in force before local_date_today runs, and ends with each turn of the outer
        // loop.
        test::TimeZoneScope zone(c.zone);
        // East of Greenwich midnight comes earlier: for Kolkata, 1772323200 - 19800 = 1772303400.
        auto const local_midnight = utc_midnight - c.offset_seconds;
        // One second before midnight is still the previous day; the other three instants are in
        // the new one.
        for (std::int64_t delta : { -1, 0, 1, 3600 }) {
            auto const seconds = local_midnight + delta;
            // The clock counts in milliseconds, so the seconds are multiplied by 1000.
            ManualClock clock(seconds * 1000);
            EXPECT_EQ(local_date_today(clock), date_command(c.zone, seconds)) << c.zone << " " << seconds;
        }
        // Just after local midnight east of Greenwich, UTC is still on the previous day.
        if (c.offset_seconds > 0) {
            ManualClock clock((local_midnight + 1) * 1000);
            // A fixed date, so this check holds without the date command. In Kolkata the UTC time
            // is then 18:30:01 on the day before.
            EXPECT_EQ(local_date_today(clock), "2026-03-01") << c.zone;
        }
    }
}

// pcre2grep, run over the same titles with the same patterns, as an independent matcher.
std::vector<std::string> pcre2grep_matches(std::string const& pattern, std::vector<std::string> const& titles,
                                           test::TempDir const& dir)
{
    // The temporary stream closes at the end of the statement, so the pattern is on disk before
    // the command runs.
    std::ofstream(dir / "pattern.txt", std::ios::binary) << pattern << '\n';
    {
        // The inner block closes this stream before pcre2grep reads the file. Each title takes one
        // line, so a title must not contain a line break.
        std::ofstream out(dir / "titles.txt", std::ios::binary);
        for (auto const& title : titles)
            out << title << '\n';
    }
    // With -u, pattern and titles are read as UTF-8, and -f takes the pattern from a file, so it
    // needs no quoting.
    auto const result = testing::run_command(
        { "pcre2grep", "-u", "-f", (dir / "pattern.txt").string(), (dir / "titles.txt").string() });
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each line break and keeps empty lines, because the empty title is a valid match.
    for (auto at = result.output.find('\n'); at != std::string::npos; at = result.output.find('\n', start)) {
        lines.push_back(result.output.substr(start, at - start));
        start = at + 1;
    }
    return lines;
}

TEST(PackTitlePatterns, AgreeWithPcre2grep)
{
    // A missing tool skips the test instead of failing it.
    if (testing::run_command({ "pcre2grep", "--version" }).status != 0)
        GTEST_SKIP() << "pcre2grep (pcre2-utils) is not installed";
    test::TempDir dir;
    // Loads the packs of the source tree, so their patterns are compared as well as the fixture's.
    auto shipped = load_packs(std::nullopt, std::filesystem::path(KORIVANE_SOURCE_DIR) / "packs");
    test::TempDir fixtures;
    std::filesystem::create_directories(fixtures / "full");
    std::filesystem::copy_file(testing::manifest_fixture("full"), fixtures / "full" / "pack.json");
    auto fixture_packs = load_packs(fixtures.path(), std::nullopt);
    std::vector<std::string> patterns;
    for (auto const* list : { &shipped, &fixture_packs })
        for (auto const& pack : *list)
            patterns.push_back(pack.manifest.window_title_pattern);
    // Needs case folding beyond ASCII to match the title that begins with "ÉTÉ".
    patterns.push_back("(?i)^été");
    // Matches the empty title, but not "Untitled 1 - LibreOffice Calc", because of the end anchor.
    patterns.push_back("^(Untitled)?$");
    // Two patterns were added by hand, so at least two must have come from packs; a load that
    // finds nothing fails here.
    ASSERT_GE(patterns.size(), 4u);

    std::vector<std::string> const titles { "Untitled 1 - LibreOffice Calc",
                                            "Budget 2024.ods - LibreOffice Calc",
                                            "Letter.odt - LibreOffice Writer",
                                            "LibreOffice Calc",
                                            "notes - libreoffice calc",
                                            "Book - SHEETS",
                                            "Book - Sheets (read-only)",
                                            "ÉTÉ - Sheets",
                                            "" };
    for (auto const& pattern : patterns) {
        auto const regex = Regex::compile(pattern);
        ASSERT_TRUE(regex) << pattern;
        std::vector<std::string> ours;
        for (auto const& title : titles)
            if (regex->is_match(title))
                ours.push_back(title);
        // Both lists keep the order of the titles, so they can be compared directly.
        EXPECT_EQ(ours, pcre2grep_matches(pattern, titles, dir)) << pattern;
    }
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

TEST(LearnedWindowIdentity, NamesTheApplicationByItsMenuEntryNotByTheTitle)
{
    FakePlatform platform;
    auto& desktop = platform.fake_desktop();
    desktop.add_window(testing::app_window(1, 10, "Budget.ods - LibreOffice Calc"));
    desktop.add_window(testing::app_window(2, 11, "notes.txt - Editor"));
    // Paths are looked up by the second number given to app_window, and menu names by the path, so
    // the name is reached in two steps from the window.
    desktop.exe_paths[10] = "/usr/lib/libreoffice/program/soffice.bin";
    desktop.exe_paths[11] = "/usr/bin/Editor";
    desktop.application_names["/usr/lib/libreoffice/program/soffice.bin"] = "LibreOffice Calc";
    auto const calc = learned_window_identity(*platform.windows, WindowId { 1 });
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->exe_stem, "soffice");
    EXPECT_EQ(calc->display_name, "LibreOffice Calc");
    EXPECT_EQ(calc->title, "Budget.ods - LibreOffice Calc");
    // Without a menu entry the name stays empty, and a new guide is named after the exe.
    auto const editor = learned_window_identity(*platform.windows, WindowId { 2 });
    ASSERT_TRUE(editor);
    // The stem is put in lower case, which matters because guides are found by exact exe.
    EXPECT_EQ(editor->exe_stem, "editor");
    EXPECT_EQ(editor->display_name, "");
    // Without a window there is no identity at all, unlike a window without a menu entry.
    EXPECT_FALSE(learned_window_identity(*platform.windows, std::nullopt));
}

} // namespace
} // namespace korivane
