/*
 * Pins the JSON text of a session record, in both directions. Small builders supply a record with
 * only its required members and one with nearly everything filled in; the writing tests compare
 * complete strings, so member order, nulls and spacing all count. The reading tests cover round
 * trips, defaults, accepted id forms and the exact error for each kind of bad input. List rows are
 * checked separately, because they are written from another type that holds more than it prints.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_record.h"
#include "support/independent_json.h"

namespace korivane {
namespace {

// Lower case with hyphens, the form that is written out whatever form was read.
constexpr char const* ID = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string message_of(Error const& error)
{
    // Cuts at the last " at line ", so the same words inside a quoted value would survive. If
    // there is no position, rfind gives npos and the whole text is returned, which is why the
    // rejection test checks for the position separately.
    std::string text = error.render();
    return text.substr(0, text.rfind(" at line "));
}

Session bare_session()
{
    // Sets just the members a reader insists on. The others keep their defaults, and the expected
    // strings below depend on that.
    Session session;
    session.id = *Uuid::parse(ID);
    session.task_description = "Add a chart";
    session.started_at = "2025-03-07T14:05:09+01:00";
    session.last_active_at = "2025-03-07T14:06:00.5+01:00";
    return session;
}

Session full_session()
{
    // Values are picked to be easy to lose: text with a tab, a newline and a control byte that
    // need escaping, a timestamp with microseconds, and a mark beside a turn that has none. The
    // scale 1.25 is exact in binary, so it can be compared for equality after a round trip.
    Session session = bare_session();
    session.plan_outline = { "Select the data", "Insert the chart" };
    session.plan_completed_count = 1;
    Turn user;
    user.role = "user";
    user.content = "add a chart\twith \x01 tab";
    user.timestamp = "2025-03-07T14:05:10+01:00";
    user.pinned = true;
    user.frame = "0.png";
    user.mark = StoredMark { PointerHit { { 5, 6, 7, 8 } }, 1.25f };
    Turn assistant;
    assistant.role = "assistant";
    assistant.content = "Click Insert\nThen Chart";
    assistant.screenshot_hash = "...";
    assistant.timestamp = "2025-03-07T14:05:11.123456+01:00";
    session.conversation = { user, assistant };
    session.current_state_summary = StateSummary { "Data selected", 0 };
    GuidanceStep step;
    step.instruction = "Click Insert";
    step.target_text = "Insert";
    step.checkpoint = false;
    session.current_step_sequence = { step };
    session.current_step_index = 0;
    session.token_usage = TokenUsage { 1200, 340 };
    session.kept = { KeptNote { 1, "The file is named Budget.ods" } };
    return session;
}

TEST(SessionRecord, ABareSessionIsWrittenWithAllTwelveMembers)
{
    // Empty lists, zero counts and an absent summary are still written, the last as null. The raw
    // string pieces join into one line without any spaces between members.
    EXPECT_EQ(
        serialize_session(bare_session()),
        R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","task_description":"Add a chart","plan_outline":[],)"
        R"("plan_completed_count":0,"conversation":[],"current_state_summary":null,"current_step_sequence":[],)"
        R"("current_step_index":0,"token_usage":{"input":0,"output":0},"started_at":"2025-03-07T14:05:09+01:00",)"
        R"("last_active_at":"2025-03-07T14:06:00.5+01:00","kept":[]})");
}

TEST(SessionRecord, IndentedLayoutOfTheSessionFile)
{
    // Shows two spaces per level, empty lists kept on one line and no newline after the last
    // brace. In a turn, an unset screenshot_hash is written as null, whereas unset clicked,
    // advanced_by, frame and mark leave no key at all.
    Session session = bare_session();
    Turn turn;
    turn.role = "user";
    turn.content = "Next";
    turn.timestamp = "t";
    session.conversation = { turn };
    session.current_state_summary = StateSummary { "s", 0 };
    session.kept = { KeptNote { 1, "k" } };
    EXPECT_EQ(serialize_session(session, json::Layout::indented), R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "task_description": "Add a chart",
  "plan_outline": [],
  "plan_completed_count": 0,
  "conversation": [
    {
      "role": "user",
      "content": "Next",
      "screenshot_hash": null,
      "timestamp": "t",
      "pinned": false
    }
  ],
  "current_state_summary": {
    "summary_text": "s",
    "turn_index": 0
  },
  "current_step_sequence": [],
  "current_step_index": 0,
  "token_usage": {
    "input": 0,
    "output": 0
  },
  "started_at": "2025-03-07T14:05:09+01:00",
  "last_active_at": "2025-03-07T14:06:00.5+01:00",
  "kept": [
    {
      "turn": 1,
      "text": "k"
    }
  ]
})");
}

TEST(SessionRecord, BothLayoutsReadBackToEqualRecords)
{
    Session session = full_session();
    std::vector<std::string> texts { serialize_session(session),
                                     serialize_session(session, json::Layout::indented) };
    // A round trip alone would miss a mistake that writer and reader share, so a second parser has
    // to accept both texts too.
    EXPECT_TRUE(testing_support::independent_parser_accepts(texts));
    for (auto const& text : texts) {
        // Comparing whole records means a member that is written but not read back, or the
        // reverse, fails here.
        auto back = parse_session(text);
        ASSERT_TRUE(back.has_value()) << back.error().render();
        EXPECT_EQ(*back, session);
    }

    // The in-memory recall pictures are never written, and a read session has none.
    Session with_pictures = session;
    with_pictures.recall_screens = { RecallScreen { "AAAA", 1 } };
    // The only difference between the two sessions is the added picture, so equal text proves it
    // was left out.
    EXPECT_EQ(serialize_session(with_pictures), serialize_session(session));

    // The parts can also be written on their own. They are compact unless a layout is passed, and
    // an indented part starts at column zero, as it has no parent to be nested in.
    for (auto const& [text, expected] : std::vector<std::pair<std::string, std::string>> {
             { serialize_state_summary(StateSummary { "x", 3 }), R"({"summary_text":"x","turn_index":3})" },
             { serialize_kept_note(KeptNote { 2, "y" }), R"({"turn":2,"text":"y"})" },
             { serialize_token_usage(TokenUsage { 5, 6 }, json::Layout::indented),
               "{\n  \"input\": 5,\n  \"output\": 6\n}" },
         })
        EXPECT_EQ(text, expected);
}

TEST(SessionRecord, MissingMembersTakeTheirDefaults)
{
    // The members come in reverse order with whitespace around the object, and neither matters to
    // the reader.
    auto read = parse_session(R"( {"last_active_at":"b","started_at":"a","task_description":"t","id":")" +
                              std::string(ID) + "\"} \n\t");
    ASSERT_TRUE(read.has_value()) << read.error().render();
    // A default session with four members filled in: whatever the text leaves out must equal what
    // a new Session holds.
    Session expected;
    expected.id = *Uuid::parse(ID);
    expected.task_description = "t";
    expected.started_at = "a";
    expected.last_active_at = "b";
    EXPECT_EQ(*read, expected);

    // A null summary reads the same as an absent one. Unknown members are skipped at the top
    // level, nested content included, and inside token_usage.
    auto with_nulls = parse_session(R"({"id":")" + std::string(ID) +
                                    R"(","task_description":"t","started_at":"a","last_active_at":"b",)"
                                    R"("current_state_summary":null,"unknown":{"x":[1,2]},)"
                                    R"("token_usage":{"input":1,"output":2,"cached":3}})");
    ASSERT_TRUE(with_nulls.has_value()) << with_nulls.error().render();
    EXPECT_FALSE(with_nulls->current_state_summary.has_value());
    EXPECT_EQ(with_nulls->token_usage, (TokenUsage { 1, 2 }));
    // Skipped members are not carried along, so writing the record again drops them.
    EXPECT_EQ(serialize_session(*with_nulls).find("unknown"), std::string::npos);
}

TEST(SessionRecord, IdsReadInEveryStandardFormAndAreWrittenHyphenatedInLowerCase)
{
    // Hyphenated, braced, URN, upper case and without hyphens: five spellings of one id.
    for (std::string const form :
         { "67e55044-10b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8" }) {
        auto read = parse_session(R"({"id":")" + form +
                                  R"(","task_description":"t","started_at":"a","last_active_at":"b"})");
        ASSERT_TRUE(read.has_value()) << form << ": " << read.error().render();
        // The first 44 characters are 7 for the opening up to the value's quote, 36 for the id and
        // 1 for the closing quote.
        EXPECT_EQ(serialize_session(*read).substr(0, 44), R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8")")
            << form;
    }
}

TEST(SessionRecord, ReaderRejectsTheWholeTextAtTheFirstProblem)
{
    // Left open after a comma and without last_active_at, so each case finishes the object itself.
    // Adding only an unrelated member therefore reports last_active_at as missing.
    std::string const head = R"({"id":")" + std::string(ID) + R"(","task_description":"t","started_at":"a",)";
    struct Case {
        std::string text;
        std::string error; // the message without its position
    };
    // The first problem met decides the message: an id of null is reported although the other
    // required members are absent too. A member with a default may be left out but not set to
    // null, as pinned shows. For a count, -1 is an integer with an invalid value, while 1.5
    // already has the wrong type. Repeated members are refused at the top level and in nested
    // objects, and so is anything but whitespace after the closing brace, even a second object.
    for (
        auto const& c : std::vector<Case> {
            { R"({"id":5,"task_description":"t","started_at":"a","last_active_at":"b"})",
              "invalid type: integer `5`, expected a formatted UUID string" },
            { R"({"id":"67e55044-10b1-426f","task_description":"t","started_at":"a","last_active_at":"b"})",
              "UUID parsing failed: invalid group count: expected 5, found 3" },
            { R"({"id":null})", "invalid type: null, expected a formatted UUID string" },
            { head + R"("other":1})", "missing field `last_active_at`" },
            { R"({"task_description":"t","started_at":"a","last_active_at":"b"})", "missing field `id`" },
            { head + R"("last_active_at":"b","current_state_summary":{"summary_text":"s"}})",
              "missing field `turn_index`" },
            { head + R"("last_active_at":"b","token_usage":{"input":1}})", "missing field `output`" },
            { head +
                  R"("last_active_at":"b","conversation":[{"role":"user","content":"c","timestamp":"t","pinned":null}]})",
              "invalid type: null, expected a boolean" },
            { head + R"("last_active_at":"b","plan_completed_count":-1})",
              "invalid value: integer `-1`, expected u64" },
            { head + R"("last_active_at":"b","current_step_index":1.5})",
              "invalid type: floating point `1.5`, expected u64" },
            { head + R"("last_active_at":"b","kept":[{"turn":1,"text":"x","turn":2}]})",
              "duplicate field `turn`" },
            { head + R"("last_active_at":"b","last_active_at":"c"})", "duplicate field `last_active_at`" },
            { head + R"("last_active_at":"b","conversation":[{"role":"user","content":"c","timestamp":"t",)"
                     R"("mark":{"pointer":{"state":"hit","rect":[1,2,3]},"mark_scale":1}}]})",
              "invalid length 3, expected an array of length 4" },
            { head + R"("last_active_at":"b"} x)", "trailing characters" },
            { head + R"("last_active_at":"b"}{})", "trailing characters" },
            { R"("session")", "invalid type: string \"session\", expected struct Session" },
        }) {
        auto read = parse_session(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(message_of(read.error()), c.error) << c.text;
        // message_of would pass a text without a position unchanged, so its presence is checked on
        // the full message.
        EXPECT_NE(read.error().render().find(" at line "), std::string::npos) << c.text;
    }
}

TEST(SessionRecord, ListRowsCarryOnlyTheirFiveMembers)
{
    SessionListEntry entry;
    entry.id = ID;
    entry.task_description = "Add a chart";
    entry.turns = 4;
    entry.last_active_at = "2025-03-07T14:06:00+01:00";
    // 14:06 at +01:00 in seconds since the epoch. This and the file path are set so that the
    // comparison below would show them if they leaked into a row.
    entry.recency = 1741352760;
    entry.file = "/somewhere/x.json";
    SessionListEntry summarised = entry;
    summarised.summary_text = "Chart inserted";
    // The two rows differ only in the summary, which is null when unset and never left out.
    EXPECT_EQ(
        serialize_session_list({ entry, summarised }),
        R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","task_description":"Add a chart","summary_text":null,)"
        R"("turns":4,"last_active_at":"2025-03-07T14:06:00+01:00"},)"
        R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","task_description":"Add a chart",)"
        R"("summary_text":"Chart inserted","turns":4,"last_active_at":"2025-03-07T14:06:00+01:00"}])");
    EXPECT_EQ(serialize_session_list({}), "[]");
    // A single row begins directly with its object, not with the bracket of a list.
    EXPECT_EQ(serialize_session_list_entry(entry).substr(0, 7), R"({"id":")");
}

} // namespace
} // namespace korivane
