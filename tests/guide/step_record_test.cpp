/*
 * Checks how recorded_steps_from_guidance turns planned guidance steps into the records kept of a
 * session. Each step gives one record in the same order, carrying over its texts and turning the
 * role into a capitalised string. The records start in the state of a step whose target has not
 * been located. The first test walks through the role names; the second compares whole records and
 * then spells out the starting values.
 */
#include <gtest/gtest.h>

#include "guide/step_record.h"

namespace korivane {
namespace {

TEST(StepRecords, RoleNamesAreCapitalised)
{
    struct Case {
        TargetRole role;
        std::string name;
    };
    for (auto const& c : std::vector<Case> {
             { TargetRole::button, "Button" },
             { TargetRole::tab, "Tab" },
             { TargetRole::link, "Link" },
             { TargetRole::textbox, "Textbox" },
             { TargetRole::menuitem, "Menuitem" },
             { TargetRole::checkbox, "Checkbox" },
             { TargetRole::radio, "Radio" },
             { TargetRole::combobox, "Combobox" },
             { TargetRole::slider, "Slider" },
             { TargetRole::image, "Image" },
             { TargetRole::heading, "Heading" },
             { TargetRole::other, "Other" },
         }) {
        GuidanceStep step;
        step.instruction = "x";
        step.target_role = c.role;
        std::vector<GuidanceStep> const steps { step };
        EXPECT_EQ(recorded_steps_from_guidance(steps).at(0).target_role, c.name);
    }
}

TEST(StepRecords, CopyTheStepsTextsAndStartUnlocated)
{
    GuidanceStep full;
    full.instruction = "Type the invoice number";
    full.target_text = "Invoice";
    full.target_role = TargetRole::textbox;
    full.target_region = TargetRegion::top_left;
    full.target_nearby_text = "Customer";
    full.clipboard = "17";
    full.checkpoint = false;
    // Region, nearby text, box and element id are filled in on purpose: the expected record below
    // names none of them, so a conversion that let one reach the record would break the
    // comparison.
    full.target_bbox = BBox { 1, 2, 3, 4 };
    full.target_element_id = 9;
    GuidanceStep bare;
    bare.instruction = "Press Enter";

    std::vector<GuidanceStep> const steps { full, bare };
    auto const records = recorded_steps_from_guidance(steps);

    RecordedStep first;
    first.instruction = "Type the invoice number";
    first.target_text = "Invoice";
    first.target_role = "Textbox";
    first.clipboard = "17";
    first.checkpoint = false;
    RecordedStep second;
    second.instruction = "Press Enter";
    // The bare step does not set its checkpoint, so true here is the default of a guidance step.
    second.checkpoint = true;
    EXPECT_EQ(records, (std::vector<RecordedStep> { first, second }));
    // These values are checked one by one because the comparison above takes them from a
    // default-built record on both sides and would pass whatever the defaults were.
    EXPECT_TRUE(std::holds_alternative<PointerMiss>(records[1].pointer));
    EXPECT_EQ(records[1].mark_scale, 1.0f);
    EXPECT_EQ(records[1].caption_bottom_inset, 0u);
    EXPECT_FALSE(records[1].redacted);
    EXPECT_EQ(records[1].total_ms, std::nullopt);
    EXPECT_TRUE(recorded_steps_from_guidance({}).empty());
}

} // namespace
} // namespace korivane
