/*
 * Checks the functions that keep a session's record up to date: turns and their pins, kept notes,
 * recall pictures, the plan, and what is known about the user's latest step. They change a plain
 * Session in place, and those that stamp times take the clock as an argument, so a manual clock
 * and a fixed time zone make the texts exact. The small functions are tested alone first;
 * record_exchange is then tested as the path that applies several of them to one answered request.
 * Order matters there, since turn numbers are derived from the conversation as it stands.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_bookkeeping.h"
#include "support/time_zone_scope.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// 2023-11-14T22:13:20Z, which Berlin shows as 23:13:20+01:00.
constexpr std::int64_t START_MS = 1'700'000'000'000;

// Drops the turn numbers, so the table of cases can compare notes by text alone.
std::vector<std::string> texts_of(std::vector<KeptNote> const& notes)
{
    std::vector<std::string> texts;
    for (auto const& note : notes)
        texts.push_back(note.text);
    return texts;
}

// Each round adds a user turn and a reply, so the conversation holds twice as many turns as the
// count. Notes added next carry the user count as their turn number.
Session session_with_user_turns(std::size_t count, ManualClock const& clock)
{
    Session session = start_session("task", clock);
    for (std::size_t i = 0; i < count; ++i) {
        add_turn(session, "user", "u" + std::to_string(i), std::nullopt, false, clock);
        add_turn(session, "assistant", "a" + std::to_string(i), std::string("..."), false, clock);
    }
    return session;
}

TEST(SessionBookkeeping, ClockTextsAreLocalRfc3339WithTheOffset)
{
    test::TimeZoneScope zone("Europe/Berlin");
    struct Case {
        std::int64_t unix_ms;
        std::string text;
    };
    // Milliseconds appear as three digits when they are not zero and are left out otherwise. The
    // July case shows that the offset follows summer time, +02:00 instead of +01:00.
    for (auto const& c : std::vector<Case> {
             { START_MS, "2023-11-14T23:13:20+01:00" },
             { START_MS + 250, "2023-11-14T23:13:20.250+01:00" },
             { 1'720'000'000'001, "2024-07-03T11:46:40.001+02:00" },
         }) {
        ManualClock clock(c.unix_ms);
        EXPECT_EQ(session_clock_text(clock), c.text);
    }
    // UTC is written with a numeric offset, not with Z.
    test::TimeZoneScope utc("UTC");
    EXPECT_EQ(session_clock_text(ManualClock(START_MS)), "2023-11-14T22:13:20+00:00");
}

TEST(SessionBookkeeping, StartingASessionStampsItOnceAndLeavesEverythingEmpty)
{
    test::TimeZoneScope zone("Europe/Berlin");
    ManualClock clock(START_MS + 5);
    Session const first = start_session("Make a chart", clock);
    // Same text and same clock as the first, so the ids can differ only through their random part
    // (version 4).
    Session const second = start_session("Make a chart", clock);
    EXPECT_EQ(first.id.version(), 4u);
    EXPECT_NE(first.id, second.id);

    // Built from a default Session with just the stamped fields set, so the comparison also proves
    // that the rest was left at its defaults.
    Session expected;
    expected.id = first.id;
    expected.task_description = "Make a chart";
    expected.started_at = "2023-11-14T23:13:20.005+01:00";
    expected.last_active_at = expected.started_at;
    EXPECT_EQ(first, expected);
}

TEST(SessionBookkeeping, TurnsAreStampedAndAtMostFiveStayPinned)
{
    test::TimeZoneScope zone("UTC");
    ManualClock clock(START_MS);
    Session session = start_session("task", clock);
    log::CaptureScope logs;
    for (int i = 0; i < 5; ++i) {
        clock.advance(1s);
        add_turn(session, "user", "pin " + std::to_string(i), std::nullopt, true, clock);
    }
    add_turn(session, "assistant", "reply", std::string("..."), false, clock);
    // Five pins are exactly the cap, so nothing is un-pinned or logged yet.
    EXPECT_TRUE(logs.texts().empty());

    clock.advance(1s);
    add_turn(session, "correction", "pin 5", std::nullopt, true, clock);
    std::vector<bool> pinned;
    for (auto const& turn : session.conversation)
        pinned.push_back(turn.pinned);
    // The sixth pin costs the first turn its pin, but the turn itself stays in the conversation.
    // The other false is the assistant's reply, which was never pinned.
    EXPECT_EQ(pinned, (std::vector<bool> { false, true, true, true, true, false, true }));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].text, "[memory] pin cap: 6 pinned -> 5 (oldest un-pinned)");
    EXPECT_EQ(logs.lines()[0].target, "korivane_backend_lib::ai::session");
    EXPECT_EQ(logs.lines()[0].level, log::Level::info);

    Turn const& last = session.conversation.back();
    EXPECT_EQ(last.role, "correction");
    // Five steps of one second and one more before the last turn give 13:26. The start time stays
    // at 13:20.
    EXPECT_EQ(last.timestamp, "2023-11-14T22:13:26+00:00");
    EXPECT_EQ(session.last_active_at, "2023-11-14T22:13:26+00:00");
    EXPECT_EQ(session.started_at, "2023-11-14T22:13:20+00:00");
    EXPECT_FALSE(last.screenshot_hash.has_value());
    EXPECT_EQ(session.conversation[5].screenshot_hash, "...");
}

TEST(SessionBookkeeping, KeptNotesSkipRepeatsAndBlanksAndKeepTheNewestFifteen)
{
    ManualClock clock;
    struct Case {
        std::string name;
        std::vector<std::string> before;
        std::vector<std::string> added;
        std::vector<std::string> after;
    };
    // More notes than the cap of fifteen. The cut drops facts 0 to 4; with one new note it drops
    // fact 5 too, leaving facts 6 to 19 and the new one.
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back("fact " + std::to_string(i));
    std::vector<std::string> const last_fifteen(twenty.begin() + 5, twenty.end());
    std::vector<std::string> fifteen_then_one(twenty.begin() + 6, twenty.end());
    fifteen_then_one.push_back("new");

    // Notes are compared without regard to case or runs of white space, but the text stored is the
    // first one seen, trimmed at its ends and otherwise as given. Lower-casing has to cover
    // letters outside ASCII, as the Ä case shows.
    for (auto const& c : std::vector<Case> {
             { "trimmed", {}, { "  The file is Budget.ods \n" }, { "The file is Budget.ods" } },
             { "case and spacing",
               { "The file is Budget.ods" },
               { "the FILE\tis   budget.ODS" },
               { "The file is Budget.ods" } },
             { "blank", {}, { "   ", "", "\t\n" }, {} },
             { "twice in one call", {}, { "Sheet 2", "sheet  2", "Sheet 3" }, { "Sheet 2", "Sheet 3" } },
             { "full lower-casing", { "STRASSE ÄRGER" }, { "strasse ärger" }, { "STRASSE ÄRGER" } },
             { "cut even with nothing added", twenty, {}, last_fifteen },
             { "cut after adding", twenty, { "new" }, fifteen_then_one },
         }) {
        // The earlier notes are put in directly, which bypasses the cap. That is how a session can
        // hold twenty before the call under test.
        Session session = session_with_user_turns(2, clock);
        for (auto const& text : c.before)
            session.kept.push_back(KeptNote { 1, text });
        add_kept_notes(session, c.added);
        EXPECT_EQ(texts_of(session.kept), c.after) << c.name;
    }

    Session session = session_with_user_turns(2, clock);
    add_turn(session, "correction", "no", std::nullopt, false, clock);
    std::vector<std::string> const one { "x" };
    add_kept_notes(session, one);
    // Two user turns and one correction make this turn 3; the assistant's replies are not counted.
    EXPECT_EQ(session.kept, (std::vector<KeptNote> { { 3, "x" } }));
}

TEST(SessionBookkeeping, RecallPicturesAreOnePerUserTurnAndAtMostTwelve)
{
    ManualClock clock;
    Session session = start_session("task", clock);
    // A picture belongs to a user turn, so without one there is nothing to attach it to and it is
    // dropped.
    record_turn_entry(session, "before any user turn");
    EXPECT_TRUE(session.recall_screens.empty());

    add_turn(session, "user", "u", std::nullopt, false, clock);
    record_turn_entry(session, "first");
    record_turn_entry(session, "second");
    record_turn_entry(session, "");
    // Within one turn the later picture replaces the earlier one, and an empty name changes
    // nothing.
    EXPECT_EQ(session.recall_screens, (std::vector<RecallScreen> { { "second", 1 } }));

    // Turns 2 to 13 add twelve pictures to the one from turn 1. That makes thirteen, so the oldest
    // is dropped and p2 becomes the front.
    for (int turn = 2; turn <= 13; ++turn) {
        add_turn(session, "user", "u", std::nullopt, false, clock);
        record_turn_entry(session, "p" + std::to_string(turn));
    }
    ASSERT_EQ(session.recall_screens.size(), 12u);
    EXPECT_EQ(session.recall_screens.front(), (RecallScreen { "p2", 2 }));
    EXPECT_EQ(session.recall_screens.back(), (RecallScreen { "p13", 13 }));
}

TEST(SessionBookkeeping, PlanOutlineKeepsTheCompletedCountWithinIt)
{
    struct Case {
        std::uint64_t count;
        std::vector<std::string> outline;
        std::uint64_t expected;
    };
    // The count becomes the smaller of itself and the outline's length: 3 with two steps gives 2,
    // and 5 with no steps gives 0. A count that already fits is not raised.
    for (auto const& c : std::vector<Case> {
             { 3, { "a", "b" }, 2 }, { 1, { "a", "b" }, 1 }, { 5, {}, 0 }, { 0, { "a" }, 0 } }) {
        Session session;
        session.plan_completed_count = c.count;
        set_plan_outline(session, c.outline);
        EXPECT_EQ(session.plan_outline, c.outline);
        EXPECT_EQ(session.plan_completed_count, c.expected) << c.count;
    }
}

TEST(SessionBookkeeping, AssignIfNonblankKeepsTheNewTextAsGiven)
{
    struct Case {
        std::string new_text;
        std::string expected;
    };
    // Blank text leaves the field alone, and that includes the ideographic space (U+3000), so the
    // check has to know Unicode white space. Text that is not blank is stored with its outer
    // spaces.
    for (auto const& c : std::vector<Case> {
             { " new ", " new " }, { "", "old" }, { " \t\n", "old" }, { "\xE3\x80\x80", "old" } }) {
        std::string field = "old";
        assign_if_nonblank(field, c.new_text);
        EXPECT_EQ(field, c.expected) << c.new_text;
    }
}

TEST(SessionBookkeeping, OutcomeMarkAndTitleGoToTheLatestUserOrCorrectionTurn)
{
    ManualClock clock;
    Session session = start_session("task", clock);
    // With no turns at all these calls must simply do nothing. The copy taken below checks the
    // same for a conversation that holds just an assistant turn.
    set_last_user_outcome(session, "Save", "next", "0.png");
    set_last_user_mark(session, StoredMark { PointerMiss {}, 1.0f });
    set_last_user_window_title(session, "Calc");
    add_turn(session, "assistant", "a", std::string("..."), false, clock);
    Session const untouched = session;
    set_last_user_outcome(session, "Save", "next", "0.png");
    EXPECT_EQ(session, untouched);

    add_turn(session, "user", "u", std::nullopt, false, clock);
    add_turn(session, "correction", "c", std::nullopt, false, clock);
    add_turn(session, "assistant", "a", std::string("..."), false, clock);

    // The latest turn is the assistant's, so the search has to step back over it to the correction
    // at index 2 and stop before the older user turn.
    set_last_user_outcome(session, "Save", "next", "4.png");
    set_last_user_mark(session, StoredMark { PointerHit { { 1, 2, 3, 4 } }, 1.5f });
    set_last_user_window_title(session, "Budget.ods - Calc");
    // This reference stays valid because no turn is added after it, so the checks at the end of
    // the test see the later changes through it.
    Turn const& correction = session.conversation[2];
    EXPECT_EQ(correction.clicked, "Save");
    EXPECT_EQ(correction.advanced_by, "next");
    EXPECT_EQ(correction.frame, "4.png");
    EXPECT_EQ(correction.mark, (StoredMark { PointerHit { { 1, 2, 3, 4 } }, 1.5f }));
    EXPECT_EQ(correction.window_title, "Budget.ods - Calc");
    EXPECT_FALSE(session.conversation[1].clicked.has_value());
    EXPECT_FALSE(session.conversation[3].window_title.has_value());

    // Missing values clear what an earlier call stored instead of leaving it, and a blank window
    // title is stored as none.
    set_last_user_outcome(session, std::nullopt, "autopilot", std::nullopt);
    set_last_user_window_title(session, "   ");
    EXPECT_FALSE(correction.clicked.has_value());
    EXPECT_EQ(correction.advanced_by, "autopilot");
    EXPECT_FALSE(correction.frame.has_value());
    EXPECT_FALSE(correction.window_title.has_value());
}

TEST(SessionBookkeeping, RecordingAnExchangeStoresWhatTheAnswerBrought)
{
    test::TimeZoneScope zone("UTC");
    ManualClock clock(START_MS);
    Session session = start_session("make a chart", clock);
    session.plan_completed_count = 0;
    session.kept = { KeptNote { 0, "Sheet is Q3" } };
    add_turn(session, "user", "earlier", std::nullopt, false, clock);
    add_turn(session, "assistant", "earlier reply", std::string("..."), false, clock);

    std::vector<std::string> const outline { "Select data", "Insert chart", "Style it", "Save" };
    // The first note repeats the one already kept apart from case, so just the second is added.
    std::vector<std::string> const keep { "sheet is q3", "Chart goes on Sheet2" };
    std::vector<GuidanceStep> steps(2);
    steps[0].instruction = "Select A1:B9";
    steps[1].instruction = "Click Insert";
    log::CaptureScope logs;
    clock.advance(2s);
    // The request claims 9 completed steps for a plan of four, which must end as 4. The goal has
    // spaces around it: the session stores it trimmed, while the log shows it as received, with
    // the line break escaped.
    record_exchange(session,
                    AnsweredRequest { .user_text = "use column B",
                                      .goal = "  Insert a bar chart \n",
                                      .plan_outline = outline,
                                      .plan_completed_count = 9,
                                      .state_summary = "Data is in A1:B9",
                                      .steps = steps,
                                      .window_title = std::string_view("Budget.ods - Calc"),
                                      .keep = keep },
                    clock);

    EXPECT_EQ(session.task_description, "Insert a bar chart");
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].text,
              "[memory] goal (model): \"make a chart\" -> \"  Insert a bar chart \\n\"");
    EXPECT_EQ(logs.lines()[0].target, "korivane_backend_lib");
    EXPECT_EQ(session.plan_outline, outline);
    EXPECT_EQ(session.plan_completed_count, 4u);
    // The number is the length of the conversation before this exchange added its turns, not the
    // count of user turns. Here both are 2; the next exchange tells them apart, with 4 against
    // three user turns.
    EXPECT_EQ(session.current_state_summary, (StateSummary { "Data is in A1:B9", 2 }));
    ASSERT_EQ(session.conversation.size(), 4u);
    Turn const& user = session.conversation[2];
    EXPECT_EQ(user.role, "user");
    EXPECT_EQ(user.content, "use column B");
    EXPECT_TRUE(user.pinned);
    EXPECT_FALSE(user.screenshot_hash.has_value());
    EXPECT_EQ(user.window_title, "Budget.ods - Calc");
    EXPECT_EQ(user.timestamp, "2023-11-14T22:13:22+00:00");
    Turn const& assistant = session.conversation[3];
    EXPECT_EQ(assistant.role, "assistant");
    EXPECT_EQ(assistant.content, "Select A1:B9\nClick Insert");
    EXPECT_EQ(assistant.screenshot_hash, "...");
    EXPECT_FALSE(assistant.pinned);
    // The new note carries 2, so the exchange's own user turn is already counted when notes are
    // added.
    EXPECT_EQ(session.kept, (std::vector<KeptNote> { { 0, "Sheet is Q3" }, { 2, "Chart goes on Sheet2" } }));
    EXPECT_EQ(session.last_active_at, "2023-11-14T22:13:22+00:00");

    // Same goal, no plan, no count: those stay; no steps gives an empty assistant turn.
    {
        // A capture of its own, because a goal equal to the present one must not be logged as a
        // change.
        log::CaptureScope quiet;
        record_exchange(session, AnsweredRequest { .user_text = "", .goal = "Insert a bar chart" }, clock);
        EXPECT_TRUE(quiet.texts().empty());
    }
    EXPECT_EQ(session.task_description, "Insert a bar chart");
    EXPECT_EQ(session.plan_outline, outline);
    EXPECT_EQ(session.plan_completed_count, 4u);
    EXPECT_EQ(session.current_state_summary, (StateSummary { "", 4 }));
    // Empty user text is recorded as "Next", so the turn still has content.
    EXPECT_EQ(session.conversation[4].content, "Next");
    EXPECT_FALSE(session.conversation[4].pinned);
    EXPECT_FALSE(session.conversation[4].window_title.has_value());
    EXPECT_EQ(session.conversation[5].content, "");
    EXPECT_EQ(session.conversation[5].screenshot_hash, "...");

    // A shorter plan lowers the count; a note the program wrote is not pinned; a blank goal is ignored.
    std::vector<std::string> const shorter { "Style it", "Save" };
    record_exchange(session,
                    AnsweredRequest { .user_text = "[User completed: Click Insert]",
                                      .automatic_note = true,
                                      .goal = "   ",
                                      .plan_outline = shorter },
                    clock);
    EXPECT_EQ(session.task_description, "Insert a bar chart");
    // The request gives no count, so the stored 4 is cut to the length of the new two-step plan.
    EXPECT_EQ(session.plan_completed_count, 2u);
    EXPECT_FALSE(session.conversation[6].pinned);
}

TEST(SessionBookkeeping, MarksAreRelativeToTheCapturedArea)
{
    // Spans 100 to 900 across and 50 to 650 down. The expected rectangles have this origin
    // subtracted, so 150, 70 becomes 50, 20.
    Rect const area { 100, 50, 800, 600 };
    struct Case {
        std::string name;
        std::optional<Rect> located;
        Rect area;
        bool hint;
        PointerState expected;
    };
    // A rectangle that overlaps the area is kept whole, even with a negative start: 90 becomes
    // -10. One that merely touches an edge is off the frame: 90 plus a width of 10 ends at 100,
    // where the area begins, and 900 is already past its last column. An area without width can
    // contain nothing.
    for (auto const& c : std::vector<Case> {
             { "nothing located", std::nullopt, area, false, PointerMiss {} },
             { "inside", Rect { 150, 70, 40, 20 }, area, false, PointerHit { { 50, 20, 40, 20 } } },
             { "hint form", Rect { 150, 70, 40, 20 }, area, true, PointerHint { { 50, 20, 40, 20 } } },
             { "zero size raised to 1", Rect { 100, 50, 0, 0 }, area, false, PointerHit { { 0, 0, 1, 1 } } },
             { "overlapping the left edge", Rect { 90, 60, 20, 10 }, area, false,
               PointerHit { { -10, 10, 20, 10 } } },
             { "just left of the area", Rect { 90, 60, 10, 10 }, area, false, PointerOffFrame {} },
             { "at the right edge", Rect { 900, 60, 10, 10 }, area, false, PointerOffFrame {} },
             { "below the area", Rect { 150, 650, 10, 10 }, area, false, PointerOffFrame {} },
             { "above the area", Rect { 150, 0, 10, 50 }, area, false, PointerOffFrame {} },
             { "empty area", Rect { 150, 70, 40, 20 }, Rect { 100, 50, 0, 600 }, false, PointerOffFrame {} },
         })
        EXPECT_EQ(pointer_state_on_frame(c.located, c.area, c.hint), c.expected) << c.name;
}

} // namespace
} // namespace korivane
