/*
 * Chooses the look tools a request may offer and writes the description and argument schema the
 * model sees for each. offered_look_tools reads the context and yields names; build_look_tools
 * takes such a list, words one budget sentence from the whole of it and passes each name to
 * declare_look_tool. The tools share one budget, so the list must be final before the declarations
 * are built.
 */
#include "router/look_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korivane {

namespace {

constexpr std::string_view READ_TEXT_TEXT =
    "Read the exact text in one region of the current screenshot before you answer. The text is recognised "
    "from the full-resolution screen, so it is exact where the screenshot is too small to read: a status "
    "bar, a small label, a number, a file name. Returns each line of text with its box. It reads characters "
    "only -- not bold or italic, size, colour, or which control is selected or checked. Coordinates are "
    "0-1000 across and down the screenshot.";
constexpr std::string_view INSPECT_TEXT =
    "Look at one region of the current screenshot at full resolution before you answer. Use it when a "
    "detail you need -- small text, the state of a small control, which of several similar icons -- is too "
    "small to read with confidence in the screenshot. Coordinates are 0-1000 across and down the "
    "screenshot.";
constexpr std::string_view UI_TREE_TEXT =
    "Read the accessibility information of one region of the current screen: each control's role and name, "
    "and its state -- on or off, selected, expanded, disabled -- or its value. It is exact where the "
    "screenshot is ambiguous: whether a switch is on, whether a button is greyed out, what an icon-only "
    "button is called, what a field contains. Coordinates are 0-1000 across and down the screenshot.";
constexpr std::string_view RECALL_ONE_TEXT =
    "Look again at the screenshot from an earlier turn of this session, exactly as it was sent then. Use it "
    "when you need something that was on an earlier screen and is neither on the current screen nor in "
    "your summary. The earlier screens are listed by turn in the message.";
constexpr std::string_view RECALL_MANY_TEXT =
    "Look again at screenshots from earlier turns of this session, exactly as they were sent then. Use it "
    "when you need something that was on earlier screens and is neither on the current screen nor in your "
    "summary -- including what changed between them. The earlier screens are listed by turn in the "
    "message.";
// Begins with a space because it is appended straight after the budget sentence, which ends in a
// full stop.
constexpr std::string_view REDUCED_NOTE =
    " The screenshot you were given was reduced to fit, so small text and small controls in it can be "
    "unreadable or misread.";

constexpr std::uint8_t INSPECT_MODE_NOTE = 2;

// Needs at least one name: with none, size() - 1 would wrap around and back() would be undefined,
// which is why build_look_tools returns early on an empty list. "Twice" is fixed text, so a change
// of LOOK_CALLS_PER_ANSWER has to be made here too.
std::string budget_sentence(std::span<std::string const> names)
{
    if (names.size() == 1)
        return " You may call it at most twice per answer; then answer with navigate_step.";
    // Commas join all names but the last: inspect, read_text and recall give "You may call
    // inspect, read_text and recall at most twice in total per answer".
    return fmt::format(
        " You may call {} and {} at most twice in total per answer; then answer with navigate_step.",
        fmt::join(names.first(names.size() - 1), ", "), names.back());
}

json::Value object_schema(json::Value properties, std::vector<std::string> required)
{
    return json::Value { { "type", "object" },
                         { "properties", std::move(properties) },
                         { "required", std::move(required) } };
}

} // namespace

std::vector<std::string> offered_look_tools(LookContext const& context, std::uint8_t inspect_tools)
{
    std::vector<std::string> names;
    // inspect_tools matters only when there is a frame. A frame, the value 2, a non-empty recall
    // list and no tree give inspect, read_text, recall.
    if (context.frame) {
        if (inspect_tools == 1) {
            names.emplace_back(LOOK_READ_TEXT);
        } else if (inspect_tools == 2) {
            names.emplace_back(LOOK_INSPECT);
            names.emplace_back(LOOK_READ_TEXT);
        } else {
            // Any value besides 1 and 2, 0 included, falls back to inspect alone.
            names.emplace_back(LOOK_INSPECT);
        }
    }
    if (context.recall && !context.recall->empty())
        names.emplace_back(LOOK_RECALL);
    if (context.ui_tree && !context.ui_tree->elements.empty())
        names.emplace_back(LOOK_UI_TREE);
    return names;
}

std::vector<LookToolDeclaration>
build_look_tools(std::uint8_t inspect_mode, std::span<std::string const> names, std::uint64_t recall_max)
{
    std::vector<LookToolDeclaration> tools;
    if (names.empty())
        return tools;
    std::string const sentence = budget_sentence(names);
    for (auto const& name : names)
        tools.push_back(declare_look_tool(name, sentence, inspect_mode, recall_max));
    return tools;
}

LookToolDeclaration declare_look_tool(std::string_view name, std::string_view budget_sentence,
                                      std::uint8_t inspect_mode, std::uint64_t recall_max)
{
    // Used by the read_text and inspect branches only; in other modes it is empty and adds
    // nothing.
    std::string_view const note = inspect_mode == INSPECT_MODE_NOTE ? REDUCED_NOTE : std::string_view {};
    if (name == LOOK_READ_TEXT)
        return { std::string(name), fmt::format("{}{}{}", READ_TEXT_TEXT, budget_sentence, note),
                 look_region_parameters() };
    if (name == LOOK_INSPECT)
        return { std::string(name), fmt::format("{}{}{}", INSPECT_TEXT, budget_sentence, note),
                 look_region_parameters() };
    if (name == LOOK_UI_TREE)
        return { std::string(name), fmt::format("{}{}", UI_TREE_TEXT, budget_sentence),
                 look_region_parameters() };
    // Whatever name is left is treated as recall. A recall_max of 0 or 1 declares a single integer
    // "turn", 2 or more an array "turns", so code reading the arguments must expect the shape that
    // was declared.
    if (recall_max < 2) {
        json::Value properties {
            { "turn",
              { { "type", "integer" },
                { "description", "the turn number from the list of earlier screens" } } }
        };
        return { std::string(name), fmt::format("{}{}", RECALL_ONE_TEXT, budget_sentence),
                 object_schema(std::move(properties), { "turn" }) };
    }
    json::Value properties {
        { "turns",
          { { "type", "array" },
            { "items", { { "type", "integer" } } },
            { "description",
              fmt::format("turn numbers from the list of earlier screens, at most {}", recall_max) } } }
    };
    // The limit is worded here as well as in the property above; a recall_max of 3 gives "Name at
    // most 3 turns in one call." The format supplies the space before "Name", as RECALL_MANY_TEXT
    // ends without one.
    return { std::string(name),
             fmt::format("{} Name at most {} turns in one call.{}", RECALL_MANY_TEXT, recall_max,
                         budget_sentence),
             object_schema(std::move(properties), { "turns" }) };
}

// Shared by read_text, inspect and ui_tree, so a change here alters all three declarations.
json::Value look_region_parameters()
{
    auto edge = [](std::string_view description) {
        return json::Value { { "type", "number" }, { "description", description } };
    };
    json::Value properties { { "x0", edge("left edge, 0-1000 across the screenshot") },
                             { "y0", edge("top edge, 0-1000 down the screenshot") },
                             { "x1", edge("right edge, 0-1000") },
                             { "y1", edge("bottom edge, 0-1000") } };
    return object_schema(std::move(properties), { "x0", "y0", "x1", "y1" });
}

// A new tool needs its name here and in offered_look_tools, and a branch in declare_look_tool,
// which would otherwise declare it as recall.
bool is_look_tool(std::string_view name)
{
    return name == LOOK_RECALL || name == LOOK_READ_TEXT || name == LOOK_INSPECT || name == LOOK_UI_TREE;
}

} // namespace korivane
