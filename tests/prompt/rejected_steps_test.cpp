/*
 * Checks how steps that the user marked wrong are fed back into the prompt and how a new step is
 * recognised as a repeat of one. Steps rejected only for where the pointer landed are left out
 * throughout, since the step itself may still be right. The remaining ones are numbered in a text
 * block, and a proposed step is compared with them in a normalised form that ignores case, spaces
 * and punctuation. The tests follow that path from filtering to matching.
 */
#include <gtest/gtest.h>

#include "prompt/rejected_steps.h"

namespace korivane {
namespace {

// Ends without a newline because every listed step starts with its own.
constexpr std::string_view HEADER =
    "[Rejected steps] The user marked these steps wrong on this screen. Do not give any of them again, "
    "however it is worded:";
constexpr std::string_view CLOSING =
    "\nIf no other step would move the task on, say so plainly in the instruction and give no target.";

// Wraps the expected step lines, each starting with a newline, in the fixed opening and closing
// text. An empty list has no such wrapping: its cases expect an empty string.
std::string block_of(std::string const& lines)
{
    return std::string(HEADER) + lines + std::string(CLOSING);
}

std::string repeat(std::string const& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Builds a step for the tables; a reason of nullopt stands for a step marked wrong without saying
// why.
RejectedStep step(std::string instruction, std::string target, std::optional<std::string> reason)
{
    return { std::move(instruction), std::move(target), std::move(reason) };
}

TEST(RejectedSteps, ListLeavesOutPlacementReasonsAndKeepsOrder)
{
    // A, C and D carry the three placement codes and drop out. F stays because codes are compared
    // exactly, so "Wrong_Spot" is just an unknown code.
    std::vector<RejectedStep> const steps { step("A", "", "wrong_spot"),        step("B", "", std::nullopt),
                                            step("C", "", "not_found"),         step("D", "", "cant_find"),
                                            step("E", "", "wrong_instruction"), step("F", "", "Wrong_Spot") };
    std::vector<std::string> instructions;
    for (RejectedStep const& listed : listed_rejected_steps(steps))
        instructions.push_back(listed.instruction);
    EXPECT_EQ(instructions, (std::vector<std::string> { "B", "E", "F" }));
}

TEST(RejectedSteps, BlockNumbersTheListedStepsWithTheirReasons)
{
    struct Case {
        std::string name;
        std::vector<RejectedStep> steps;
        std::string expected;
    };
    // 250 characters but 500 bytes, so a limit applied to bytes would give a different result from
    // the 200 characters expected below.
    auto const long_instruction = repeat("\u00E9", 250);
    // Numbers are given after filtering: with A left out, B becomes 1 and C becomes 2. A missing,
    // unknown or differently capitalised code reads "marked wrong". A blank target drops the whole
    // target part, and quotes and line breaks pass through unescaped. An instruction over 200
    // characters is cut with no mark to show it, and one of exactly 200 is kept whole.
    for (auto const& c : std::vector<Case> {
             { "empty", {}, "" },
             { "only placement reasons",
               { step("A", "a", "wrong_spot"), step("B", "b", "not_found"), step("C", "c", "cant_find") },
               "" },
             { "one step with a target",
               { step("Click Save", "Save", "already_done") },
               block_of("\n1. \"Click Save\" (target \"Save\"): the user had already done it") },
             { "target trimmed, instruction not",
               { step(" Click Save ", " Save ", "wrong_instruction") },
               block_of("\n1. \" Click Save \" (target \"Save\"): the wrong action for the goal") },
             { "blank target",
               { step("Scroll down", " \t ", std::nullopt) },
               block_of("\n1. \"Scroll down\": marked wrong") },
             { "numbers skip left-out steps",
               { step("A", "", "wrong_spot"), step("B", "", std::nullopt),
                 step("C", "", "wrong_instruction") },
               block_of("\n1. \"B\": marked wrong\n2. \"C\": the wrong action for the goal") },
             { "unknown and capitalised codes",
               { step("A", "", "wrong_other"), step("B", "", "Wrong_Instruction") },
               block_of("\n1. \"A\": marked wrong\n2. \"B\": marked wrong") },
             { "nothing escaped",
               { step("Type \"a\nb\"", "x\"y", std::nullopt) },
               block_of("\n1. \"Type \"a\nb\"\" (target \"x\"y\"): marked wrong") },
             { "instruction cut at 200 characters",
               { step(long_instruction, "", std::nullopt) },
               block_of("\n1. \"" + repeat("\u00E9", 200) + "\": marked wrong") },
             { "instruction of exactly 200 characters",
               { step(repeat("x", 200), "", std::nullopt) },
               block_of("\n1. \"" + repeat("x", 200) + "\": marked wrong") },
         })
        EXPECT_EQ(rejected_steps_block(c.steps), c.expected) << c.name;
}

// Two texts count as the same instruction or target when their forms are equal, so "Click Save!"
// and "click  save" both become "clicksave".
TEST(RejectedSteps, ComparisonFormKeepsLowerCasedLettersAndDigits)
{
    struct Case {
        std::string text;
        std::string form;
    };
    for (auto const& c : std::vector<Case> {
             { "Click Save!", "clicksave" },
             { "click  save", "clicksave" },
             { "\"Step 2\u00BD\" \u2014 OK?", "step2\u00BDok" }, // ½ is numeric (No)
             { "...!?", "" },
             { "STRASSE \u1E9E", "strasse\u00DF" },
             { "\u0130", "i\u0307" }, // full mapping, two characters
             { "\u039F\u0394\u039F\u03A3",
               "\u03BF\u03B4\u03BF\u03C3" },      // each character alone: no final sigma
             { "\u2167 \u0663", "\u2177\u0663" }, // Nl lower-cased, Arabic-Indic digit kept
         })
        EXPECT_EQ(comparison_form(c.text), c.form) << c.text;
}

// Equal instructions match whatever the reason, unless it is a placement code. Equal targets match
// only for "wrong_instruction" and "already_done", where the action on that target was itself the
// mistake; with no reason or an unknown code, another action on the same target is still allowed.
TEST(RejectedSteps, RepeatTestComparesInstructionsAndForStepReasonsTargets)
{
    struct Case {
        std::string name;
        std::string instruction;
        std::string target;
        std::vector<RejectedStep> steps;
        bool repeats;
    };
    // Empty forms never match, or "..." would repeat "!!!" and any two steps without a target
    // would be repeats of each other. In the last row the first step is left out as a placement
    // reason, and the second matches because both instructions reduce to "openthefilemenu", so the
    // search does not stop at the first step.
    for (auto const& c : std::vector<Case> {
             { "empty list", "Click Save", "Save", {}, false },
             { "same instruction, no reason",
               "click save.",
               "",
               { step("Click Save", "", std::nullopt) },
               true },
             { "same instruction, wrong_other",
               "click save.",
               "",
               { step("Click Save", "", "wrong_other") },
               true },
             { "same instruction, already_done",
               "click save.",
               "Other",
               { step("Click Save", "Save", "already_done") },
               true },
             { "same target, wrong_instruction",
               "Press the disk icon",
               "Save",
               { step("Click Save", "save", "wrong_instruction") },
               true },
             { "same target, already_done",
               "Press the disk icon",
               " SAVE ",
               { step("Click Save", "save", "already_done") },
               true },
             { "same target, no reason",
               "Press the disk icon",
               "Save",
               { step("Click Save", "save", std::nullopt) },
               false },
             { "same target, capitalised code",
               "Press the disk icon",
               "Save",
               { step("Click Save", "save", "Wrong_Instruction") },
               false },
             { "identical but wrong_spot",
               "Click Save",
               "Save",
               { step("Click Save", "Save", "wrong_spot") },
               false },
             { "identical but not_found",
               "Click Save",
               "Save",
               { step("Click Save", "Save", "not_found") },
               false },
             { "identical but cant_find",
               "Click Save",
               "Save",
               { step("Click Save", "Save", "cant_find") },
               false },
             { "punctuation-only instruction", "...", "", { step("!!!", "", std::nullopt) }, false },
             { "empty target never matches by target",
               "Do something else",
               "",
               { step("Click Save", "", "wrong_instruction") },
               false },
             { "later step matches",
               "Open the File menu",
               "",
               { step("Click Save", "Save", "wrong_spot"), step("open the file menu", "File", std::nullopt) },
               true },
         })
        EXPECT_EQ(matches_rejected_step(c.instruction, c.target, c.steps), c.repeats) << c.name;
}

} // namespace
} // namespace korivane
