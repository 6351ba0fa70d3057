/*
 * Checks how parse_chat_answer turns a model's text into a NavigateStepResponse, which wrappings
 * it sees through and which texts it turns down. One table covers acceptance by step texts alone;
 * further tests look at the log lines and at the fields filled in when the text lacks them. The
 * last test covers answer_from_plain_text, which makes a step out of any wording instead of
 * parsing it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/clients/chat_answer_parser.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

constexpr char const* ANSWER = R"({"steps":[{"instruction":"Click Save","checkpoint":false}],"goal":"save",)"
                               R"("state_summary":"saving","needs_input":false})";

// Reduces an answer to its step texts, so a table row needs no checkpoint flags, goal or summary.
std::vector<std::string> instructions(NavigateStepResponse const& answer)
{
    std::vector<std::string> out;
    for (auto const& step : answer.steps)
        out.push_back(step.instruction);
    return out;
}

TEST(ChatAnswerParser, WhichTextsHoldAnAnswer)
{
    // A std::string is needed because the rows join it to literals with +, which two plain
    // character pointers do not allow.
    std::string const answer = ANSWER;
    // In steps, nullopt means that the parser must give no answer at all, which is not the same as
    // an answer with an empty list.
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> steps;
    };
    // Text may follow the object but not come before it. An array counts when it holds one answer,
    // a navigate_step call or step objects; an empty one and lists of numbers or strings do not. A
    // call may carry its answer as an escaped string under "arguments" or as an object under
    // "input".
    for (
        auto const& c : std::vector<Case> {
            { answer, { { "Click Save" } } },
            { "```json\n" + answer + "\n```", { { "Click Save" } } },
            { "```json```json\n" + answer + "\n``````", { { "Click Save" } } },
            { "```\n" + answer + "\n```", { { "Click Save" } } },
            // Only the lower-case json marker goes with the fence.
            { "```JSON\n" + answer + "\n```", std::nullopt },
            { "```python\n" + answer + "\n```", std::nullopt },
            { answer + " That is all.", { { "Click Save" } } },
            { "Here you go: " + answer, std::nullopt },
            { "[" + answer + "]", { { "Click Save" } } },
            { R"([{"name":"navigate_step","arguments":")" +
                  std::string(
                      R"({\"steps\":[{\"instruction\":\"Via args\",\"checkpoint\":true}],\"state_summary\":\"s\",\"needs_input\":false})") +
                  R"("}])",
              { { "Via args" } } },
            { "[{\"name\":\"navigate_step\",\"input\":" + answer + "}]", { { "Click Save" } } },
            { R"([{"instruction":"One","checkpoint":true},{"instruction":"Two","checkpoint":false}])",
              { { "One", "Two" } } },
            { "[]", std::nullopt },
            { "[1, 2]", std::nullopt },
            { R"(["a", "b"])", std::nullopt },
            { "", std::nullopt },
            { "  \n\t", std::nullopt },
            { "42", std::nullopt },
            { R"({"steps":[{"instruction":"cut)", std::nullopt },
            { R"({"steps":"no","state_summary":"s","needs_input":false})", std::nullopt },
        }) {
        auto const parsed = parse_chat_answer(c.text);
        // Must stop on a mismatch: once both sides agree, a parsed answer guarantees that c.steps
        // may be dereferenced too.
        ASSERT_EQ(parsed.has_value(), c.steps.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(instructions(*parsed), *c.steps) << c.text;
        }
    }
}

TEST(ChatAnswerParser, LenientReadingsAreLogged)
{
    log::CaptureScope capture;
    ASSERT_TRUE(parse_chat_answer(std::string("[") + ANSWER + "]"));
    EXPECT_TRUE(capture.contains(log::Level::info, "[parse] answer came inside a one-item array; unwrapped"));

    auto const bare = parse_chat_answer(
        R"([{"instruction":"One","checkpoint":true},{"instruction":"Two","checkpoint":false}])");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(
        capture.contains(log::Level::info, "[parse] answer was a bare list of 2 step(s); read as steps"));
    // A bare list has no place for a summary or a goal, so the summary gets a fixed filler and the
    // goal stays empty.
    EXPECT_EQ(bare->state_summary, "Continuing task...");
    EXPECT_EQ(bare->goal, "");
    EXPECT_FALSE(bare->steps[1].checkpoint);
}

TEST(ChatAnswerParser, AnswerWithoutStepsGetsACheckpointStep)
{
    // The loop below compares with the constants themselves and would accept any new wording;
    // these byte counts catch one that changes the length.
    EXPECT_EQ(NEEDS_INPUT_INSTRUCTION.size(), 84u);
    EXPECT_EQ(TASK_COMPLETE_INSTRUCTION.size(), 86u);
    // With no steps, needs_input picks the instruction of the single step put in. Both variants
    // set its checkpoint, and goal and summary are kept.
    for (bool needs_input : { true, false }) {
        std::string const text = std::string(R"({"steps":[],"goal":"g","state_summary":"s","needs_input":)") +
                                 (needs_input ? "true" : "false") + "}";
        auto const parsed = parse_chat_answer(text);
        ASSERT_TRUE(parsed);
        GuidanceStep expected;
        expected.instruction = std::string(needs_input ? NEEDS_INPUT_INSTRUCTION : TASK_COMPLETE_INSTRUCTION);
        expected.checkpoint = true;
        ASSERT_EQ(parsed->steps, std::vector<GuidanceStep> { expected });
        EXPECT_EQ(parsed->goal, "g");
        EXPECT_EQ(parsed->state_summary, "s");
    }
}

TEST(ChatAnswerParser, PlainTextAnswer)
{
    NavigateStepResponse const answer = answer_from_plain_text("Just click the big button.");
    NavigateStepResponse expected;
    GuidanceStep step;
    step.instruction = "Just click the big button.";
    step.checkpoint = true;
    expected.steps = { step };
    expected.state_summary = "Continuing task...";
    EXPECT_EQ(answer, expected);
    // Empty text is no failure here: it still gives one step, whose instruction is empty.
    EXPECT_EQ(answer_from_plain_text("").steps.at(0).instruction, "");
}

} // namespace
} // namespace korivane
