/*
 * Pins the JSON form of a turn and of the pointer mark stored inside it, for writing and for
 * reading. Two builders supply the smallest and the fullest turn, which are compared with literal
 * text and then sent through the writer and the parser to show that nothing is lost. Pointer
 * states get their own tables: one for the texts they are written as, one for texts that a reader
 * must accept or reject with an exact message. Since whole strings are compared, a change in
 * member order, number format or error wording fails here. The tests share no mutable state, so
 * they may run in any order.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_turn.h"

namespace korivane {
namespace {

// The reader's message without the position that text reading appends.
std::string message_of(Error const& error)
{
    // The search runs from the end because a message can quote input, and that input might hold
    // the same words. If the message carries no position, rfind gives npos and substr returns the
    // whole text unchanged.
    std::string text = error.render();
    return text.substr(0, text.rfind(" at line "));
}

// Sets three texts and leaves the rest at their defaults, so the optional members are empty and
// pinned is false. Other tests start from it and add just the member they are about.
Turn bare_turn()
{
    Turn turn;
    turn.role = "user";
    // The quotation marks are there to force escaping: the writer must put out \" for each, and
    // the parser must undo it.
    turn.content = "Open the \"File\" menu";
    turn.timestamp = "2025-03-07T14:05:09.250+01:00";
    return turn;
}

// Fills in what bare_turn leaves out, so each optional member shows up in the written text. A new
// optional member should be set here too, or the round trip below won't cover it.
Turn full_turn()
{
    Turn turn = bare_turn();
    turn.screenshot_hash = "...";
    turn.pinned = true;
    turn.clicked = "Save";
    turn.advanced_by = "next";
    turn.frame = "3.png";
    // The negative coordinate shows that rectangles are signed. 1.25 has an exact binary form, so
    // both the written text and the equality check after reading are free of rounding.
    turn.mark = StoredMark { PointerCorrected { { 10, -20, 30, 40 }, MarkBox { 1, 2, 3, 4 } }, 1.25f };
    turn.window_title = "Book1 - Calc";
    return turn;
}

TEST(SessionTurn, LeftOutMembersAreSkippedOnlyWhenAbsent)
{
    // Absence is written in two ways: an empty screenshot_hash still appears as null, while
    // clicked, advanced_by, frame, mark and window_title vanish along with their names. pinned is
    // written even when it is false.
    EXPECT_EQ(serialize_turn(bare_turn()),
              R"({"role":"user","content":"Open the \"File\" menu","screenshot_hash":null,)"
              R"("timestamp":"2025-03-07T14:05:09.250+01:00","pinned":false})");
    EXPECT_EQ(
        serialize_turn(full_turn()),
        R"({"role":"user","content":"Open the \"File\" menu","screenshot_hash":"...",)"
        R"("timestamp":"2025-03-07T14:05:09.250+01:00","pinned":true,"clicked":"Save","advanced_by":"next",)"
        R"("frame":"3.png","mark":{"pointer":{"state":"corrected","rejected":[10,-20,30,40],)"
        R"("accepted":[1,2,3,4]},"mark_scale":1.25},"window_title":"Book1 - Calc"})");

    // A mark without its optional neighbours checks that skipping members before and after it
    // leaves no stray comma. The whole number 2.0f must keep its fraction and come out as 2.0, not
    // 2.
    Turn only_mark = bare_turn();
    only_mark.mark = StoredMark { PointerMiss {}, 2.0f };
    // The indented form uses two blanks per level and has no line feed after the closing brace. It
    // follows the same member order as the compact form.
    EXPECT_EQ(serialize_turn(only_mark, json::Layout::indented), R"({
  "role": "user",
  "content": "Open the \"File\" menu",
  "screenshot_hash": null,
  "timestamp": "2025-03-07T14:05:09.250+01:00",
  "pinned": false,
  "mark": {
    "pointer": {
      "state": "miss"
    },
    "mark_scale": 2.0
  }
})");
}

TEST(SessionTurn, EveryLayoutReadsBackToTheSameTurn)
{
    for (Turn const& turn : { bare_turn(), full_turn() }) {
        for (auto layout : { json::Layout::compact, json::Layout::indented }) {
            // Writing and parsing are tested as a pair here, so an error that both sides share
            // would go unseen. The literal texts in the other tests cover that.
            auto back = parse_turn(serialize_turn(turn, layout));
            // The assertion has to come before the dereference below: it leaves the test when
            // parsing failed, and prints the parser's message.
            ASSERT_TRUE(back.has_value()) << back.error().render();
            EXPECT_EQ(*back, turn);
        }
    }
    // A stored mark can also be written and read by itself, outside a turn, through its own pair
    // of functions.
    StoredMark const mark { PointerHint { { 0, 0, 1, 1 } }, 1.5f };
    auto back = parse_stored_mark(serialize_stored_mark(mark, json::Layout::indented));
    ASSERT_TRUE(back.has_value()) << back.error().render();
    EXPECT_EQ(*back, mark);
}

// Compares two routes to JSON. Writing a state directly puts the tag first, while building a JSON
// value and dumping it sorts the names, so "accepted" and "rejected" come before "state". The two
// texts agree for miss and off_frame, which have the tag as their sole member.
TEST(SessionTurn, PointerStatesWriteTheirTagFirst)
{
    struct Case {
        PointerState pointer;
        std::string text;
        std::string sorted_value;
    };
    // The corrected row has no accepted box, and that is written as an explicit null instead of
    // being left out.
    for (auto const& c : std::vector<Case> {
             { PointerHit { { 1, 2, 3, 4 } }, R"({"state":"hit","rect":[1,2,3,4]})",
               R"({"rect":[1,2,3,4],"state":"hit"})" },
             { PointerHint { { -5, 0, 7, 8 } }, R"({"state":"hint","rect":[-5,0,7,8]})",
               R"({"rect":[-5,0,7,8],"state":"hint"})" },
             { PointerMiss {}, R"({"state":"miss"})", R"({"state":"miss"})" },
             { PointerOffFrame {}, R"({"state":"off_frame"})", R"({"state":"off_frame"})" },
             { PointerCorrected { { 1, 1, 2, 2 }, std::nullopt },
               R"({"state":"corrected","rejected":[1,1,2,2],"accepted":null})",
               R"({"accepted":null,"rejected":[1,1,2,2],"state":"corrected"})" },
         }) {
        EXPECT_EQ(json::to_compact(c.pointer), c.text);
        EXPECT_EQ(json::dump(serialize_pointer_state(c.pointer)), c.sorted_value);
        // Reads the tag-first text back; the reader table below covers the tag in another
        // position.
        auto back = parse_pointer_state(c.text);
        ASSERT_TRUE(back.has_value()) << back.error().render();
        EXPECT_EQ(*back, c.pointer) << c.text;
    }
}

TEST(SessionTurn, PointerStateReader)
{
    struct Case {
        std::string text;
        std::optional<PointerState> expected; // none: the error below
        std::string error;
    };
    // The tag may stand after the data it selects, and members that the chosen state doesn't use
    // are ignored, even a rect on a miss. A left-out accepted box reads as none, but a left-out
    // rejected box is an error. Tags are case-sensitive, so "Hit" fails. A rectangle needs exactly
    // four whole numbers within 32 signed bits: 2147483648 is one above the maximum and is
    // rejected rather than wrapped.
    for (auto const& c : std::vector<Case> {
             { R"({"rect":[1,2,3,4],"state":"hit"})", PointerHit { { 1, 2, 3, 4 } }, "" },
             { R"({"state":"miss","rect":[1,2,3,4]})", PointerMiss {}, "" },
             { R"({"state":"off_frame","whatever":{"x":[]}})", PointerOffFrame {}, "" },
             { R"({"state":"corrected","rejected":[1,2,3,4]})",
               PointerCorrected { { 1, 2, 3, 4 }, std::nullopt }, "" },
             { R"({"state":"hint","rect":[1,2,3,4],"extra":1})", PointerHint { { 1, 2, 3, 4 } }, "" },
             { R"({"state":"hit"})", std::nullopt, "missing field `rect`" },
             { R"({"rect":[1,2,3,4]})", std::nullopt, "missing field `state`" },
             { R"({"state":"Hit","rect":[1,2,3,4]})", std::nullopt,
               "unknown variant `Hit`, expected one of `hit`, `hint`, `miss`, `off_frame`, `corrected`" },
             { R"({"state":"miss","state":"miss"})", std::nullopt, "duplicate field `state`" },
             { R"({"state":"hit","rect":[1,2,3]})", std::nullopt,
               "invalid length 3, expected an array of length 4" },
             { R"({"state":"hit","rect":[1,2,3,4,5]})", std::nullopt,
               "invalid length 5, expected an array of length 4" },
             { R"({"state":"hit","rect":[1,2,3.5,4]})", std::nullopt,
               "invalid type: floating point `3.5`, expected i32" },
             { R"({"state":"hit","rect":[1,2,3,2147483648]})", std::nullopt,
               "invalid value: integer `2147483648`, expected i32" },
             { R"({"state":"corrected","accepted":[1,2,3,4]})", std::nullopt, "missing field `rejected`" },
             { R"({"state":7})", std::nullopt, "invalid type: integer `7`, expected variant identifier" },
             { R"([1,2])", std::nullopt,
               "invalid type: sequence, expected internally tagged enum PointerState" },
         }) {
        auto read = parse_pointer_state(c.text);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().render();
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            // Only the message is compared, so the rows need not give the line and column where
            // reading stopped.
            EXPECT_EQ(message_of(read.error()), c.error) << c.text;
        }
    }
}

TEST(SessionTurn, TurnReaderDefaultsAndRejections)
{
    EXPECT_EQ(parse_turn("{\n  \"role\": 5\n}").error().render(),
              "invalid type: integer `5`, expected a string at line 2 column 11");

    // Members may come in any order, unknown ones are skipped however deeply they nest, and role
    // takes free text. Missing pinned means false.
    auto minimal =
        parse_turn(R"({"timestamp":"t","content":"c","role":"whatever","unknown":[{"deep":null}]})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error().render();
    EXPECT_EQ(minimal->role, "whatever");
    EXPECT_FALSE(minimal->pinned);
    EXPECT_FALSE(minimal->screenshot_hash.has_value());
    EXPECT_FALSE(minimal->mark.has_value());

    // 3.4e38 lies just under the largest finite float, about 3.4028e38, so it must still be
    // accepted. The 1e39 and -4e38 rows below lie beyond the range on either side.
    auto largest = parse_turn(
        R"({"role":"user","content":"c","timestamp":"t","mark":{"pointer":{"state":"miss"},"mark_scale":3.4e38}})");
    ASSERT_TRUE(largest.has_value()) << largest.error().render();
    EXPECT_EQ(largest->mark->mark_scale, 3.4e38f);

    // For optional members an explicit null means the same as leaving them out. Writing the turn
    // again proves it: the nulls disappear, apart from screenshot_hash, which is written as null
    // anyway.
    auto nulls = parse_turn(
        R"({"role":"user","content":"c","timestamp":"t","clicked":null,"advanced_by":null,"frame":null,"mark":null,)"
        R"("window_title":null,"screenshot_hash":null})");
    ASSERT_TRUE(nulls.has_value()) << nulls.error().render();
    EXPECT_EQ(serialize_turn(*nulls),
              R"({"role":"user","content":"c","screenshot_hash":null,"timestamp":"t","pinned":false})");

    struct Case {
        std::string text;
        std::string error;
    };
    // pinned may be left out but may not be null, unlike the optional members. The row with two
    // roles also lacks content and timestamp, yet the duplicate is what gets reported, so repeats
    // are caught before missing members are looked for.
    for (
        auto const& c : std::vector<Case> {
            { R"({"role":"user","content":"c"})", "missing field `timestamp`" },
            { R"({"role":"user","content":"c","timestamp":"t","pinned":null})",
              "invalid type: null, expected a boolean" },
            { R"({"role":"user","content":"c","timestamp":"t","mark":{"pointer":{"state":"miss"}}})",
              "missing field `mark_scale`" },
            { R"({"role":"user","content":"c","timestamp":"t","mark":{"pointer":{"state":"miss"},"mark_scale":"1"}})",
              "invalid type: string \"1\", expected f32" },
            { R"({"role":"user","content":"c","timestamp":"t","mark":{"mark_scale":1}})",
              "missing field `pointer`" },
            // Such a scale would be written back as null, and the file would no longer read.
            { R"({"role":"user","content":"c","timestamp":"t","mark":{"pointer":{"state":"miss"},"mark_scale":1e39}})",
              "invalid value: floating point `1e39`, expected a finite f32" },
            { R"({"role":"user","content":"c","timestamp":"t","mark":{"pointer":{"state":"miss"},"mark_scale":-4e38}})",
              "invalid value: floating point `-4e38`, expected a finite f32" },
            { R"({"role":"user","role":"user"})", "duplicate field `role`" },
            { R"("user")", "invalid type: string \"user\", expected struct Turn" },
        }) {
        auto read = parse_turn(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(message_of(read.error()), c.error) << c.text;
    }
}

} // namespace
} // namespace korivane
