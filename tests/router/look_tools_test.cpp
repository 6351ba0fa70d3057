/*
 * Pins which look tools a context offers and the exact name, description and JSON schema each is
 * declared with. offered_look_tools turns a context and the inspect_tools mode into an ordered
 * list of names, and build_look_tools turns such a list, the mode and the recall limit into
 * declarations. The constants are compared byte for byte, so a change of wording, spacing or key
 * order in the router has to be made here too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/look_tools.h"
#include "support/look_contexts.h"

namespace korivane {
namespace {

using Names = std::vector<std::string>;

std::string const READ_TEXT =
    "Read the exact text in one region of the current screenshot before you answer. The text is recognised "
    "from the full-resolution screen, so it is exact where the screenshot is too small to read: a status "
    "bar, "
    "a small label, a number, a file name. Returns each line of text with its box. It reads characters only "
    "-- not bold or italic, size, colour, or which control is selected or checked. Coordinates are 0-1000 "
    "across and down the screenshot.";
std::string const INSPECT =
    "Look at one region of the current screenshot at full resolution before you answer. Use it when a detail "
    "you need -- small text, the state of a small control, which of several similar icons -- is too small to "
    "read with confidence in the screenshot. Coordinates are 0-1000 across and down the screenshot.";
std::string const UI_TREE =
    "Read the accessibility information of one region of the current screen: each control's role and name, "
    "and its state -- on or off, selected, expanded, disabled -- or its value. It is exact where the "
    "screenshot is ambiguous: whether a switch is on, whether a button is greyed out, what an icon-only "
    "button is called, what a field contains. Coordinates are 0-1000 across and down the screenshot.";
std::string const RECALL_ONE =
    "Look again at the screenshot from an earlier turn of this session, exactly as it was sent then. Use it "
    "when you need something that was on an earlier screen and is neither on the current screen nor in your "
    "summary. The earlier screens are listed by turn in the message.";
std::string const RECALL_MANY =
    "Look again at screenshots from earlier turns of this session, exactly as they were sent then. Use it "
    "when you need something that was on earlier screens and is neither on the current screen nor in your "
    "summary -- including what changed between them. The earlier screens are listed by turn in the message.";
// Starts with a space because it is appended straight after the budget sentence.
std::string const NOTE =
    " The screenshot you were given was reduced to fit, so small text and small controls "
    "in it can be unreadable or misread.";
// With one tool on offer the sentence says "it"; with several it lists their names and says "in
// total", since the calls are shared.
std::string const ONE_BUDGET = " You may call it at most twice per answer; then answer with navigate_step.";

// This is the compact dump, with object keys in alphabetical order at each level. The required
// array keeps the order x0, y0, x1, y1, because arrays are not sorted.
std::string const REGION_SCHEMA =
    R"({"properties":{"x0":{"description":"left edge, 0-1000 across the screenshot","type":"number"},)"
    R"("x1":{"description":"right edge, 0-1000","type":"number"},)"
    R"("y0":{"description":"top edge, 0-1000 down the screenshot","type":"number"},)"
    R"("y1":{"description":"bottom edge, 0-1000","type":"number"}},)"
    R"("required":["x0","y0","x1","y1"],"type":"object"})";

TEST(LookToolOffer, FollowsTheContextInAFixedOrder)
{
    struct Case {
        LookContext context;
        std::uint8_t inspect_tools;
        Names expected;
    };
    // The mode picks among the tools that need the frame: 0 gives inspect, 1 gives read_text, 2
    // gives both, and a value such as 7 falls back to inspect. In contrast, recall and ui_tree
    // depend on their own slots and come after the frame tools in that order.
    for (auto const& c : std::vector<Case> {
             { test::look_context_with(true, 2, 0), 2, { "inspect", "read_text", "recall" } },
             { test::look_context_with(true, 0, 3), 1, { "read_text", "ui_tree" } },
             { test::look_context_with(true, 1, 1), 0, { "inspect", "recall", "ui_tree" } },
             { test::look_context_with(true, 0, 0), 7, { "inspect" } },
             // Present but empty slots offer nothing.
             { test::look_context_with(false, 0, 0), 2, {} },
             { LookContext {}, 2, {} },
         })
        EXPECT_EQ(offered_look_tools(c.context, c.inspect_tools), c.expected);
}

TEST(LookToolDeclarations, AreWrittenExactly)
{
    // Mode 1 would not offer inspect, yet it is declared here: build_look_tools follows the names
    // it is given and does not filter them again.
    auto tools = build_look_tools(1, Names { "inspect", "read_text", "recall" }, 1);
    std::string const budget =
        " You may call inspect, read_text and recall at most twice in total per answer; then answer with "
        "navigate_step.";
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].name, "inspect");
    EXPECT_EQ(tools[0].description, INSPECT + budget);
    EXPECT_EQ(tools[0].parameters.dump(), REGION_SCHEMA);
    EXPECT_EQ(tools[1].name, "read_text");
    EXPECT_EQ(tools[1].description, READ_TEXT + budget);
    EXPECT_EQ(tools[1].parameters.dump(), REGION_SCHEMA);
    EXPECT_EQ(tools[2].name, "recall");
    EXPECT_EQ(tools[2].description, RECALL_ONE + budget);
    EXPECT_EQ(tools[2].parameters.dump(),
              R"({"properties":{"turn":{"description":"the turn number from the list of earlier screens",)"
              R"("type":"integer"}},"required":["turn"],"type":"object"})");

    // The limit of 4 leaves no mark on these texts because recall is not among the names.
    auto two = build_look_tools(3, Names { "read_text", "ui_tree" }, 4);
    std::string const two_budget = " You may call read_text and ui_tree at most twice in total per answer; "
                                   "then answer with navigate_step.";
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].description, READ_TEXT + two_budget);
    EXPECT_EQ(two[1].name, "ui_tree");
    EXPECT_EQ(two[1].description, UI_TREE + two_budget);
    EXPECT_EQ(two[1].parameters.dump(), REGION_SCHEMA);
    EXPECT_EQ(look_region_parameters().dump(), REGION_SCHEMA);
}

// A limit of 1 asks for a single integer named turn; a larger one asks for an array named turns,
// and the limit then appears in both the description and the schema.
TEST(LookToolDeclarations, RecallShapeFollowsRecallMax)
{
    auto one = build_look_tools(0, Names { "recall" }, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].description, RECALL_ONE + ONE_BUDGET);

    auto three = build_look_tools(0, Names { "recall" }, 3);
    ASSERT_EQ(three.size(), 1u);
    // The order is fixed: tool text, turn limit, budget.
    EXPECT_EQ(three[0].description, RECALL_MANY + " Name at most 3 turns in one call." + ONE_BUDGET);
    EXPECT_EQ(
        three[0].parameters.dump(),
        R"({"properties":{"turns":{"description":"turn numbers from the list of earlier screens, at most 3",)"
        R"("items":{"type":"integer"},"type":"array"}},"required":["turns"],"type":"object"})");
}

TEST(LookToolDeclarations, TheReducedNoteGoesToTheFrameToolsInNoteModeOnly)
{
    for (std::uint8_t mode : { 0, 1, 2, 3 }) {
        auto tools = build_look_tools(mode, Names { "inspect", "read_text", "recall", "ui_tree" }, 2);
        std::string const budget =
            " You may call inspect, read_text, recall and ui_tree at most twice in total per "
            "answer; then answer with navigate_step.";
        // Only inspect and read_text get the note, since they work on the frame; recall and
        // ui_tree stay the same in each mode. It comes last, after the budget.
        std::string const note = mode == 2 ? NOTE : "";
        ASSERT_EQ(tools.size(), 4u);
        EXPECT_EQ(tools[0].description, INSPECT + budget + note);
        EXPECT_EQ(tools[1].description, READ_TEXT + budget + note);
        EXPECT_EQ(tools[2].description, RECALL_MANY + " Name at most 2 turns in one call." + budget);
        EXPECT_EQ(tools[3].description, UI_TREE + budget);
    }
    // No names means no declarations, even in the mode that adds the note.
    EXPECT_TRUE(build_look_tools(2, Names {}, 1).empty());
}

TEST(LookToolNames, AreRecognisedExactly)
{
    for (std::string_view name : { "recall", "read_text", "inspect", "ui_tree" })
        EXPECT_TRUE(is_look_tool(name)) << name;
    // Matching is case-sensitive and does no trimming, as the trailing space in the last name
    // shows. navigate_step is refused as well, although the budget sentence names it.
    for (std::string_view name :
         { "Recall", "READ_TEXT", "read text", "ui-tree", "navigate_step", "", "inspect " })
        EXPECT_FALSE(is_look_tool(name)) << name;
}

} // namespace
} // namespace korivane
