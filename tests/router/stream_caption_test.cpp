/*
 * Feeds growing stretches of a streamed JSON answer to the caption code and checks that the first
 * instruction reaches the sink decoded, in order and without repeats. extract_partial_instruction
 * keeps no state: from the text so far and the number of decoded bytes already shown, it returns
 * the new bytes and the new total. InstructionCaption carries that total between calls and
 * forwards each growth to the sink, along with the number of instruction keys seen so far.
 * stream_function_arguments takes the finished arguments, and shows the first instruction itself
 * only when told that nothing was shown before.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "router/stream_caption.h"
#include "util/unicode.h"

namespace korivane {
namespace {

// Owns both strings, because the event name reaches emit as a string_view that need not outlive
// the call.
struct Emitted {
    std::string event;
    std::string payload;
};

// A sink that records what reaches the pages and runs no side job.
struct RecordingSink {
    std::vector<Emitted> events;
    StreamSink sink;

    // The emit hook captures this, so a recording has to stay where it was built: a copied or
    // moved one would still write to the events of the first object.
    RecordingSink()
    {
        sink.effects.emit = [this](std::string_view event, std::string payload) {
            events.push_back({ std::string(event), std::move(payload) });
        };
        // Answers true as if the job had been accepted, then drops it, so the first piece starts
        // no work on another thread.
        sink.effects.run_side_job = [](TaskFunction) { return true; };
    }
};

// The second number counts decoded bytes, not positions in the JSON. "Click Sa" gives 8, the two
// bytes of "ve" make it 10, and the closing quote freezes it there: the second step's "Then more"
// adds nothing.
TEST(PartialInstruction, DecodesTheFirstInstructionAsItGrows)
{
    std::string text = R"({"steps":[{"instruction":"Click Sa)";
    EXPECT_EQ(extract_partial_instruction(text, 0), (PartialInstruction { "Click Sa", 8 }));
    text += R"(ve")";
    EXPECT_EQ(extract_partial_instruction(text, 8), (PartialInstruction { "ve", 10 }));
    text += R"(,"checkpoint":false},{"instruction":"Then more"}]})";
    EXPECT_EQ(extract_partial_instruction(text, 10), (PartialInstruction { "", 10 }));
}

// Each case gives the text so far, the bytes already shown, and the expected new piece with its
// new total. When no string value can be read, the piece is empty and the total stays as passed
// in, as with the number 5 and a total of 3.
TEST(PartialInstruction, KeyValueAndEscapeCases)
{
    struct Case {
        std::string text;
        std::size_t shown;
        PartialInstruction expected;
    };
    for (auto const& c : std::vector<Case> {
             // The key needs its colon right after the closing quote.
             { R"({"instruction" :"x"})", 0, { "", 0 } },
             { R"({"instruction":5})", 3, { "", 3 } },
             { R"({"instruction":)", 0, { "", 0 } },
             { "{\"instruction\": \n\t\"abc", 0, { "abc", 3 } },
             // U+3000 IDEOGRAPHIC SPACE is white space too.
             { "{\"instruction\":\u3000\"abc", 0, { "abc", 3 } },
             { R"({"instruction":"a\"b"})", 0, { "a\"b", 3 } },
             { R"({"instruction":"a\)", 0, { "a", 1 } },
             { R"({"instruction":"a\nb\tc\rd\be\ff\/g\\h"})", 0, { "a\nb\tc\rd\be\ff/g\\h", 15 } },
             { R"({"instruction":"caf\u00e9 \u4F60"})", 0, { "caf\u00e9 \u4f60", 9 } },
             { R"({"instruction":"\ud83d\ude00!"})", 0, { "\U0001F600!", 5 } },
             // A lone half of a pair stands for a character that cannot be shown.
             { R"({"instruction":"\ude00x"})", 0, { "\uFFFDx", 4 } },
             { R"({"instruction":"\ud83dxy"})", 0, { "\uFFFDxy", 5 } },
             { R"({"instruction":"\ud83d\u0041"})", 0, { "\uFFFDA", 4 } },
             // Escapes the text cuts short wait for the next piece.
             { R"({"instruction":"ab\u00)", 0, { "ab", 2 } },
             { R"({"instruction":"ab\ud83d)", 0, { "ab", 2 } },
             { R"({"instruction":"ab\ud83d\ude)", 0, { "ab", 2 } },
             // A malformed escape ends the caption there.
             { R"({"instruction":"ab\u00zz cd"})", 0, { "ab", 2 } },
             // An unknown escape gives its character alone.
             { R"({"instruction":"a\qb"})", 0, { "aqb", 3 } },
             { "{\"instruction\":\"caf\xC3", 0, { "caf", 3 } },
             // `shown` inside a character: nothing, and `shown` moves to the end.
             { "{\"instruction\":\"\u00e9t\u00e9\"", 1, { "", 5 } },
             { "{\"instruction\":\"\u00e9t\u00e9\"", 2, { "t\u00e9", 5 } },
             { "{\"instruction\":\"abc\"", 7, { "", 7 } },
         })
        EXPECT_EQ(extract_partial_instruction(c.text, c.shown), c.expected) << c.text << " shown " << c.shown;
}

// Answers whose first instruction is full of things a cut can split: escapes, \u escapes, a
// surrogate pair, raw multi-byte characters, and a second key that must not leak in.
std::vector<std::string> const ANSWERS = {
    R"({"steps":[{"instruction":"Open \"File\" \u2192 Save\nthen caf\u00e9 \ud83d\ude00 \u4f60\u597d","checkpoint":false},{"instruction":"no"}]})",
    "{\"goal\":\"x\",\"steps\":[{\"instruction\" : \"ignored key\",\"instruction\":  \"Tipp \u00fcber \u4f60 "
    "\U0001F600 \\\\ \\/ done\"}]}",
    "{\"steps\":[{\"instruction\":\"\\u00e9\\u00E9\u00e9\\r\\b\\f\\t\"}]}",
};

// The first "instruction": value, decoded by a real JSON reader.
std::string first_instruction(std::string const& answer)
{
    // The key with its colon is 14 bytes long, so the search for the value's opening quote starts
    // right after the colon and passes over any white space. A key with a space before its colon
    // does not match, which is why the second answer yields "Tipp" and not "ignored key".
    auto const key = answer.find("\"instruction\":");
    std::string const rest = answer.substr(answer.find('"', key + 14));
    for (std::size_t i = 1; i < rest.size(); ++i) {
        // Steps over the character after a backslash, so that an escaped quote is not taken for
        // the end of the string. The slice handed to the parser includes both quotes and is a
        // complete JSON string.
        if (rest[i] == '\\')
            ++i;
        else if (rest[i] == '"')
            return nlohmann::json::parse(rest.substr(0, i + 1)).get<std::string>();
    }
    return {};
}

// Compares the incremental reader with a full JSON parse at every possible cut. A cut may fall
// inside the key, an escape, a surrogate pair or a multi-byte character. The reader has to hold
// back the unfinished part, because bytes once shown are counted in the total and are not sent
// again.
TEST(PartialInstruction, PiecesCutAtEveryByteAddUpToTheWholeInstruction)
{
    for (auto const& answer : ANSWERS) {
        std::string const expected = first_instruction(answer);
        // Without this, an answer whose instruction was not found would compare empty with empty
        // and pass.
        ASSERT_FALSE(expected.empty());

        // Growing a byte at a time.
        std::string shown_text;
        std::size_t shown = 0;
        // Runs from the empty prefix up to and including the whole answer, hence <=. Each call
        // gets the total returned by the one before it, which is what keeps the pieces from
        // overlapping.
        for (std::size_t end = 0; end <= answer.size(); ++end) {
            auto piece = extract_partial_instruction(std::string_view(answer).substr(0, end), shown);
            EXPECT_TRUE(unicode::is_valid_utf8(piece.delta)) << answer << " cut at " << end;
            shown_text += piece.delta;
            shown = piece.shown;
        }
        EXPECT_EQ(shown_text, expected) << answer;

        // Two pieces, cut anywhere.
        for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
            auto first = extract_partial_instruction(std::string_view(answer).substr(0, cut), 0);
            // The second call sees the whole answer, not just the rest of it. The total from the
            // first call alone decides where the new piece begins.
            auto second = extract_partial_instruction(answer, first.shown);
            EXPECT_TRUE(unicode::is_valid_utf8(first.delta)) << answer << " cut at " << cut;
            EXPECT_EQ(first.delta + second.delta, expected) << answer << " cut at " << cut;
        }
    }
}

// Counting is looser than the caption about white space: a key with a space before its colon
// counts here, although the caption does not open on it. A key whose colon has not arrived yet is
// left out, so three keys with the last one cut short give 2.
TEST(InstructionKeys, CountsKeysFollowedByAColon)
{
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    for (auto const& c : std::vector<Case> {
             { "", 0 },
             { R"({"instruction")", 0 },
             { R"({"instruction" :)", 1 },
             { "{\"instruction\"\n\u3000:", 1 },
             { R"({"steps":[{"instruction":"a"},{"instruction": "b"},{"instruction)", 2 },
             // A value that names the key has its quotes escaped: no key.
             { R"({"instruction":"say \"instruction\": loud"})", 1 },
         })
        EXPECT_EQ(count_instruction_keys(c.text), c.expected) << c.text;
}

// Each text goes in as one piece, so a caption that opens sends exactly one payload, and one that
// stays shut sends none.
TEST(InstructionCaption, OpensOnlyOnTheKeyWithAStringValue)
{
    struct Case {
        std::string text;
        std::vector<std::string> payloads;
    };
    for (auto const& c : std::vector<Case> {
             { R"({"steps":[{"instruction":"Go)", { R"({"delta":"Go","steps_seen":1})" } },
             { R"({"steps":[{"instruction": "Go)", { R"({"delta":"Go","steps_seen":1})" } },
             // Any white space after the colon opens it, as it does for the reader.
             { "{\"steps\":[{\"instruction\":  \n\"Go", { R"({"delta":"Go","steps_seen":1})" } },
             // A space before the colon never does.
             { R"({"steps":[{"instruction" : "Go)", {} },
         }) {
        RecordingSink recording;
        InstructionCaption caption;
        caption.on_text(c.text, recording.sink);
        std::vector<std::string> payloads;
        for (auto const& e : recording.events)
            payloads.push_back(e.payload);
        EXPECT_EQ(payloads, c.payloads) << c.text;
    }
}

// The caption reads each piece once: fed a byte at a time it shows the same instruction as the whole
// text does, and tells the steps begun so far.
TEST(InstructionCaption, AByteAtATimeShowsTheWholeFirstInstruction)
{
    for (auto const& answer : ANSWERS) {
        RecordingSink recording;
        InstructionCaption caption;
        for (std::size_t end = 0; end <= answer.size(); ++end) {
            std::string_view const text = std::string_view(answer).substr(0, end);
            auto const before = recording.events.size();
            caption.on_text(text, recording.sink);
            // Many bytes add nothing to show, such as those of the key or half an escape, so the
            // step count is checked only when an event has just been sent. In the second answer
            // the ignored key counts too, so the caption's first event already tells 2 steps.
            if (recording.events.size() > before) {
                EXPECT_EQ(nlohmann::json::parse(recording.events.back().payload)["steps_seen"],
                          count_instruction_keys(text))
                    << answer << " cut at " << end;
            }
        }
        EXPECT_EQ(recording.sink.streamed_text, first_instruction(answer)) << answer;
    }
}

// The caption remembers how far it has read, and that position means nothing in a different text.
// The expected results hold each word once, so moving to a new text must neither repeat what the
// sink already has nor skip what follows it.
TEST(InstructionCaption, ANewTextIsReadFromItsStart)
{
    RecordingSink recording;
    InstructionCaption caption;
    caption.on_text(R"({"instruction":"Open the)", recording.sink);
    // A later call of the same function brings whole new arguments, longer than the first.
    caption.on_new_text(R"({"goal":"g","instruction":"Open the File menu"})", recording.sink);
    caption.on_new_text(R"({"instruction":"Open the File menu and more"})", recording.sink);
    EXPECT_EQ(recording.sink.streamed_text, "Open the File menu and more");
    // A text shorter than what was read is a new one too, even without saying so.
    caption.on_text(R"({"instruction":"Open the File menu and mor)", recording.sink);
    // The text before this one ends at "mor", one byte short of what the sink already holds, and
    // must not take anything away. This one goes past it, and only ", then click" is added.
    caption.on_text(R"({"instruction":"Open the File menu and more, then click)", recording.sink);
    EXPECT_EQ(recording.sink.streamed_text, "Open the File menu and more, then click");
}

// The counter keeps its place between calls and is handed the whole prefix each time, not just the
// new byte. The middle key is followed by "x" instead of a colon, so the text holds three quoted
// names but two keys.
TEST(InstructionKeys, ACounterFedAByteAtATimeCountsAsTheWholeText)
{
    std::string const text = "{\"instruction\"\u3000 :\"a\"},{\"instruction\"x\"instruction\"\t:\"b\"}";
    InstructionKeyCounter counter;
    for (std::size_t end = 0; end <= text.size(); ++end) {
        std::string_view const prefix = std::string_view(text).substr(0, end);
        EXPECT_EQ(counter.count(prefix), count_instruction_keys(prefix)) << prefix;
    }
    // Asking again with the same text must not count its keys twice.
    EXPECT_EQ(counter.count(text), 2u);
}

// The cuts fall inside the key and inside the value. The first piece ends at "instr" and sends
// nothing, the next two send "Cl" and "ick", and the last two bring a second step but no growth of
// the first instruction. A higher step count alone sends no event, so there are two events and
// both tell 1 step.
TEST(InstructionCaption, ForwardsEachGrowthOnceWithTheStepsSeen)
{
    RecordingSink recording;
    InstructionCaption caption;
    std::string text;
    for (std::string_view piece :
         { R"({"steps":[{"instr)", R"(uction":"Cl)", R"(ick")", R"(},{"instruction":"x")", R"(}]})" }) {
        text += piece;
        caption.on_text(text, recording.sink);
    }
    ASSERT_EQ(recording.events.size(), 2u);
    EXPECT_EQ(recording.events[0].payload, R"({"delta":"Cl","steps_seen":1})");
    EXPECT_EQ(recording.events[1].payload, R"({"delta":"ick","steps_seen":1})");
    EXPECT_EQ(recording.sink.streamed_text, "Click");
    EXPECT_TRUE(caption.instruction_open);
    EXPECT_EQ(caption.shown, 5u);

    caption.reset();
    EXPECT_FALSE(caption.instruction_open);
    EXPECT_EQ(caption.shown, 0u);
}

// Arguments that are empty or all white space get their own message, apart from the one for text
// that does not parse. The latter carries the parser's position and the raw text, so the failing
// answer can be read from the error alone. None of these failures may reach the pages.
TEST(FunctionArguments, BlankAndMismatchedArgumentsFail)
{
    RecordingSink recording;
    for (std::string_view blank : { "", "  \n\t" }) {
        auto result = stream_function_arguments("OpenAI", blank, 0, recording.sink);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().render(),
                  "OpenAI: Responses API stream produced no function_call_arguments");
    }

    std::string const raw = R"({"steps":[]} trailing)";
    auto result = stream_function_arguments("OpenAI", raw, 0, recording.sink);
    ASSERT_FALSE(result);
    std::string const text = result.error().render();
    EXPECT_TRUE(text.starts_with("OpenAI: function_call arguments didn't match the schema: ")) << text;
    EXPECT_TRUE(text.ends_with(" \u2014 raw: " + raw)) << text;
    EXPECT_NE(text.find("line 1 column"), std::string::npos) << text;
    EXPECT_TRUE(recording.events.empty());

    EXPECT_EQ(schema_mismatch_error("X", Error("bad"), "{").render(),
              "X: function_call arguments didn't match the schema: bad \u2014 raw: {");
}

// The third argument is the number of bytes the caption has already shown. At 0 the whole first
// instruction goes out as one piece, with the count of all the steps, here 2. Any text shown
// earlier, here 4 bytes, means nothing is sent, since a second copy would be added to the caption.
TEST(FunctionArguments, ShowsTheFirstInstructionWhenNothingWasShown)
{
    std::string const args =
        R"({"steps":[{"instruction":"Open the menu","checkpoint":false},)"
        R"({"instruction":"Pick Save","checkpoint":true}],"goal":"g","state_summary":"s",)"
        R"("needs_input":false})";
    {
        RecordingSink recording;
        auto result = stream_function_arguments("OpenAI", args, 0, recording.sink);
        ASSERT_TRUE(result) << result.error().render();
        EXPECT_EQ(result->steps.size(), 2u);
        ASSERT_EQ(recording.events.size(), 1u);
        EXPECT_EQ(recording.events[0].event, "stream_chunk");
        EXPECT_EQ(recording.events[0].payload, R"({"delta":"Open the menu","steps_seen":2})");
        EXPECT_TRUE(recording.sink.first_chunk_seen);
    }
    {
        RecordingSink recording;
        ASSERT_TRUE(stream_function_arguments("OpenAI", args, 4, recording.sink));
        EXPECT_TRUE(recording.events.empty());
    }
    {
        // A first instruction that is empty still counts as the request's first piece.
        RecordingSink recording;
        std::string const empty_instruction =
            R"({"steps":[{"instruction":"","checkpoint":false}],"goal":"g",)"
            R"("state_summary":"s","needs_input":false})";
        ASSERT_TRUE(stream_function_arguments("OpenAI", empty_instruction, 0, recording.sink));
        ASSERT_EQ(recording.events.size(), 1u);
        EXPECT_EQ(recording.events[0].payload, R"({"delta":"","steps_seen":1})");
        EXPECT_TRUE(recording.sink.first_token_at->load().has_value());
    }
    {
        RecordingSink recording;
        // With no step there is no first instruction to show, so the arguments are accepted but
        // the first-piece work stays unspent.
        std::string const no_steps = R"({"steps":[],"goal":"g","state_summary":"s","needs_input":true})";
        ASSERT_TRUE(stream_function_arguments("OpenAI", no_steps, 0, recording.sink));
        EXPECT_TRUE(recording.events.empty());
        EXPECT_FALSE(recording.sink.first_chunk_seen);
    }
}

} // namespace
} // namespace korivane
