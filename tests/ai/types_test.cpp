#include <gtest/gtest.h>

#include "ai/answer_reader.h"
#include "ai/types.h"
#include "support/independent_json.h"

namespace korivane {
namespace {

GuidanceStep step_saying(std::string instruction, bool checkpoint = true)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.checkpoint = checkpoint;
    return step;
}

GuidanceStep full_step()
{
    GuidanceStep step;
    step.instruction = "Click \"Save\"";
    step.target_text = "Save";
    step.target_role = TargetRole::button;
    step.target_region = TargetRegion::top_left;
    step.target_nearby_text = "File";
    step.clipboard = "C:\\path/to";
    step.checkpoint = false;
    step.target_bbox = BBox { 120, 40, 180.5, 300 };
    step.target_element_id = 7;
    step.expected_result = "The dialog closes";
    return step;
}

NavigateStepResponse sample_answer()
{
    NavigateStepResponse answer;
    answer.steps = { full_step(), step_saying("Then press Enter") };
    answer.goal = "Save the file";
    answer.plan_outline = { "Open menu", "Save" };
    answer.state_summary = "Menu is open";
    answer.needs_input = true;
    answer.suggested_tasks = { "Print it" };
    answer.app_note = "Save is under File";
    return answer;
}

TEST(GuidanceTypes, AStepWithOnlyAnInstructionIsWrittenWithAllTenFields)
{
    std::string out;
    write_guidance_step(out, step_saying("Click OK"));
    EXPECT_EQ(out, R"({"instruction":"Click OK","target_text":null,"target_role":null,"target_region":null,)"
                   R"("target_nearby_text":null,"clipboard":null,"checkpoint":true,"target_bbox":null,)"
                   R"("target_element_id":null,"expected_result":null})");
}

TEST(GuidanceTypes, AFullStepIsWrittenInWireOrderInBothLayouts)
{
    std::string compact;
    write_guidance_step(compact, full_step());
    EXPECT_EQ(compact, R"({"instruction":"Click \"Save\"","target_text":"Save","target_role":"button",)"
                       R"("target_region":"top-left","target_nearby_text":"File","clipboard":"C:\\path/to",)"
                       R"("checkpoint":false,"target_bbox":[120.0,40.0,180.5,300.0],"target_element_id":7,)"
                       R"("expected_result":"The dialog closes"})");

    std::string indented;
    write_guidance_step_indented(indented, full_step());
    EXPECT_EQ(indented, R"({
  "instruction": "Click \"Save\"",
  "target_text": "Save",
  "target_role": "button",
  "target_region": "top-left",
  "target_nearby_text": "File",
  "clipboard": "C:\\path/to",
  "checkpoint": false,
  "target_bbox": [
    120.0,
    40.0,
    180.5,
    300.0
  ],
  "target_element_id": 7,
  "expected_result": "The dialog closes"
})");
}

TEST(GuidanceTypes, ABoxReadAsIntegersIsWrittenAsFloatingPoint)
{
    auto step = guidance_step_from_text(R"({"instruction":"x","target_bbox":[120, 40, 180, 300]})");
    ASSERT_TRUE(step.has_value()) << step.error().render();
    std::string out;
    write_guidance_step(out, *step);
    EXPECT_NE(out.find(R"("target_bbox":[120.0,40.0,180.0,300.0])"), std::string::npos) << out;
}

TEST(GuidanceTypes, AnAnswerWritesAbsentCountAsNullAndEmptyTextsAndLists)
{
    NavigateStepResponse answer;
    answer.steps = { step_saying("Go", false) };
    EXPECT_EQ(
        json::to_compact(answer),
        R"({"steps":[{"instruction":"Go","target_text":null,"target_role":null,"target_region":null,)"
        R"("target_nearby_text":null,"clipboard":null,"checkpoint":false,"target_bbox":null,)"
        R"("target_element_id":null,"expected_result":null}],"goal":"","plan_outline":[],)"
        R"("plan_completed_count":null,"state_summary":"","needs_input":false,"suggested_tasks":[],"keep":[],)"
        R"("app_note":""})");
}

TEST(GuidanceTypes, TheGenericValueFormListsKeysAlphabetically)
{
    NavigateStepResponse answer = sample_answer();
    answer.plan_completed_count = 1;
    answer.steps.resize(1);
    EXPECT_EQ(
        json::dump(navigate_step_response_to_value(answer)),
        R"({"app_note":"Save is under File","goal":"Save the file","keep":[],"needs_input":true,)"
        R"("plan_completed_count":1,"plan_outline":["Open menu","Save"],"state_summary":"Menu is open",)"
        R"("steps":[{"checkpoint":false,"clipboard":"C:\\path/to","expected_result":"The dialog closes",)"
        R"("instruction":"Click \"Save\"","target_bbox":[120.0,40.0,180.5,300.0],"target_element_id":7,)"
        R"("target_nearby_text":"File","target_region":"top-left","target_role":"button","target_text":"Save"}],)"
        R"("suggested_tasks":["Print it"]})");
    EXPECT_EQ(guidance_step_to_value(full_step()), navigate_step_response_to_value(answer)["steps"][0]);
}

TEST(GuidanceTypes, AConfidenceKeepsItsOwnDigitsOnlyInText)
{
    LocatedElement element { Rect { -8, 0, 1936, 1048 }, "Save", "Button", 0.9f };
    std::string out;
    write_located_element(out, element);
    EXPECT_EQ(
        out,
        R"({"bbox":{"x":-8,"y":0,"width":1936,"height":1048},"name":"Save","role":"Button","confidence":0.9})");
    EXPECT_EQ(
        json::dump(located_element_to_value(element)),
        R"({"bbox":{"height":1048,"width":1936,"x":-8,"y":0},"confidence":0.8999999761581421,"name":"Save","role":"Button"})");
}

TEST(GuidanceTypes, SmallRecordsAndTheirDiagnosticText)
{
    std::string rect;
    write_rect(rect, Rect { -1920, -8, 1920, 1080 });
    EXPECT_EQ(rect, R"({"x":-1920,"y":-8,"width":1920,"height":1080})");
    EXPECT_EQ(json::dump(rect_to_value(Rect { 10, 20, 30, 40 })),
              R"({"height":40,"width":30,"x":10,"y":20})");
    EXPECT_EQ(fmt::format("{}", Rect { -8, 0, 1936, 1048 }),
              "Rect { x: -8, y: 0, width: 1936, height: 1048 }");
    EXPECT_EQ(fmt::format("{}", Rect { 10, 20, 30, 40 }), "Rect { x: 10, y: 20, width: 30, height: 40 }");

    std::string chunk;
    write_stream_chunk_payload(chunk, StreamChunkPayload { "Click \"OK\"\n", 2 });
    EXPECT_EQ(chunk, R"({"delta":"Click \"OK\"\n","steps_seen":2})");

    std::vector<std::string> kinds;
    for (auto kind : { UserInputKind::task, UserInputKind::followup, UserInputKind::reply,
                       UserInputKind::correction, UserInputKind::next, UserInputKind::autopilot })
        kinds.push_back(json::dump(user_input_kind_to_value(kind)));
    EXPECT_EQ(kinds, (std::vector<std::string> { "\"task\"", "\"followup\"", "\"reply\"", "\"correction\"",
                                                 "\"next\"", "\"autopilot\"" }));
}

TEST(GuidanceTypes, EnumerationNamesRoundTripExactly)
{
    std::vector<std::string_view> roles;
    for (int i = 0; i <= static_cast<int>(TargetRole::other); ++i) {
        auto role = static_cast<TargetRole>(i);
        roles.push_back(target_role_name(role));
        EXPECT_EQ(parse_target_role(target_role_name(role)).value(), role);
    }
    EXPECT_EQ(roles,
              (std::vector<std::string_view> { "button", "tab", "link", "textbox", "menuitem", "checkbox",
                                               "radio", "combobox", "slider", "image", "heading", "other" }));
    std::vector<std::string_view> regions;
    for (int i = 0; i <= static_cast<int>(TargetRegion::bottom_right); ++i) {
        auto region = static_cast<TargetRegion>(i);
        regions.push_back(target_region_name(region));
        EXPECT_EQ(parse_target_region(target_region_name(region)).value(), region);
    }
    EXPECT_EQ(regions, (std::vector<std::string_view> { "top-left", "top-center", "top-right", "center-left",
                                                        "center", "center-right", "bottom-left",
                                                        "bottom-center", "bottom-right" }));
}

TEST(GuidanceTypes, OtherSpellingsOfNamesAreRefused)
{
    std::string const roles =
        "`button`, `tab`, `link`, `textbox`, `menuitem`, `checkbox`, `radio`, `combobox`, "
        "`slider`, `image`, `heading`, `other`";
    for (std::string text : { "Button", " button", "button ", "btn", "butto", "" })
        EXPECT_EQ(parse_target_role(text).error().render(),
                  "unknown variant `" + text + "`, expected one of " + roles);
    std::string const regions =
        "`top-left`, `top-center`, `top-right`, `center-left`, `center`, `center-right`, "
        "`bottom-left`, `bottom-center`, `bottom-right`";
    for (std::string text : { "centre", "middle", "top-centre", "Top-Left" })
        EXPECT_EQ(parse_target_region(text).error().render(),
                  "unknown variant `" + text + "`, expected one of " + regions);
}

TEST(GuidanceTypes, RoleFromJsonTextTakesAQuotedNameOrANullKeyedObject)
{
    struct Case {
        std::string text;
        std::optional<TargetRole> role;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { R"("button")", TargetRole::button, "" },
             { " \n\"tab\"\t ", TargetRole::tab, "" },
             { R"({"link":null})", TargetRole::link, "" },
             { R"( { "heading" : null } )", TargetRole::heading, "" },
             { R"("Button")", std::nullopt, "unknown variant `Button`, expected one of" },
             { R"(button)", std::nullopt, "expected value at line 1 column 1" },
             { R"("button" extra)", std::nullopt, "trailing characters at line 1 column 10" },
             { R"({"button":1})", std::nullopt, "invalid type: integer `1`, expected unit" },
             { R"({"button":null,"tab":null})", std::nullopt,
               "invalid value: map, expected map with a single key" },
             { R"(["button"])", std::nullopt, "invalid type: sequence, expected variant identifier" },
         }) {
        auto role = target_role_from_text(c.text);
        if (c.role) {
            ASSERT_TRUE(role.has_value()) << c.text << ": " << role.error().render();
            EXPECT_EQ(*role, *c.role);
        } else {
            ASSERT_FALSE(role.has_value()) << c.text;
            EXPECT_TRUE(role.error().render().starts_with(c.error))
                << c.text << ": " << role.error().render();
        }
    }
}

TEST(GuidanceTypes, CloneStepCopiesOrGivesNothingPastTheEnd)
{
    std::vector<GuidanceStep> steps { full_step(), step_saying("Two") };
    auto copy = clone_step(steps, 0);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, steps[0]);
    steps[0].target_text->append(" changed");
    EXPECT_EQ(copy->target_text, "Save");
    EXPECT_EQ(clone_step(steps, 1)->instruction, "Two");
    EXPECT_FALSE(clone_step(steps, 2).has_value());
    EXPECT_FALSE(clone_step({}, 0).has_value());
}

TEST(GuidanceTypes, EveryWrittenFormIsJsonAndReadsBack)
{
    NavigateStepResponse answer = sample_answer();
    answer.steps[1].target_text = "tab\there \x01 \xE2\x80\x94";
    answer.plan_completed_count = 18446744073709551615u;
    std::vector<std::string> texts;
    for (auto const& step : answer.steps) {
        std::string compact, indented;
        write_guidance_step(compact, step);
        write_guidance_step_indented(indented, step);
        texts.push_back(compact);
        texts.push_back(indented);
        for (auto const& text : { compact, indented }) {
            auto back = guidance_step_from_text(text);
            ASSERT_TRUE(back.has_value()) << back.error().render();
            EXPECT_EQ(*back, step);
        }
    }
    texts.push_back(json::to_compact(answer));
    texts.push_back(json::to_indented(answer));
    texts.push_back(json::dump(navigate_step_response_to_value(answer)));
    texts.push_back(json::dump(navigate_step_response_to_value(answer), json::Layout::indented));
    std::string located, chunk, rect;
    write_located_element(located, LocatedElement { Rect { -8, 0, 1, 2 }, "n", "r", 0.25f });
    write_stream_chunk_payload(chunk, StreamChunkPayload { "\"", 0 });
    write_rect(rect, Rect {});
    texts.insert(texts.end(), { located, chunk, rect });
    EXPECT_TRUE(testing_support::independent_parser_accepts(texts));

    auto back = navigate_step_response_from_text(json::to_indented(answer));
    ASSERT_TRUE(back.has_value()) << back.error().render();
    EXPECT_EQ(*back, answer);
    auto from_value = navigate_step_response_from_value(navigate_step_response_to_value(answer));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().render();
    EXPECT_EQ(*from_value, answer);
}

} // namespace
} // namespace korivane
