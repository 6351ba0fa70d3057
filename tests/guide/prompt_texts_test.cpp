/*
 * Pins the text that goes to the AI by comparing whole strings, so a change of wording, spacing or
 * block order fails a test. A prompt starts with its opening line, followed by the context, the
 * restated goal and the language lock, and blocks with nothing to say leave no trace. Blocks built
 * by other functions, such as the language lock or the kept notes, are produced here by calling
 * those functions, which leaves just their place and their input under test. The remaining tests
 * cover the expansion of completion notes, the window and session blocks, and the system line with
 * its log entries.
 */
#include <gtest/gtest.h>

#include "guide/prompt_texts.h"
#include "prompt/language_lock.h"
#include "prompt/session_memory.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Begins with its own blank line, so the expected texts append it directly. The goal is written
// into it, so it fits only cases whose goal is "Save the file" once trimmed.
constexpr std::string_view GOAL_BLOCK =
    "\n\nTHE USER'S GOAL, restated: \"Save the file\". Everything you do serves this. If the current screen "
    "shows it is already achieved, say so instead of inventing another step.";

// Uses the same absent language and "auto" as the cases below. Comparing with it shows which text
// the prompt passed to the lock.
std::string lock_for(std::string_view text)
{
    return language_lock_block(std::nullopt, text, "auto");
}

GuidanceStep step(std::string instruction, std::optional<std::string> expected)
{
    GuidanceStep s;
    s.instruction = std::move(instruction);
    s.expected_result = std::move(expected);
    return s;
}

// The context follows on a new line, or is left out together with its line break when empty. The
// task form has no goal block, since its opening line already names the task.
TEST(PromptTexts, OpeningLinesOfTheThreeForms)
{
    struct Case {
        std::string name;
        std::string built;
        std::string expected;
    };
    std::string const task_line =
        "The user wants help with the following task: Save the file\n\nHere is their "
        "current screen. Analyze it and provide the first navigation instruction.";
    // Used when the first argument of the continuation is empty. An empty state summary is still
    // put in, which leaves "Last known state: . " in the text.
    std::string const resume_line =
        "Resuming session. Last known state: Dialog open. Here is the current screen. "
        "Assess whether the state is still valid and provide the next instruction.";
    // Used when there is a completion note: the note itself opens the prompt in place of the
    // resume wording.
    std::string const note_line =
        "[User completed: \"Click Save\"] The previous state summary: Dialog open. Here "
        "is the current screen. Please provide the next instruction.";
    // The goal block gets the trimmed goal and disappears when only blanks are left, while the
    // language lock gets the goal exactly as passed, blanks included.
    std::vector<Case> const cases {
        { "task with context", task_prompt("Save the file", "CTX", std::nullopt, "auto"),
          task_line + "\nCTX" + lock_for("Save the file") },
        { "task without context", task_prompt("Save the file", "", std::nullopt, "auto"),
          task_line + lock_for("Save the file") },
        { "reply", reply_prompt("The blue one", "CTX", "Save the file", std::nullopt, "auto"),
          "The blue one\nCTX" + std::string(GOAL_BLOCK) + lock_for("Save the file") },
        { "reply, goal padded with blanks",
          reply_prompt("The blue one", "", "  Save the file \n", std::nullopt, "auto"),
          "The blue one" + std::string(GOAL_BLOCK) + lock_for("  Save the file \n") },
        { "reply, goal of blanks", reply_prompt("The blue one", "", " \t ", std::nullopt, "auto"),
          "The blue one" + lock_for(" \t ") },
        { "resume", continuation_prompt("", "Dialog open", "CTX", "Save the file", std::nullopt, "auto"),
          resume_line + "\nCTX" + std::string(GOAL_BLOCK) + lock_for("Save the file") },
        { "resume without anything", continuation_prompt("", "", "", "", std::nullopt, "auto"),
          "Resuming session. Last known state: . Here is the current screen. Assess whether the state is "
          "still "
          "valid and provide the next instruction." +
              lock_for("") },
        { "completion note",
          continuation_prompt("[User completed: \"Click Save\"]", "Dialog open", "", "Save the file",
                              std::nullopt, "auto"),
          note_line + std::string(GOAL_BLOCK) + lock_for("Save the file") },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// The instruction between the quotes is looked up in the plan, and the expected result of the
// matching step is appended after the closing bracket. A note that matches no step, or whose step
// expects nothing, comes back unchanged.
TEST(PromptTexts, CompletionNoteGetsTheExpectedResultOfItsStep)
{
    std::string const sentence =
        " [Expected after that step: The dialog closes] Compare it with the current screen. If it matches, "
        "continue. If the screen is further along (the user went ahead), continue from where they are and "
        "never "
        "send them back. If neither, say what happened and correct course. For \"no visible change\", trust "
        "the "
        "confirmation.";
    // The repeated "Press Enter" shows which of two equal steps is used. The step with an empty
    // instruction gives the empty note something to match, so the 20-byte text expands while the
    // 19-byte one stays as it is.
    std::vector<GuidanceStep> const plan { step("Click Save", "The dialog closes"),
                                           step("Press Enter", std::nullopt), step("Press Enter", "Nothing"),
                                           step("", "The dialog closes") };
    struct Case {
        std::string text;
        // Passed on as the last argument. When false, the note stays unchanged even though its
        // step has an expected result.
        bool expected_result;
        std::string result;
    };
    std::vector<Case> const cases {
        { "[User completed: \"Click Save\"]", true, "[User completed: \"Click Save\"]" + sentence },
        { "[User completed: \"Click Save\"]", false, "[User completed: \"Click Save\"]" },
        // The first step with the instruction decides, even when a later one has an expected result.
        { "[User completed: \"Press Enter\"]", true, "[User completed: \"Press Enter\"]" },
        { "[User completed: \"Click Cancel\"]", true, "[User completed: \"Click Cancel\"]" },
        // Without the blank and the quote after the colon it is never expanded.
        { "[User completed:\"Click Save\"]", true, "[User completed:\"Click Save\"]" },
        // The 18-byte opening and the 2-byte closing need 20 bytes: 19 would overlap them.
        { "[User completed: \"]", true, "[User completed: \"]" },
        { "[User completed: \"\"]", true, "[User completed: \"\"]" + sentence },
        { "Click Save", true, "Click Save" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(expand_completion_note(c.text, plan, c.expected_result), c.result) << c.text;
    EXPECT_EQ(expand_completion_note("[User completed: \"Click Save\"]", {}, true),
              "[User completed: \"Click Save\"]");
}

TEST(PromptTexts, WindowInfoAndSessionContextBlocks)
{
    // The parts are joined without separators, so each block has to bring its own line breaks.
    EXPECT_EQ(window_info_block("Title: 'Doc'", "PACK", "ELEMS", "SYS", "STATE", "NOTES"),
              "\n[Current Window Info]\nTitle: 'Doc'PACKELEMSSYSSTATENOTES");
    // Without a window there is no heading and no pack block.
    EXPECT_EQ(window_info_block(std::nullopt, "PACK", "ELEMS", "SYS", std::nullopt, "NOTES"),
              "ELEMSSYSNOTES");
    EXPECT_EQ(window_info_block(std::nullopt, "", "", "", std::nullopt, std::nullopt), "");

    // Absent only when both notes are absent; otherwise whatever is there is joined with nothing
    // in between.
    EXPECT_EQ(join_context_notes(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(join_context_notes("a", std::nullopt), "a");
    EXPECT_EQ(join_context_notes(std::nullopt, "b"), "b");
    EXPECT_EQ(join_context_notes("a", "b"), "ab");

    // Without a session both flags are ignored and the window info comes back alone.
    EXPECT_EQ(session_context_block("INFO", nullptr, true, true), "INFO");
    Session session;
    // A session with nothing to tell adds no text and no stray line break.
    EXPECT_EQ(session_context_block("", &session, false, false), "");
    EXPECT_EQ(session_context_block("INFO", &session, false, false), "INFO");
    session.kept = { KeptNote { 1, "Uses metric units" } };
    session.plan_outline = { "Open", "Save" };
    EXPECT_EQ(session_context_block("INFO", &session, false, true),
              "INFO\n" + kept_notes_block(session) + "\n" + planned_route_block(session));
    // Line breaks go only between blocks that have text, so an empty window info leaves none at
    // the start.
    EXPECT_EQ(session_context_block("", &session, false, true),
              kept_notes_block(session) + "\n" + planned_route_block(session));
    // Recall is named only when the session keeps a frame for it.
    Turn turn;
    turn.role = "user";
    turn.content = "Save it";
    // With a user turn in the conversation and the first flag set, the earlier screens come as the
    // last block.
    session.conversation.push_back(turn);
    EXPECT_EQ(session_context_block("", &session, true, true), kept_notes_block(session) + "\n" +
                                                                   planned_route_block(session) + "\n" +
                                                                   earlier_screens_block(session, false));
    session.recall_screens.push_back(RecallScreen { "pic", 1 });
    EXPECT_EQ(session_context_block("", &session, true, true), kept_notes_block(session) + "\n" +
                                                                   planned_route_block(session) + "\n" +
                                                                   earlier_screens_block(session, true));
}

TEST(PromptTexts, SystemLine)
{
    // Has to exist before the calls below, as it can hold only what is logged during its lifetime.
    log::CaptureScope logs;
    EXPECT_EQ(
        system_line_for("Debian GNU/Linux 12 (bookworm)"),
        "\n[System] Debian GNU/Linux 12 (bookworm). Authoritative for the OS version only; the screenshot "
        "remains authoritative for layout and for anything not stated here. Do not assume a UI from the "
        "version — use it to choose wording and to rule out steps that cannot exist on this release.\n");
    // An unreadable version gives no line at all rather than one with a gap, and the log gets a
    // warning in place of the info entry.
    EXPECT_EQ(system_line_for(std::nullopt), "");
    EXPECT_TRUE(logs.contains(log::Level::info, "[system] reported to AI: Debian GNU/Linux 12 (bookworm)"));
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "[system] OS version unreadable; the AI gets no [System] line"));
    // Equal addresses show that repeated calls return the same string object and do not build a
    // new one.
    EXPECT_EQ(&system_line(), &system_line());
}

} // namespace
} // namespace korivane
