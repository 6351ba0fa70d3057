/*
 * Exercises the recovery of a navigation answer that a model wrote into its message text instead
 * of making a tool call. recover_leaked_pseudo_call is tried on JSON, fenced or bare, and on
 * call-like text; the marker test and the field cutter are also tested alone. The helpers build
 * the whole expected answer, so a field filled in by mistake fails the comparison too. The last
 * test feeds in about four million characters to check that reading does not slow down on long
 * runs.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/clients/relay_pseudo_call.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Mirrors what recovery builds from a pseudo-call: checkpoint is true although the text has no
// such key. JSON_ANSWER says false, so a parsed answer can be told from one cut out of a call.
GuidanceStep step_with(std::string instruction, std::optional<std::string> target_text = std::nullopt,
                       std::optional<BBox> box = std::nullopt)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.target_text = std::move(target_text);
    step.target_bbox = box;
    step.checkpoint = true;
    return step;
}

NavigateStepResponse pseudo_answer(GuidanceStep step, std::string state_summary = "")
{
    NavigateStepResponse answer;
    answer.steps.push_back(std::move(step));
    answer.state_summary = std::move(state_summary);
    return answer;
}

std::string const JSON_ANSWER = R"({"steps":[{"instruction":"Click Save","checkpoint":false}],)"
                                R"("state_summary":"saving","needs_input":true})";

NavigateStepResponse json_answer()
{
    NavigateStepResponse answer;
    GuidanceStep step;
    step.instruction = "Click Save";
    step.checkpoint = false;
    answer.steps.push_back(step);
    answer.state_summary = "saving";
    answer.needs_input = true;
    return answer;
}

TEST(RelayPseudoCall, RecoversWhatTheContentHolds)
{
    struct Case {
        std::string name;
        std::string content;
        std::optional<NavigateStepResponse> expected;
    };
    // An instruction ends at a known next key only when no blank is in the way, as in
    // ",target_text:". In "blanks after commas" it therefore runs on to the "}", and only the
    // outermost quotes are trimmed, while target_text is still read as OK. In the fallback row the
    // JSON instruction is blank, and the search for instruction: passes over "instruction":
    // because a quote stands before the colon.
    std::vector<Case> const cases {
        { "plain JSON", JSON_ANSWER, json_answer() },
        { "json fence", "```json\n" + JSON_ANSWER + "\n```", json_answer() },
        { "bare fence", "  ```\n" + JSON_ANSWER + "\n```  ", json_answer() },
        { "text after the object", JSON_ANSWER + " thanks", std::nullopt },
        { "blank first instruction, no marker",
          R"({"steps":[{"instruction":"  ","checkpoint":true}],"state_summary":"","needs_input":false})",
          std::nullopt },
        { "no steps, no marker", R"({"steps":[],"state_summary":"","needs_input":false})", std::nullopt },
        { "pseudo-call with box",
          "navigate_step{instruction:Click Save,target_text:Save,target_bbox:[10,20,30,40]}",
          pseudo_answer(step_with("Click Save", "Save", BBox { 10, 20, 30, 40 })) },
        { "no instruction key", "default_api.navigate_step(instruction=Open the File menu)", std::nullopt },
        { "blanks after commas", "navigate_step{instruction: 'Click OK', target_text: 'OK'}",
          pseudo_answer(step_with("Click OK', target_text: 'OK", "OK")) },
        { "equals sign and fraction",
          "default_api:navigate_step(instruction:Press Enter,target_bbox = [10.5, 20, 30, 40])",
          // ",target_bbox =" is no instruction terminator, so the instruction runs to the "]".
          pseudo_answer(step_with("Press Enter,target_bbox = [10.5, 20, 30, 40", std::nullopt,
                                  BBox { 10.5, 20, 30, 40 })) },
        { "three numbers", "navigate_step(instruction:Press Enter,target_bbox:[10,20,30])",
          pseudo_answer(step_with("Press Enter")) },
        { "state summary", "navigate_step{instruction:Close it,state_summary:'Dialog open'}",
          pseudo_answer(step_with("Close it,state_summary:'Dialog open"), "Dialog open") },
        { "blank JSON instruction falls back to the call",
          R"(navigate_step{"steps":[{"instruction":"   "}]} instruction:Click File})",
          pseudo_answer(step_with("Click File")) },
        { "marker but empty instruction", "navigate_step{instruction:'',target_text:x}", std::nullopt },
        { "plain question", "Which document do you want to open?", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(recover_leaked_pseudo_call(c.content), c.expected) << c.name;
}

TEST(RelayPseudoCall, LogsOnlyAnAnswerCutFromACall)
{
    {
        // This scope ends before the second capture starts, so the two sets of log lines stay
        // apart. An answer parsed as JSON logs nothing.
        log::CaptureScope capture;
        ASSERT_TRUE(recover_leaked_pseudo_call("```json\n" + JSON_ANSWER + "\n```"));
        EXPECT_TRUE(capture.texts().empty());
    }
    log::CaptureScope capture;
    // Trimming the field's edges also takes the closing quote of Say "hi", so the logged value is
    // Say "hi with its inner quote escaped.
    ASSERT_TRUE(recover_leaked_pseudo_call("navigate_step{instruction:Go,target_text:Say \"hi\"}"));
    ASSERT_TRUE(recover_leaked_pseudo_call("navigate_step{instruction:Go}"));
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string> {
                  "[managed] recovered leaked default_api pseudo-call (target_text=Some(\"Say \\\"hi\"))",
                  "[managed] recovered leaked default_api pseudo-call (target_text=None)" }));
}

TEST(RelayPseudoCall, TellsACallFromAPlainMessage)
{
    for (std::string_view text : { "navigate_step{", "x navigate_step(", "default_api:navigate_step",
                                   "see default_api.navigate_step here" })
        EXPECT_TRUE(is_leaked_tool_call(text)) << text;
    // The bare name needs a bracket directly after it, or the default_api prefix before it. Case
    // counts, and one blank before the bracket is enough to miss.
    for (std::string_view text : { "navigate_step", "Navigate_Step{", "navigate_step [", "" })
        EXPECT_FALSE(is_leaked_tool_call(text)) << text;
}

TEST(RelayPseudoCall, FieldEndsAtTheEarliestTerminator)
{
    std::vector<std::string_view> const ends { "}", "," };
    EXPECT_EQ(extract_pseudo_call_field("a:1,b:2}", "b:", ends), "2");
    // Blanks and both layers of quotes are trimmed, and without a terminator the field runs to the
    // end of the text. A value of blanks alone, as in the next check, counts as absent.
    EXPECT_EQ(extract_pseudo_call_field("a: \"'x'\" ", "a:", ends), "x");
    EXPECT_EQ(extract_pseudo_call_field("a:   ,", "a:", ends), std::nullopt);
    EXPECT_EQ(extract_pseudo_call_field("a:1", "b:", ends), std::nullopt);
    EXPECT_EQ(extract_pseudo_call_field("a:to the end", "a:", ends), "to the end");
}

// A pattern or a search that backtracked over these runs would not finish within the test's
// time limit.
TEST(RelayPseudoCall, HugeContentWithLongRunsIsRead)
{
    // Long runs that a careless pattern would backtrack over: digits, blanks, repeated keys.
    std::string content = "navigate_step{instruction:Go,target_bbox:[";
    content += std::string(1'000'000, '1');
    content += std::string(1'000'000, ' ');
    // Each repeat opens a box with three numbers and never closes it, so none of the 100,000
    // starting points yields a box.
    for (int i = 0; i < 100'000; ++i)
        content += "target_bbox:[1, 2, 3 ";
    auto const answer = recover_leaked_pseudo_call(content);
    ASSERT_TRUE(answer);
    // The instruction is still cut at the first ",target_bbox:", and an unreadable box is dropped
    // without losing the answer.
    EXPECT_EQ(answer->steps.front().instruction, "Go");
    EXPECT_EQ(answer->steps.front().target_bbox, std::nullopt);
}

} // namespace
} // namespace korivane
