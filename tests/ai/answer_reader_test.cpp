/*
 * Pins down how model answers and avoid entries are turned into typed structs, and which malformed
 * input is an error and which merely leaves a field absent. Most tests are tables: a JSON fragment
 * goes through a helper that wraps it in a minimal answer, reads it as text and as a parsed
 * json::Value, and requires both routes to agree. Failures are compared as rendered messages,
 * where the text route adds a line and column and the value route has no position. Strict fields
 * fail the whole answer, while tolerant ones drop a bad value and let the rest through. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "ai/answer_reader.h"

namespace korivane {
namespace {

// The default for checkpoint mirrors the reader's, which treats a step without that member as a
// checkpoint. The remaining fields stay as GuidanceStep initialises them, so comparing a whole
// step against this one also proves that nothing else was filled in.
GuidanceStep step_saying(std::string instruction, bool checkpoint = true)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.checkpoint = checkpoint;
    return step;
}

// Success renders as an empty string, which lets one table column cover both outcomes: an expected
// "" means the read must succeed, and other text must match the message exactly.
template<class T>
std::string error_of(Result<T> const& result)
{
    return result ? std::string() : result.error().render();
}

json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // on a successful parse. The expectation records a failure without stopping, which is why the
    // return below still needs a fallback value.
    EXPECT_TRUE(value.has_value()) << text << ": " << value.error().render();
    return value ? *value : json::Value();
}

// A step inside a minimal answer, read both from text and from a generic value.
GuidanceStep read_step(std::string const& step_members)
{
    // The step object is left open after its instruction, so step_members must be empty or start
    // with a comma. For example, `,"target_role":"tab"` gives `{"steps":[{"instruction":"Do
    // it","target_role":"tab"}]}`.
    std::string text = R"({"steps":[{"instruction":"Do it")" + step_members + "}]}";
    auto from_text = navigate_step_response_from_text(text);
    EXPECT_TRUE(from_text.has_value()) << text << ": " << error_of(from_text);
    auto from_value = navigate_step_response_from_value(parsed(text));
    EXPECT_TRUE(from_value.has_value()) << text << ": " << error_of(from_value);
    // EXPECT_TRUE does not leave the function, and the ASSERT macros cannot be used where a value
    // is returned. Without this guard the comparison below would dereference a failed result.
    if (!from_text || !from_value)
        return {};
    // The complete answers are compared, not just the step, so a table row that looks at one field
    // still catches the two routes disagreeing elsewhere.
    EXPECT_EQ(*from_text, *from_value) << text;
    return from_text->steps.at(0);
}

// Does for top-level members what read_step does for step members. The steps array is present but
// empty because the answer is refused without it, and members must again be empty or begin with a
// comma.
NavigateStepResponse read_answer(std::string const& members)
{
    std::string text = R"({"steps":[])" + members + "}";
    auto from_text = navigate_step_response_from_text(text);
    EXPECT_TRUE(from_text.has_value()) << text << ": " << error_of(from_text);
    auto from_value = navigate_step_response_from_value(parsed(text));
    EXPECT_TRUE(from_value.has_value()) << text << ": " << error_of(from_value);
    if (!from_text || !from_value)
        return {};
    EXPECT_EQ(*from_text, *from_value) << text;
    return *from_text;
}

TEST(AnswerReader, AStepWithOnlyAnInstructionHasEveryOptionalFieldAbsent)
{
    GuidanceStep step = read_step("");
    EXPECT_EQ(step, (step_saying("Do it")));
}

// A wrong type or null in a strict field rejects everything, even where a missing member would
// have had a default. Columns count from 1 and usually name the last character consumed: in the
// first row column 30 is the brace closing the step, the point where instruction is known to be
// missing. An object found in place of a list is refused before its brace is consumed, so
// `{"steps":{}}` reports column 9, the colon.
TEST(AnswerReader, StrictFieldsFailTheWholeAnswer)
{
    struct Case {
        std::string text;
        std::string text_error;
        // Compared only if json::parse accepts the text. An empty string here therefore means
        // either that the value route succeeds or that the row never reaches it.
        std::string value_error;
    };
    for (auto const& c : std::vector<Case> {
             { R"({"steps":[{"target_text":"OK"}]})", "missing field `instruction` at line 1 column 30",
               "missing field `instruction`" },
             { R"({"steps":[{"instruction":null}]})",
               "invalid type: null, expected a string at line 1 column 29",
               "invalid type: null, expected a string" },
             { R"({"steps":[{"instruction":"a","checkpoint":null}]})",
               "invalid type: null, expected a boolean at line 1 column 46",
               "invalid type: null, expected a boolean" },
             { R"({"steps":[{"instruction":"a","checkpoint":"true"}]})",
               "invalid type: string \"true\", expected a boolean at line 1 column 48",
               "invalid type: string \"true\", expected a boolean" },
             { R"({"steps":[],"needs_input":1})",
               "invalid type: integer `1`, expected a boolean at line 1 column 27",
               "invalid type: integer `1`, expected a boolean" },
             { R"({"steps":[],"goal":null})", "invalid type: null, expected a string at line 1 column 23",
               "invalid type: null, expected a string" },
             { R"({"steps":[],"state_summary":7})",
               "invalid type: integer `7`, expected a string at line 1 column 29",
               "invalid type: integer `7`, expected a string" },
             { R"({"goal":"g"})", "missing field `steps` at line 1 column 12", "missing field `steps`" },
             { R"({"steps":{}})", "invalid type: map, expected a sequence at line 1 column 9",
               "invalid type: map, expected a sequence" },
             { R"({"steps":[5]})",
               "invalid type: integer `5`, expected struct GuidanceStep at line 1 column 11",
               "invalid type: integer `5`, expected struct GuidanceStep" },
             { R"("steps")",
               "invalid type: string \"steps\", expected struct NavigateStepResponse at line 1 column 7",
               "invalid type: string \"steps\", expected struct NavigateStepResponse" },
             // The text is read in its own order, a generic value in ascending key order.
             { R"({"steps":5,"goal":null})",
               "invalid type: integer `5`, expected a sequence at line 1 column 10",
               "invalid type: null, expected a string" },
             // A member the answer does not have is skipped, but must be well-formed.
             { R"({"steps":[],"confidence":0.5})", "", "" },
             { R"({"steps":[],"confidence":"open})", "EOF while parsing a string at line 1 column 31", "" },
             { R"({"steps":[],"goal":"a","goal":"b"})", "duplicate field `goal` at line 1 column 29", "" },
             { R"({"steps":[]} That is my answer.)", "trailing characters at line 1 column 14", "" },
         }) {
        EXPECT_EQ(error_of(navigate_step_response_from_text(c.text)), c.text_error) << c.text;
        auto value = json::parse(c.text);
        // Some rows are not well-formed JSON and have no generic value to read. Calling parsed()
        // here would turn those intended parse errors into test failures.
        if (value) {
            EXPECT_EQ(error_of(navigate_step_response_from_value(*value)), c.value_error) << c.text;
        }
    }
}

// Defaults differ by field: needs_input falls back to false but a step's checkpoint to true, and
// an absent completed count stays distinguishable from zero.
TEST(AnswerReader, MissingFieldsTakeTheirDefaults)
{
    auto answer = navigate_step_response_from_text(R"({"steps":[{"instruction":"a"}]})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->goal, "");
    EXPECT_EQ(answer->state_summary, "");
    EXPECT_FALSE(answer->needs_input);
    EXPECT_FALSE(answer->plan_completed_count.has_value());
    EXPECT_TRUE(answer->steps[0].checkpoint);

    // A repeated key is an error on the text route, but after parsing into a generic value the
    // last one wins, so goal is "b". This is a deliberate difference between the routes, and
    // read_answer could not be used for it because it demands equal results.
    auto duplicate = navigate_step_response_from_value(parsed(R"({"steps":[],"goal":"a","goal":"b"})"));
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_EQ(duplicate->goal, "b");
}

// Blankness is judged with Unicode spaces included, such as U+3000 and U+00A0, but a text that is
// kept is not trimmed: "  Save as " retains its spaces. A number, list or object counts as absent
// and does not fail the answer.
TEST(AnswerReader, OptionalTextsDropBlankValues)
{
    struct Case {
        std::string value;
        std::optional<std::string> text;
    };
    for (auto const& c : std::vector<Case> {
             { R"("Save")", "Save" },
             { R"("  Save as ")", "  Save as " },
             { R"("")", std::nullopt },
             { R"("   ")", std::nullopt },
             { "\"\\u3000\\u00a0\\t\"", std::nullopt },
             { R"(null)", std::nullopt },
             { R"(5)", std::nullopt },
             { R"(["Save"])", std::nullopt },
             { R"({"text":"Save"})", std::nullopt },
         }) {
        // One value is placed in four fields of the same step, so a field handled by a different
        // rule shows up in the same row.
        GuidanceStep step = read_step(",\"target_text\":" + c.value + ",\"target_nearby_text\":" + c.value +
                                      ",\"clipboard\":" + c.value + ",\"expected_result\":" + c.value);
        EXPECT_EQ(step.target_text, c.text) << c.value;
        EXPECT_EQ(step.target_nearby_text, c.text) << c.value;
        EXPECT_EQ(step.clipboard, c.text) << c.value;
        EXPECT_EQ(step.expected_result, c.text) << c.value;
    }
}

// Names match case-sensitively and without trimming. Besides a plain string, an object with a
// single key and a null value is accepted, so `{"button":null}` equals "button", whereas a
// non-null value or a second key makes the role absent. Since read_step also requires success,
// each nullopt row shows that an unknown name does not reject the step.
TEST(AnswerReader, RolesAndRegionsMatchExactlyOrAreAbsent)
{
    struct Case {
        std::string role;
        std::optional<TargetRole> expected;
    };
    for (auto const& c : std::vector<Case> {
             { R"("button")", TargetRole::button },
             { R"("menuitem")", TargetRole::menuitem },
             { R"({"button":null})", TargetRole::button },
             { R"("Button")", std::nullopt },
             { R"("btn")", std::nullopt },
             { R"(" button")", std::nullopt },
             { R"("")", std::nullopt },
             { R"(3)", std::nullopt },
             { R"(null)", std::nullopt },
             { R"(["button"])", std::nullopt },
             { R"({"button":1})", std::nullopt },
             { R"({"button":null,"tab":null})", std::nullopt },
         })
        EXPECT_EQ(read_step(",\"target_role\":" + c.role).target_role, c.expected) << c.role;

    // Region names are hyphenated on the wire and underscored in the enum, so "bottom-right" must
    // map to bottom_right. Near misses such as "centre" are not corrected to the closest name.
    struct RegionCase {
        std::string region;
        std::optional<TargetRegion> expected;
    };
    for (auto const& c : std::vector<RegionCase> {
             { R"("center")", TargetRegion::center },
             { R"("bottom-right")", TargetRegion::bottom_right },
             { R"({"top-center":null})", TargetRegion::top_center },
             { R"("centre")", std::nullopt },
             { R"("top-centre")", std::nullopt },
             { R"("middle")", std::nullopt },
         })
        EXPECT_EQ(read_step(",\"target_region\":" + c.region).target_region, c.expected) << c.region;
}

// A number qualifies by its value, not its spelling, so 12, 12.0 and 1.2e1 all give 12. A text is
// trimmed, may carry a leading plus and must otherwise consist of ASCII digits, which rules out
// "-0" and the Arabic-Indic digits. The upper bound is 4294967295; one more must become absent,
// since truncating it to 32 bits would select element 0.
TEST(AnswerReader, ElementIdsAcceptWholeNumbersAndDigitTexts)
{
    struct Case {
        std::string id;
        std::optional<std::uint32_t> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "12", 12 },
             { "12.0", 12 },
             { "1.2e1", 12 },
             { R"("12")", 12 },
             { R"(" +12 ")", 12 },
             { "\"\\u00a012\\u3000\"", 12 },
             { "0", 0 },
             { "4294967295", 4294967295u },
             { R"("4294967295")", 4294967295u },
             { "-1", std::nullopt },
             { "12.5", std::nullopt },
             { "4294967296", std::nullopt },
             { "4294967296.0", std::nullopt },
             { R"("4294967296")", std::nullopt },
             { R"("99999999999999999999999")", std::nullopt },
             { R"("12a")", std::nullopt },
             { R"("-0")", std::nullopt },
             { R"("+")", std::nullopt },
             { R"("")", std::nullopt },
             { R"("1 2")", std::nullopt },
             { R"("١٢")", std::nullopt },
             { "true", std::nullopt },
             { "null", std::nullopt },
             { "[12]", std::nullopt },
         })
        EXPECT_EQ(read_step(",\"target_element_id\":" + c.id).target_element_id, c.expected) << c.id;
}

// A flat box needs exactly four numbers and keeps their order. Polygon points are swapped on the
// way in: the result is the smallest second coordinate, smallest first, largest second, largest
// first. For [10,20], [30,5], [15,40] that is 5, 10, 40, 30. Elements of a point beyond the second
// are ignored whatever their type, and four points must not be mistaken for a flat box.
TEST(AnswerReader, BoxesAreFlatOrTheBoundsOfAPolygon)
{
    struct Case {
        std::string value;
        std::optional<BBox> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "[100, 200, 300, 400]", BBox { 100, 200, 300, 400 } },
             { "[-5, 0.5, 1e3, 7]", BBox { -5, 0.5, 1000, 7 } },
             { "[[10, 20], [30, 5], [15, 40]]", BBox { 5, 10, 40, 30 } },
             { "[[1, 2, 3]]", BBox { 2, 1, 2, 1 } },
             { "[[1, 2, \"x\"], [3, 4]]", BBox { 2, 1, 4, 3 } },
             { "[[1,2],[3,4],[5,6],[7,8]]", BBox { 2, 1, 8, 7 } },
             { "[]", std::nullopt },
             { "[[1]]", std::nullopt },
             { "[1, 2, 3]", std::nullopt },
             { "[1, 2, 3, \"4\"]", std::nullopt },
             { "[1, 2, 3, 4, 5]", std::nullopt },
             { "[[1, 2], 3]", std::nullopt },
             { "[[\"1\", 2]]", std::nullopt },
             { "{\"x\": 1}", std::nullopt },
             { "null", std::nullopt },
             { "\"0,0,1,1\"", std::nullopt },
         }) {
        // The same table checks the standalone function and the field inside a step, so the two
        // cannot drift apart.
        EXPECT_EQ(bbox_from_value(parsed(c.value)), c.expected) << c.value;
        EXPECT_EQ(read_step(",\"target_bbox\":" + c.value).target_bbox, c.expected) << c.value;
    }
}

// Stricter than element ids: 2.0, 2e0 and the text "2" are absent here, although comparable ids
// are accepted. The range is the full unsigned 64 bits, and 18446744073709551616, one past the
// end, is dropped and not wrapped to zero.
TEST(AnswerReader, CompletedCountIsAPlainInteger)
{
    struct Case {
        std::string value;
        std::optional<std::uint64_t> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "2", 2 },
             { "0", 0 },
             { "18446744073709551615", 18446744073709551615u },
             { "2.0", std::nullopt },
             { "2e0", std::nullopt },
             { "\"2\"", std::nullopt },
             { "-1", std::nullopt },
             { "\"\"", std::nullopt },
             { "null", std::nullopt },
             { "18446744073709551616", std::nullopt },
         })
        EXPECT_EQ(read_answer(",\"plan_completed_count\":" + c.value).plan_completed_count, c.expected)
            << c.value;
}

TEST(AnswerReader, TextListsAreTrimmedFilteredAndCapped)
{
    std::string const chars70 = std::string(70, 'a');
    std::string const chars71 = std::string(71, 'b');
    std::string accents70;
    // Each accented letter takes two bytes in UTF-8, so a limit measured in bytes would wrongly
    // drop this 70-character entry.
    for (int i = 0; i < 70; ++i)
        accents70 += "\xC3\xA9"; // 140 bytes, 70 characters
    std::string const accents71 = accents70 + "\xC3\xA9";

    auto outline = read_answer(R"(,"plan_outline":["1","2","3","4","5","6","7","8","9","10"])").plan_outline;
    // Ten entries go in and the first eight come out. The extra parentheses keep the commas in the
    // braces from being taken as macro argument separators.
    EXPECT_EQ(outline, (std::vector<std::string> { "1", "2", "3", "4", "5", "6", "7", "8" }));
    // Entries of 71 characters are left out whole, not shortened, while those of 70 survive. "
    // two  " is trimmed, and the number, the null and the empty string vanish without failing the
    // list.
    outline = read_answer(R"(,"plan_outline":["one",")" + chars71 + R"(",")" + chars70 + R"(",")" +
                          accents71 + R"(",")" + accents70 + R"(", "  two  ", 3, null, ""])")
                  .plan_outline;
    EXPECT_EQ(outline, (std::vector<std::string> { "one", chars70, accents70, "two" }));
    // A value that is not a list gives an empty outline; the string is not split at its comma.
    EXPECT_TRUE(read_answer(R"(,"plan_outline":"one, two")").plan_outline.empty());
    EXPECT_TRUE(read_answer(R"(,"plan_outline":{"a":"b"})").plan_outline.empty());

    // The first spelling of a repeat wins, so "open FILE" is dropped. The cap of three counts kept
    // entries, not input positions: the repeat, the 5 and the empty text use up no place, which
    // leaves room for "Print" but not for "Export".
    auto tasks =
        read_answer(R"(,"suggested_tasks":["Open file","open FILE","  Save  ",5,"","Print","Export"])")
            .suggested_tasks;
    EXPECT_EQ(tasks, (std::vector<std::string> { "Open file", "Save", "Print" }));
    // Only ASCII letters are folded when repeats are compared.
    tasks = read_answer(R"(,"suggested_tasks":["\u00c9dit","\u00e9dit","\u00c9DIT"])").suggested_tasks;
    // The literals are split because a hex escape takes in every hex digit that follows, and the
    // "d" of "dit" is one. The third task is gone because its DIT folds to dit and its accented
    // capital equals the first task's, while the lowercase accented letter keeps the second one
    // distinct.
    EXPECT_EQ(tasks, (std::vector<std::string> { "\xC3\x89"
                                                 "dit",
                                                 "\xC3\xA9"
                                                 "dit" }));

    std::string const long_fact = std::string(201, 'x');
    // The blank and the 201-character fact are removed before the cap of five applies, so "e" is
    // still kept and "f" is the first to be cut.
    auto keep = read_answer(R"(,"keep":["a"," ",")" + long_fact + R"(","b","c","d","e","f"])").keep;
    EXPECT_EQ(keep, (std::vector<std::string> { "a", "b", "c", "d", "e" }));
}

// Unlike the optional step texts, a kept note loses its surrounding whitespace, Unicode spaces
// included. A value of the wrong type ends up as an empty string, since this field has no separate
// absent state.
TEST(AnswerReader, TheNoteIsTrimmedOrEmpty)
{
    EXPECT_EQ(read_answer(R"(,"app_note":"  Save is under File \n")").app_note, "Save is under File");
    EXPECT_EQ(read_answer(",\"app_note\":\"\\u2003note\\u00a0\"").app_note, "note");
    EXPECT_EQ(read_answer(R"(,"app_note":42)").app_note, "");
    EXPECT_EQ(read_answer(R"(,"app_note":null)").app_note, "");
}

// Structs may also be written as arrays, with fields identified by position, so reordering them
// changes what an answer means. Trailing elements may be left out, as in `[[]]`, but the leading
// required one may not. With eleven step elements the text route stops at the comma after the
// tenth, column 52, whereas the value route already knows the full length and reports 11.
TEST(AnswerReader, ArrayFormListsTheFieldsInWireOrder)
{
    struct Case {
        std::string text;
        std::string text_error;
        std::string value_error;
    };
    for (auto const& c : std::vector<Case> {
             { R"([[["Click"]],"goal",["m"],1,"summary",true,["t"],["k"],"note"])", "", "" },
             { R"([[]])", "", "" },
             { R"([])",
               "invalid length 0, expected struct NavigateStepResponse with 9 elements at line 1 column 2",
               "invalid length 0, expected struct NavigateStepResponse with 9 elements" },
             { R"([[[]]])",
               "invalid length 0, expected struct GuidanceStep with 10 elements at line 1 column 4",
               "invalid length 0, expected struct GuidanceStep with 10 elements" },
             { R"([[["a",null,null,null,null,null,true,null,null,null,"extra"]]])",
               "trailing characters at line 1 column 52",
               "invalid length 11, expected fewer elements in array" },
         }) {
        EXPECT_EQ(error_of(navigate_step_response_from_text(c.text)), c.text_error) << c.text;
        EXPECT_EQ(error_of(navigate_step_response_from_value(parsed(c.text))), c.value_error) << c.text;
    }
    // The empty, blank and "tab" elements are unusable at their positions and become absent, and
    // the missing checkpoint defaults to true. The step therefore equals a plain
    // step_saying("Click").
    auto answer =
        navigate_step_response_from_text(R"([[["Click",""," ","tab"]],"goal",["m"],1,"summary",true])");
    ASSERT_TRUE(answer.has_value());
    NavigateStepResponse expected;
    expected.steps = { step_saying("Click") };
    expected.goal = "goal";
    expected.plan_outline = { "m" };
    expected.plan_completed_count = 1;
    expected.state_summary = "summary";
    expected.needs_input = true;
    EXPECT_EQ(*answer, expected);
}

// There are three outcomes: an error, success without an answer for blank input, and success with
// one. That is why the result and the optional inside it are asserted separately before use. Text
// after the answer is tolerated here, though navigate_step_response_from_text rejects it, but
// prose in front of the answer is still an error.
TEST(AnswerReader, FirstAnswerIgnoresWhatFollows)
{
    auto first = first_navigate_step_response(" \n{\"steps\":[],\"goal\":\"g\"} That is my answer.");
    ASSERT_TRUE(first.has_value()) << error_of(first);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->goal, "g");
    for (auto blank : { "", "  \n\t" }) {
        auto nothing = first_navigate_step_response(blank);
        ASSERT_TRUE(nothing.has_value());
        EXPECT_FALSE(nothing->has_value());
    }
    EXPECT_EQ(error_of(first_navigate_step_response("Here you go: {}")), "expected value at line 1 column 1");
}

TEST(AnswerReader, StepListsReadFromTextAndValue)
{
    std::string text = R"([{"instruction":"a","target_text":""},{"instruction":"b","checkpoint":false}])";
    auto from_text = guidance_steps_from_text(text);
    ASSERT_TRUE(from_text.has_value());
    ASSERT_EQ(from_text->size(), 2u);
    EXPECT_FALSE((*from_text)[0].target_text.has_value());
    EXPECT_FALSE((*from_text)[1].checkpoint);
    EXPECT_EQ(guidance_steps_from_value(parsed(text)).value(), *from_text);

    // Column 0 is expected: the object is refused on sight of its opening brace, before a
    // character has been consumed.
    EXPECT_EQ(error_of(guidance_steps_from_text(R"({"instruction":"a"})")),
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(error_of(guidance_steps_from_value(parsed(R"({"instruction":"a"})"))),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(guidance_step_from_value(parsed(R"({"instruction":"x"})")).value().instruction, "x");
    EXPECT_EQ(error_of(guidance_step_from_text("{\n\"instruction\": 1}")),
              "invalid type: integer `1`, expected a string at line 2 column 16");
}

TEST(AnswerReader, HostileAnswersFailCleanly)
{
    // Nesting is limited even inside a member that is merely skipped. The prefix is 20 characters
    // long, so column 147 is the 127th bracket, which together with the outer object makes 128
    // levels. The limit has to end the read early, well before 500000 levels of recursion could
    // build up.
    std::string deep = R"({"steps":[],"noise":)" + std::string(500000, '[') + std::string(500000, ']') + "}";
    EXPECT_EQ(error_of(navigate_step_response_from_text(deep)),
              "recursion limit exceeded at line 1 column 147");
    // A tolerant field does not swallow this error. The brackets are never closed, yet the depth
    // limit is reported and not an unexpected end, because it is reached first: 19 characters of
    // prefix plus 127 brackets give column 146.
    std::string deep_tolerant = R"({"steps":[],"keep":)" + std::string(500000, '[');
    EXPECT_EQ(error_of(navigate_step_response_from_text(deep_tolerant)),
              "recursion limit exceeded at line 1 column 146");
    // The explicit length of 25 carries the embedded NUL into the string. Built from the bare
    // literal, it would end after 21 characters and test an unfinished text instead.
    EXPECT_EQ(error_of(navigate_step_response_from_text(std::string("{\"steps\":[],\"goal\":\"a\0b\"}", 25))),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22");
}

// One bad entry fails the whole list, in contrast to the tolerant boxes of a step. Both the entry
// and its rectangle may be objects or arrays, and unknown members are ignored. x and y must fit a
// signed and width and height an unsigned 32-bit integer; 10.0 is refused although it is whole. An
// empty target is valid, but null or a missing one is not.
TEST(AvoidEntries, PanelBoxesAreReadStrictly)
{
    struct Case {
        std::string text;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { R"([{"bbox":{"x":-10,"y":20,"width":30,"height":40},"target":"Save"}])", "" },
             { R"([[{"x":1,"y":2,"width":3,"height":4},""],[[1,2,3,4],"t"]])", "" },
             { R"([{"bbox":[1,2,3,4],"target":"t","extra":[1]}])", "" },
             { R"([])", "" },
             { R"({"bbox":[1,2,3,4],"target":"t"})", "invalid type: map, expected a sequence" },
             { R"(null)", "invalid type: null, expected a sequence" },
             { R"([5])", "invalid type: integer `5`, expected struct AvoidEntry" },
             { R"([{}])", "missing field `bbox`" },
             { R"([{"bbox":[1,2,3,4]}])", "missing field `target`" },
             { R"([{"bbox":[1,2,3,4],"target":null}])", "invalid type: null, expected a string" },
             { R"([[[1,2,3,4]]])", "invalid length 1, expected struct AvoidEntry with 2 elements" },
             { R"([[[1,2,3,4],"t",3]])", "invalid length 3, expected fewer elements in array" },
             { R"([{"bbox":{"x":1,"y":2,"width":-3,"height":4},"target":""}])",
               "invalid value: integer `-3`, expected u32" },
             { R"([{"bbox":{"x":10.5,"y":2,"width":3,"height":4},"target":""}])",
               "invalid type: floating point `10.5`, expected i32" },
             { R"([{"bbox":{"x":10.0,"y":2,"width":3,"height":4},"target":""}])",
               "invalid type: floating point `10.0`, expected i32" },
             { R"([{"bbox":{"x":2147483648,"y":2,"width":3,"height":4},"target":""}])",
               "invalid value: integer `2147483648`, expected i32" },
             { R"([{"bbox":{"x":-2147483649,"y":2,"width":3,"height":4},"target":""}])",
               "invalid value: integer `-2147483649`, expected i32" },
             { R"([{"bbox":{"x":1,"y":2,"width":4294967296,"height":4},"target":""}])",
               "invalid value: integer `4294967296`, expected u32" },
             { R"([{"bbox":{"height":4},"target":""}])", "missing field `x`" },
             { R"([{"bbox":{"x":1,"y":2},"target":""}])", "missing field `width`" },
             { R"([{"bbox":[1,2,3],"target":""}])",
               "invalid length 3, expected struct Rect with 4 elements" },
             { R"([{"bbox":[1,2,3,4,5],"target":""}])",
               "invalid length 5, expected fewer elements in array" },
             { R"([{"bbox":"1,2,3,4","target":""}])",
               "invalid type: string \"1,2,3,4\", expected struct Rect" },
         })
        EXPECT_EQ(error_of(avoid_entries_from_value(parsed(c.text))), c.error) << c.text;

    // Mixes the object and array forms in one list and checks the values themselves, since the
    // table above looks only at errors.
    auto entries = avoid_entries_from_value(
        parsed(R"([{"bbox":{"x":-10,"y":20,"width":30,"height":40},"target":"Save"},[[1,2,3,4],""]])"));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (std::vector<AvoidEntry> { { Rect { -10, 20, 30, 40 }, "Save" },
                                                   { Rect { 1, 2, 3, 4 }, "" } }));
    // Members are matched by name, so target may come before bbox.
    EXPECT_EQ(avoid_entry_from_value(parsed(R"({"target":"t","bbox":[0,0,1,1]})")).value(),
              (AvoidEntry { Rect { 0, 0, 1, 1 }, "t" }));
    // Negative origins must survive unchanged, while a negative size is an error.
    EXPECT_EQ(rect_from_value(parsed(R"({"x":-1920,"y":0,"width":1920,"height":1080})")).value(),
              (Rect { -1920, 0, 1920, 1080 }));
    EXPECT_EQ(error_of(rect_from_value(parsed(R"({"y":0})"))), "missing field `x`");
}

} // namespace
} // namespace korivane
