#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/expected_result.h"

namespace korivane {
namespace {

using nlohmann::json;

constexpr std::string_view DESCRIPTION =
    "What the screen will show right after the user does this step, in one short sentence. Put any text "
    "that will newly appear in double quotes, exactly as it will be displayed. Exactly \"no visible "
    "change\" when the step changes nothing visible.";
constexpr std::string_view FIELD_LINE =
    "- expected_result: one short sentence - what the screen will show right after this step, with any "
    "newly appearing text in double quotes exactly as displayed; exactly \"no visible change\" when the "
    "step changes nothing visible (required)";

json step_items(bool with_required)
{
    json items = { { "type", "object" },
                   { "properties",
                     { { "instruction", { { "type", "string" } } },
                       { "checkpoint", { { "type", "boolean" } } } } } };
    if (with_required)
        items["required"] = { "instruction", "checkpoint" };
    return items;
}

json tool_object(bool with_required)
{
    return { { "type", "function" },
             { "name", "navigate_step" },
             { "description", "Guide the user." },
             { "parameters",
               { { "type", "object" },
                 { "properties",
                   { { "steps", { { "type", "array" }, { "items", step_items(with_required) } } },
                     { "goal", { { "type", "string" } } } } },
                 { "required", { "steps", "goal" } } } } };
}

json property()
{
    return { { "type", "string" }, { "description", DESCRIPTION } };
}

TEST(ExpectedResultProperty, TextsAreExact)
{
    EXPECT_EQ(DESCRIPTION.size(), 239u);
    EXPECT_EQ(FIELD_LINE.size(), 234u);
}

TEST(ExpectedResultProperty, AddsToTheStepSchema)
{
    struct Case {
        std::string name;
        json schema;
        bool added;
        json expected;
    };
    auto with_property = [](json schema, json::json_pointer items, int required_copies) {
        schema[items / "properties" / "expected_result"] = property();
        for (int i = 0; i < required_copies; ++i)
            schema[items / "required"].push_back("expected_result");
        return schema;
    };
    json::json_pointer tool_items("/parameters/properties/steps/items");
    json::json_pointer format_items("/properties/steps/items");
    json format_schema = tool_object(true)["parameters"];

    json twice = tool_object(true);
    add_expected_result_property(twice);

    json existing = tool_object(true);
    existing[tool_items / "properties" / "expected_result"] = { { "type", "number" } };

    json only_in_array = { { "anyOf", json::array({ tool_object(true)["parameters"] }) } };
    json not_an_object = json::array({ tool_object(true) });
    json steps_without_items = { { "steps", { { "type", "array" } } }, { "note", "none" } };
    json items_is_array = { { "steps", { { "items", json::array({ step_items(true) }) } } } };

    // Two members that lead to a step schema: the one whose key sorts first wins.
    json two_members = { { "b_tool", tool_object(true) }, { "a_tool", tool_object(true) } };
    json two_members_expected = two_members;
    two_members_expected["a_tool"] = with_property(tool_object(true), tool_items, 1);

    // A "steps" member without a step schema does not stop the walk going into its members.
    json nested_in_steps = { { "steps", { { "inner", tool_object(false) } } } };
    json nested_in_steps_expected = { { "steps",
                                        { { "inner", with_property(tool_object(false), tool_items, 0) } } } };

    // An outer match wins over one nested inside it.
    json outer_and_inner = format_schema;
    outer_and_inner["properties"]["steps"]["items"]["properties"]["nested"] = tool_object(true);
    json outer_and_inner_expected = with_property(outer_and_inner, format_items, 1);

    for (auto const& c : std::vector<Case> {
             { "tool with required", tool_object(true), true,
               with_property(tool_object(true), tool_items, 1) },
             { "tool without required", tool_object(false), true,
               with_property(tool_object(false), tool_items, 0) },
             { "bare parameter schema", format_schema, true, with_property(format_schema, format_items, 1) },
             { "applied twice", twice, true, with_property(tool_object(true), tool_items, 2) },
             { "replaces an existing entry", existing, true,
               with_property(tool_object(true), tool_items, 1) },
             { "only inside an array", only_in_array, false, only_in_array },
             { "not an object", not_an_object, false, not_an_object },
             { "steps without items", steps_without_items, false, steps_without_items },
             { "items is an array", items_is_array, false, items_is_array },
             { "first key wins", two_members, true, two_members_expected },
             { "walk continues inside steps", nested_in_steps, true, nested_in_steps_expected },
             { "outer wins over inner", outer_and_inner, true, outer_and_inner_expected },
         }) {
        json schema = c.schema;
        EXPECT_EQ(add_expected_result_property(schema), c.added) << c.name;
        EXPECT_EQ(schema, c.expected) << c.name << "\n" << schema.dump(1);
    }
}

TEST(ExpectedResultProperty, RequiredEndsWithTheNewField)
{
    json schema = tool_object(true);
    add_expected_result_property(schema);
    auto const& required = schema["parameters"]["properties"]["steps"]["items"]["required"];
    EXPECT_EQ(required, json({ "instruction", "checkpoint", "expected_result" }));
    // Generic values keep their members in ascending key order when written.
    EXPECT_EQ(schema["parameters"]["properties"]["steps"]["items"]["properties"].dump(),
              R"({"checkpoint":{"type":"boolean"},"expected_result":{"description":)" +
                  json(std::string(DESCRIPTION)).dump() +
                  R"(,"type":"string"},"instruction":{"type":"string"}})");
}

TEST(ExpectedResultLine, InsertsAfterTheTargetElementLine)
{
    std::string const instruction_text =
        "\n\nIMPORTANT: Respond ONLY with a single valid JSON object — no markdown, "
        "no explanation.\n\nPer-step fields:\n- instruction: text (required)\n"
        "- target_element_id: integer id from the list (optional)\n\n"
        "Top-level fields (outside \"steps\", required):\n- goal: text\n";
    std::string const with_line =
        "\n\nIMPORTANT: Respond ONLY with a single valid JSON object — no markdown, "
        "no explanation.\n\nPer-step fields:\n- instruction: text (required)\n"
        "- target_element_id: integer id from the list (optional)\n" +
        std::string(FIELD_LINE) + "\n\nTop-level fields (outside \"steps\", required):\n- goal: text\n";
    struct Case {
        std::string name;
        std::string text;
        bool on;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { "flag off", instruction_text, false, instruction_text },
             { "flag on", instruction_text, true, with_line },
             { "last line without line feed", "fields:\n- target_element_id: id", true,
               "fields:\n- target_element_id: id\n" + std::string(FIELD_LINE) },
             { "no line feed before the anchor", "- target_element_id: id\nmore", true,
               "- target_element_id: id\nmore" },
             { "no anchor", "fields:\n- instruction: text\n", true, "fields:\n- instruction: text\n" },
             { "only the first anchor", "\n- target_element_id: a\n- target_element_id: b", true,
               "\n- target_element_id: a\n" + std::string(FIELD_LINE) + "\n- target_element_id: b" },
         }) {
        auto result = add_expected_result_line(c.text, c.on);
        EXPECT_EQ(result.view(), c.expected) << c.name;
        // Nothing inserted: the caller's own text comes back, not a copy.
        if (c.expected == c.text) {
            EXPECT_TRUE(result.is_borrowed()) << c.name;
            EXPECT_EQ(result.view().data(), c.text.data()) << c.name;
        }
    }
}

template<class T>
concept TakesInstructionText = requires(T&& text)
{
    add_expected_result_line(std::forward<T>(text), true);
};
template<class T>
concept GivesAView = requires(T&& prompt)
{
    std::forward<T>(prompt).view();
};

// The text handed back unchanged is borrowed, so whatever would leave it dangling does not compile:
// a temporary string as the instruction text, and a view of a temporary result.
TEST(ExpectedResultLine, RefusesWhatWouldLeaveTheTextDangling)
{
    static_assert(TakesInstructionText<std::string const&>);
    static_assert(TakesInstructionText<std::string&>);
    static_assert(TakesInstructionText<std::string_view>);
    static_assert(TakesInstructionText<char const(&)[5]>);
    static_assert(!TakesInstructionText<std::string>);
    static_assert(!TakesInstructionText<std::string&&>);

    static_assert(GivesAView<PromptText&>);
    static_assert(GivesAView<PromptText const&>);
    static_assert(!GivesAView<PromptText>);
    static_assert(std::is_convertible_v<PromptText const&, std::string_view>);
    static_assert(!std::is_convertible_v<PromptText, std::string_view>);

    // A temporary result can still be copied out whole.
    EXPECT_EQ(add_expected_result_line("text", true).str(), "text");
}

} // namespace
} // namespace korivane
