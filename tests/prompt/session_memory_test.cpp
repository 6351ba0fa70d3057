#include <gtest/gtest.h>

#include "prompt/session_memory.h"

namespace korivane {
namespace {

constexpr std::string_view KEPT_HEADER =
    "[Kept notes] Facts kept on earlier turns of this session, word for word:";
constexpr std::string_view ROUTE_HEADER =
    "[Planned route] The plan_outline you set earlier, as the user sees it: ";
constexpr std::string_view SCREENS_HEADER =
    "[Earlier screens] The window and what the user said on each earlier turn of this session.";
constexpr std::string_view SCREENS_HEADER_RECALL =
    "[Earlier screens] Screenshots from earlier turns of this session; recall(turn) shows one again.";
constexpr std::string_view WRONG = "The user pressed the 'wrong' button on the previous instruction. "
                                   "Re-examine the current screen carefully "
                                   "and provide a corrected instruction that resolves the problem.";

Turn turn(std::string role, std::string content, std::optional<std::string> window_title = std::nullopt)
{
    Turn t;
    t.role = std::move(role);
    t.content = std::move(content);
    t.timestamp = "2025-01-01T12:00:00+00:00";
    t.window_title = std::move(window_title);
    return t;
}

std::string repeat(std::string const& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SessionMemoryBlocks, EmptySessionGivesThreeEmptyBlocks)
{
    Session session;
    session.conversation.push_back(turn("assistant", "{}"));
    EXPECT_EQ(kept_notes_block(session), "");
    EXPECT_EQ(planned_route_block(session), "");
    EXPECT_EQ(earlier_screens_block(session, true), "");
    EXPECT_EQ(earlier_screens_block(session, false), "");
}

TEST(SessionMemoryBlocks, KeptNotesAreListedWordForWord)
{
    Session session;
    session.kept = { { 3, "Invoice number is 17" }, { 5, "  spaces and \"quotes\"\nstay  " } };
    EXPECT_EQ(kept_notes_block(session), std::string(KEPT_HEADER) +
                                             "\n- (turn 3) Invoice number is 17"
                                             "\n- (turn 5)   spaces and \"quotes\"\nstay  ");
}

TEST(SessionMemoryBlocks, PlannedRouteMarksDoneAndCurrentMilestones)
{
    struct Case {
        std::uint64_t completed;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { 1, "1 of 3 done.\n1. Open File (done)\n2. Choose Export (current)\n3. Save PDF" },
             { 7, "3 of 3 done.\n1. Open File (done)\n2. Choose Export (done)\n3. Save PDF (done)" },
             { 3, "3 of 3 done.\n1. Open File (done)\n2. Choose Export (done)\n3. Save PDF (done)" },
             { 0, "0 of 3 done.\n1. Open File (current)\n2. Choose Export\n3. Save PDF" },
         }) {
        Session session;
        session.plan_outline = { "Open File", "Choose Export", "Save PDF" };
        session.plan_completed_count = c.completed;
        EXPECT_EQ(planned_route_block(session), std::string(ROUTE_HEADER) + c.expected) << c.completed;
    }
}

TEST(SessionMemoryBlocks, EarlierScreensShowWhatTheUserSaid)
{
    std::string const wrong(WRONG);
    auto const long_title = repeat("T", 200);
    struct Case {
        std::string name;
        Turn turn;
        std::string line;
    };
    for (auto const& c : std::vector<Case> {
             { "plain task with title", turn("user", "make the title bold", "Report.odt - Writer"),
               "turn 1: Report.odt - Writer -- \"make the title bold\"" },
             { "no title", turn("user", "make the title bold"), "turn 1: \"make the title bold\"" },
             { "correction with note", turn("correction", wrong + " User note: the menu is closed"),
               "turn 1: \"\u2717 Wrong: the menu is closed\"" },
             { "correction with block and note",
               turn("correction", wrong + "\n[Rejected steps] ...\nUser note:   it is grey  "),
               "turn 1: \"\u2717 Wrong: it is grey\"" },
             { "correction with blank note", turn("correction", wrong + " User note:   "),
               "turn 1: \"\u2717 Wrong\"" },
             { "correction without note", turn("correction", wrong), "turn 1: \"\u2717 Wrong\"" },
             { "other correction", turn("correction", "something else"), "turn 1: \"something else\"" },
             { "user turn with a note is shown whole", turn("user", "User note: keep this and the rest"),
               "turn 1: \"User note: keep this and the rest\"" },
             { "cut at 80 characters", turn("user", repeat("\u00E9", 90)),
               "turn 1: \"" + repeat("\u00E9", 80) + "\"" },
             { "long correction note cut after the mark",
               turn("correction", wrong + " User note: " + repeat("n", 100)),
               "turn 1: \"\u2717 Wrong: " + repeat("n", 71) + "\"" },
             { "title never cut", turn("user", "hi", long_title), "turn 1: " + long_title + " -- \"hi\"" },
         }) {
        Session session;
        session.conversation = { c.turn };
        EXPECT_EQ(earlier_screens_block(session, false), std::string(SCREENS_HEADER) + "\n" + c.line)
            << c.name;
        EXPECT_EQ(earlier_screens_block(session, true), std::string(SCREENS_HEADER_RECALL) + "\n" + c.line)
            << c.name;
    }
}

TEST(SessionMemoryBlocks, EarlierScreensNumberUserAndCorrectionTurnsAndListTheLastForty)
{
    struct Case {
        std::size_t user_turns;
        std::string first_lines;
        std::string last_line;
    };
    for (auto const& c : std::vector<Case> {
             { 40, "\nturn 1: \"t1\"", "\nturn 40: \"t40\"" },
             { 41, "\n(1 earlier turns not listed)\nturn 2: \"t2\"", "\nturn 41: \"t41\"" },
             { 45, "\n(5 earlier turns not listed)\nturn 6: \"t6\"", "\nturn 45: \"t45\"" },
         }) {
        Session session;
        for (std::size_t i = 1; i <= c.user_turns; ++i) {
            session.conversation.push_back(turn(i % 2 ? "user" : "correction", fmt::format("t{}", i)));
            session.conversation.push_back(turn("assistant", "{\"steps\":[]}"));
        }
        auto const block = earlier_screens_block(session, false);
        EXPECT_TRUE(block.starts_with(std::string(SCREENS_HEADER) + c.first_lines)) << block;
        EXPECT_TRUE(block.ends_with(c.last_line)) << block;
        EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 40 + (c.user_turns > 40 ? 1 : 0));
        EXPECT_EQ(block.find("steps"), std::string::npos);
    }
}

TEST(SessionMemoryBlocks, EarlierScreenTurnsKeepOnlyUserAndCorrectionTurns)
{
    std::vector<Turn> const conversation { turn("user", "a"), turn("assistant", "b"), turn("correction", "c"),
                                           turn("User", "d"), turn("system", "e"),    turn("user", "f") };
    std::vector<std::string> contents;
    for (Turn const& t : earlier_screen_turns(conversation))
        contents.push_back(t.content);
    EXPECT_EQ(contents, (std::vector<std::string> { "a", "c", "f" }));
}

} // namespace
} // namespace korivane
