/*
 * Checks how a stored conversation becomes the list of messages sent as history. One test covers
 * which turns survive, by building conversations whose texts are their own indices, so the
 * expected result is simply a list of numbers. The other sends a single turn through the same
 * function and checks the wording added to user turns and the treatment of each role.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_history.h"

namespace korivane {
namespace {

// Turns alternating user, assistant, …, with the given indices pinned; content is the index.
Session conversation_of(std::size_t size, std::vector<std::size_t> const& pinned = {})
{
    // No click or advance is set on these turns, so nothing is appended to their text and it stays
    // the bare index.
    Session session;
    for (std::size_t i = 0; i < size; ++i) {
        Turn turn;
        turn.role = i % 2 == 0 ? "user" : "assistant";
        turn.content = std::to_string(i);
        turn.pinned = std::ranges::find(pinned, i) != pinned.end();
        session.conversation.push_back(turn);
    }
    return session;
}

std::vector<std::string> texts_of(std::vector<HistoryMessage> const& messages)
{
    std::vector<std::string> texts;
    for (auto const& message : messages)
        texts.push_back(message.text);
    return texts;
}

std::vector<std::string> range(std::size_t from, std::size_t to)
{
    // Half open: range(7, 13) gives "7" to "12".
    std::vector<std::string> texts;
    for (std::size_t i = from; i < to; ++i)
        texts.push_back(std::to_string(i));
    return texts;
}

TEST(SessionHistory, OlderTurnsAreLeftOutUnlessPinnedOrTheConversationIsShort)
{
    // The window is twice the turn count but at least 2, and trimming starts only when the
    // conversation exceeds the window by more than 6. With a count of 3, 12 turns fit 6 + 6 and
    // all go. At 13 only the last 6 remain, 7 to 12, with pinned turns from before them kept in
    // their original order.
    struct Case {
        std::string name;
        std::size_t size;
        std::vector<std::size_t> pinned;
        std::uint64_t turn_count;
        std::vector<std::string> expected;
    };
    std::vector<std::string> pinned_and_last_six { "0", "2" };
    for (auto const& text : range(7, 13))
        pinned_and_last_six.push_back(text);
    // For a count of 0 the limit is 2 + 6 = 8: eight turns are all sent, nine shrink to the last
    // two plus the pinned one. Doubling the largest 64-bit count would wrap round to a small
    // window, so that case must keep all 40 turns.
    for (auto const& c : std::vector<Case> {
             { "window 6 plus slack 6 holds all 12", 12, {}, 3, range(0, 12) },
             { "13 turns drop the unpinned first 7", 13, { 0, 2 }, 3, pinned_and_last_six },
             { "turn count 0 keeps a window of 2", 9, { 3 }, 0, { "3", "7", "8" } },
             { "turn count 0 with 8 turns sends all", 8, {}, 0, range(0, 8) },
             { "an overflowing window keeps everything",
               40,
               {},
               std::numeric_limits<std::uint64_t>::max(),
               range(0, 40) },
             { "empty", 0, {}, 3, {} },
         })
        EXPECT_EQ(texts_of(build_history(conversation_of(c.size, c.pinned), c.turn_count)), c.expected)
            << c.name;
}

TEST(SessionHistory, UserTurnsSayWhatTheUserDidAndOtherRolesAreDropped)
{
    struct Case {
        std::string role;
        std::optional<std::string> clicked;
        std::optional<std::string> advanced_by;
        std::optional<HistoryMessage> expected;
    };
    // A click wins over advanced_by, so "Save" with "autopilot" mentions only the click. "next"
    // adds no note. A correction is treated like a user turn, an assistant turn ignores both
    // fields and sets the flag to true, and a system turn yields no message.
    for (auto const& c : std::vector<Case> {
             { "user", std::nullopt, std::nullopt, HistoryMessage { "Open it", false } },
             { "user", "Save", std::nullopt,
               HistoryMessage { "Open it [What the user did: clicked Save]", false } },
             { "correction", "Save", "autopilot",
               HistoryMessage { "Open it [What the user did: clicked Save]", false } },
             { "user", std::nullopt, "autopilot",
               HistoryMessage { "Open it [What the user did: did not click; the screen changed on its own]",
                                false } },
             { "correction", std::nullopt, "already_done",
               HistoryMessage { "Open it [What the user did: said this step was already done]", false } },
             { "user", std::nullopt, "next", HistoryMessage { "Open it", false } },
             { "assistant", "Save", "autopilot", HistoryMessage { "Open it", true } },
             { "system", std::nullopt, std::nullopt, std::nullopt },
         }) {
        Session session;
        Turn turn;
        turn.role = c.role;
        turn.content = "Open it";
        turn.clicked = c.clicked;
        turn.advanced_by = c.advanced_by;
        session.conversation = { turn };
        // One turn is far below the trimming limit, so an empty result can only come from the
        // role.
        auto const history = build_history(session, 3);
        if (c.expected) {
            ASSERT_EQ(history.size(), 1u) << c.role;
            EXPECT_EQ(history[0], *c.expected)
                << c.role << " " << c.clicked.value_or("-") << " " << c.advanced_by.value_or("-");
        } else {
            EXPECT_TRUE(history.empty()) << c.role;
        }
    }
}

} // namespace
} // namespace korivane
