/*
 * Checks the summary that export_status_of gives of a recorded session before it is exported:
 * counts, one detail row per step, a suggested title and slug, and a warning when the recording is
 * empty or thin. Records are put together from the fixture's turns, and the tests vary one
 * property at a time, such as the kind of the last turn or the presence of a task text. The
 * destination is passed through as text, so no folder is needed.
 */
#include <gtest/gtest.h>

#include "export_record_fixture.h"
#include "history/export_status.h"

namespace korivane {
namespace {

using test::never_shown_step;
using test::recorded_turn;
using test::shown_step;

TEST(ExportStatus, EmptyRecordReportsNothingRecorded)
{
    auto const status = export_status_of(ExportRecord {}, "/exports");
    EXPECT_EQ(status.turns, 0u);
    EXPECT_TRUE(status.empty);
    EXPECT_TRUE(status.detail.empty());
    EXPECT_EQ(status.suggested_title, "");
    // An empty title has nothing to make a slug from, so the slug falls back to session while the
    // title itself stays empty.
    EXPECT_EQ(status.suggested_slug, "session");
    EXPECT_EQ(status.thin_warning, std::optional<std::string>("Nothing recorded yet."));
    EXPECT_EQ(status.app, std::nullopt);
    // Comparing the whole text also fixes the order of the keys and shows that a missing
    // application is written as null, not left out.
    EXPECT_EQ(
        json::to_compact(status),
        R"({"turns":0,"steps":0,"frames":0,"empty":true,"detail":[],"app":null,"suggested_title":"",)"
        R"("suggested_slug":"session","thin_warning":"Nothing recorded yet.","destination":"/exports"})");
}

TEST(ExportStatus, RowsCountOverTurnsAndNameThePointer)
{
    ExportRecord record;
    // The first turns were pruned: numbering goes on from 4 while the index starts at 0.
    record.turns.push_back(
        recorded_turn(4, UserInputKind::task, "Make a chart",
                      { shown_step("Select the data"), shown_step("Open Insert", PointerOffFrame {}),
                        never_shown_step("Pick a chart") }));
    record.turns.push_back(
        recorded_turn(5, UserInputKind::next, std::nullopt,
                      { shown_step("Confirm", PointerCorrected { { 1, 2, 3, 4 }, std::nullopt }),
                        shown_step("Done", PointerHint { { 1, 1, 1, 1 } }) },
                      false));
    record.header.app_display_name = "Calc";
    auto const status = export_status_of(record, "/x");
    ASSERT_EQ(status.detail.size(), 5u);
    EXPECT_EQ(status.steps, 5u);
    // Five steps but four frames: the step that was never shown has a row of its own without a
    // frame.
    EXPECT_EQ(status.frames, 4u);
    EXPECT_EQ(status.app, std::optional<std::string>("Calc"));
    std::vector<std::string> pointers;
    for (auto const& row : status.detail)
        pointers.push_back(row.pointer);
    // The step that was never shown reports a miss, because a fresh record starts with that
    // pointer state.
    EXPECT_EQ(pointers, (std::vector<std::string> { "hit", "off-screen", "miss", "corrected", "hint" }));
    EXPECT_EQ(status.detail[0].turn, 4u);
    EXPECT_EQ(status.detail[0].index, 0u);
    EXPECT_EQ(status.detail[3].turn, 5u);
    // The index runs on across turns: the three steps of turn 4 take 0 to 2, so the first step of
    // turn 5 has index 3.
    EXPECT_EQ(status.detail[3].index, 3u);
    EXPECT_EQ(status.detail[3].user_kind, "next");
    EXPECT_FALSE(status.detail[3].user_typed);
    EXPECT_FALSE(status.detail[2].has_frame);
    EXPECT_EQ(status.suggested_title, "Make a chart");
    EXPECT_EQ(status.suggested_slug, "make-a-chart");
}

TEST(ExportStatus, ThinWarningOnlyWithoutQuestionsOrCorrections)
{
    struct Case {
        UserInputKind later_kind;
        bool thin;
    };
    // A follow-up question, a reply or a correction shows that the user did more than walk
    // straight through, and one such turn is enough to drop the warning. Another task, a next or
    // an autopilot turn is not.
    Case const cases[] = {
        { UserInputKind::next, true },   { UserInputKind::autopilot, true },
        { UserInputKind::task, true },   { UserInputKind::followup, false },
        { UserInputKind::reply, false }, { UserInputKind::correction, false },
    };
    for (auto const& c : cases) {
        // The first two turns are the same in each case and would give the warning by themselves,
        // so the kind of the third turn alone decides the result.
        ExportRecord record;
        record.turns.push_back(recorded_turn(1, UserInputKind::task, "t", { shown_step("a") }));
        record.turns.push_back(recorded_turn(2, UserInputKind::next, std::nullopt, { shown_step("b") }));
        record.turns.push_back(recorded_turn(3, c.later_kind, "x", { shown_step("c") }));
        auto const status = export_status_of(record, "/x");
        EXPECT_EQ(status.thin_warning == std::optional<std::string>(STRAIGHT_THROUGH_WARNING), c.thin)
            << static_cast<int>(c.later_kind);
        // The comparison above would also be false for some other warning text; this makes sure
        // that there is none at all.
        if (!c.thin) {
            EXPECT_EQ(status.thin_warning, std::nullopt);
        }
    }
}

TEST(ExportStatus, TitleFallsBackToOldestInstructionWhenTaskTextAbsent)
{
    ExportRecord record;
    // The oldest turn has a text, but as a reply, so "yes" must not become the title. The task
    // turn has no text, which leaves the first instruction of the oldest turn.
    record.turns.push_back(
        recorded_turn(2, UserInputKind::reply, "yes", { shown_step("First of the oldest") }));
    record.turns.push_back(recorded_turn(3, UserInputKind::task, std::nullopt, { shown_step("Later") }));
    EXPECT_EQ(export_status_of(record, "/x").suggested_title, "First of the oldest");

    // A recorded task text is taken as it is, not trimmed.
    record.turns[1].user_input.text = "  Task text ";
    EXPECT_EQ(export_status_of(record, "/x").suggested_title, "  Task text ");
}

} // namespace
} // namespace korivane
