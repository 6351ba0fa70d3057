#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "gfx/rect_json.h"
#include "util/json/json.h"
#include "util/result.h"

// The model's guidance answer and the small records that travel with it between the backend, the
// panel and the stored files.
namespace korivane {

// The kind of control a step points at.
enum class TargetRole {
    button,
    tab,
    link,
    textbox,
    menuitem,
    checkbox,
    radio,
    combobox,
    slider,
    image,
    heading,
    other
};

// The cell of a three-by-three grid over the screenshot that holds the target.
enum class TargetRegion {
    top_left,
    top_center,
    top_right,
    center_left,
    center,
    center_right,
    bottom_left,
    bottom_center,
    bottom_right,
};

// What kind of input started a turn.
enum class UserInputKind { task, followup, reply, correction, next, autopilot };

constexpr auto json_enum(json::Tag<TargetRole>)
{
    return json::enumeration<TargetRole>("button", "tab", "link", "textbox", "menuitem", "checkbox", "radio",
                                         "combobox", "slider", "image", "heading", "other");
}
constexpr auto json_enum(json::Tag<TargetRegion>)
{
    // The American spelling only: "centre" names no region.
    return json::enumeration<TargetRegion>("top-left", "top-center", "top-right", "center-left", "center",
                                           "center-right", "bottom-left", "bottom-center", "bottom-right");
}
constexpr auto json_enum(json::Tag<UserInputKind>)
{
    return json::enumeration<UserInputKind>("task", "followup", "reply", "correction", "next", "autopilot");
}

// A box as [ymin, xmin, ymax, xmax] on the 0–1000 grid over the screenshot sent to the model.
using BBox = std::array<double, 4>;

// One step of the plan.
struct GuidanceStep {
    std::string instruction;
    std::optional<std::string> target_text;
    std::optional<TargetRole> target_role;
    std::optional<TargetRegion> target_region;
    std::optional<std::string> target_nearby_text;
    std::optional<std::string> clipboard;
    // True: the step waits for the user to confirm it; an answer that leaves it out gets true.
    bool checkpoint = true;
    std::optional<BBox> target_bbox;
    std::optional<std::uint32_t> target_element_id;
    std::optional<std::string> expected_result;

    bool operator==(GuidanceStep const&) const = default;
};

// The whole answer of the model's navigate_step call.
struct NavigateStepResponse {
    std::vector<GuidanceStep> steps;
    std::string goal;
    std::vector<std::string> plan_outline;
    std::optional<std::uint64_t> plan_completed_count;
    std::string state_summary;
    bool needs_input = false;
    std::vector<std::string> suggested_tasks;
    std::vector<std::string> keep;
    std::string app_note;

    bool operator==(NavigateStepResponse const&) const = default;
};

// A box the user rejected with the Wrong button, with the target text of the step that pointed
// there (empty when it had none). Written by the panel, only read here.
struct AvoidEntry {
    Rect bbox;
    std::string target;

    bool operator==(AvoidEntry const&) const = default;
};

// Where a step's target was found on the screen; `role` is the locator's own free text.
struct LocatedElement {
    Rect bbox;
    std::string name;
    std::string role;
    float confidence = 0;

    bool operator==(LocatedElement const&) const = default;
};

// The payload of the stream_chunk event.
struct StreamChunkPayload {
    std::string delta;
    std::uint64_t steps_seen = 0;

    bool operator==(StreamChunkPayload const&) const = default;
};

// --- tolerant field conversions ---
// A model's answer is read strictly only where nothing can go on without the value; every other
// field goes through one of these, which never fail: what they cannot use becomes absent or empty.
// "Blank" means empty or Unicode white space only; lengths count Unicode scalar values.

// Null, blank text, or anything but a string → absent; other strings unchanged (not trimmed).
std::optional<std::string> optional_text_from_value(json::Value const& value);
// The exact wire name, or a one-key object {"<wire name>": null}; anything else → absent.
std::optional<TargetRole> target_role_from_value(json::Value const& value);
std::optional<TargetRegion> target_region_from_value(json::Value const& value);
// A flat box of four numbers as it is, or a list of [x, y, …] points → [min y, min x, max y, max x];
// anything else (other lengths, non-numbers, an empty list) → nothing.
std::optional<BBox> bbox_from_value(json::Value const& value);
// An integer 0..4294967295 (also written 12.0 or 1.2e1), or a string of ASCII digits with an
// optional "+" and white space around it; anything else → absent.
std::optional<std::uint32_t> element_id_from_value(json::Value const& value);
// A JSON integer written without fraction or exponent, 0..2^64-1; anything else → absent.
std::optional<std::uint64_t> count_from_value(json::Value const& value);
// Lists of texts: trimmed strings, blank or over-long ones skipped (not shortened), up to a cap.
std::vector<std::string> plan_outline_from_value(json::Value const& value);    // 70 characters, 8 entries
std::vector<std::string> suggested_tasks_from_value(json::Value const& value); // 80, 3, repeats dropped
std::vector<std::string> keep_from_value(json::Value const& value);            // 200, 5
// A string trimmed; anything else → empty.
std::string note_from_value(json::Value const& value);

// --- JSON descriptions ---

constexpr auto json_record(json::Tag<GuidanceStep>)
{
    return json::record(
        "GuidanceStep", json::required("instruction", &GuidanceStep::instruction),
        json::field("target_text", &GuidanceStep::target_text,
                    json::from_any_value(&optional_text_from_value)),
        json::field("target_role", &GuidanceStep::target_role, json::from_any_value(&target_role_from_value)),
        json::field("target_region", &GuidanceStep::target_region,
                    json::from_any_value(&target_region_from_value)),
        json::field("target_nearby_text", &GuidanceStep::target_nearby_text,
                    json::from_any_value(&optional_text_from_value)),
        json::field("clipboard", &GuidanceStep::clipboard, json::from_any_value(&optional_text_from_value)),
        json::field("checkpoint", &GuidanceStep::checkpoint),
        json::field("target_bbox", &GuidanceStep::target_bbox, json::from_any_value(&bbox_from_value)),
        json::field("target_element_id", &GuidanceStep::target_element_id,
                    json::from_any_value(&element_id_from_value)),
        json::field("expected_result", &GuidanceStep::expected_result,
                    json::from_any_value(&optional_text_from_value)));
}

constexpr auto json_record(json::Tag<NavigateStepResponse>)
{
    using R = NavigateStepResponse;
    return json::record(
        "NavigateStepResponse", json::required("steps", &R::steps), json::field("goal", &R::goal),
        json::field("plan_outline", &R::plan_outline, json::from_any_value(&plan_outline_from_value)),
        json::field("plan_completed_count", &R::plan_completed_count,
                    json::from_any_value(&count_from_value)),
        json::field("state_summary", &R::state_summary), json::field("needs_input", &R::needs_input),
        json::field("suggested_tasks", &R::suggested_tasks,
                    json::from_any_value(&suggested_tasks_from_value)),
        json::field("keep", &R::keep, json::from_any_value(&keep_from_value)),
        json::field("app_note", &R::app_note, json::from_any_value(&note_from_value)));
}

constexpr auto json_record(json::Tag<AvoidEntry>)
{
    return json::record("AvoidEntry", json::required("bbox", &AvoidEntry::bbox),
                        json::required("target", &AvoidEntry::target));
}

constexpr auto json_record(json::Tag<LocatedElement>)
{
    return json::record("LocatedElement", json::field("bbox", &LocatedElement::bbox),
                        json::field("name", &LocatedElement::name),
                        json::field("role", &LocatedElement::role),
                        json::field("confidence", &LocatedElement::confidence));
}

constexpr auto json_record(json::Tag<StreamChunkPayload>)
{
    return json::record("StreamChunkPayload", json::field("delta", &StreamChunkPayload::delta),
                        json::field("steps_seen", &StreamChunkPayload::steps_seen));
}

// --- writers ---
// Generic values (keys in ascending order, 32-bit floats widened to 64 bits).
json::Value guidance_step_to_value(GuidanceStep const& step);
json::Value navigate_step_response_to_value(NavigateStepResponse const& response);
json::Value located_element_to_value(LocatedElement const& element);
json::Value user_input_kind_to_value(UserInputKind kind);

// Text, appended to `out`, fields in wire order. Compact unless named indented.
void write_guidance_step(std::string& out, GuidanceStep const& step);
void write_guidance_step_indented(std::string& out, GuidanceStep const& step);
void write_located_element(std::string& out, LocatedElement const& element);
void write_stream_chunk_payload(std::string& out, StreamChunkPayload const& payload);

// --- enumeration names ---
std::string_view target_role_name(TargetRole role);
std::string_view target_region_name(TargetRegion region);
// Exact, case-sensitive wire names, no trimming; otherwise "unknown variant `x`, expected one of …".
Result<TargetRole> parse_target_role(std::string_view text);
Result<TargetRegion> parse_target_region(std::string_view text);
// A JSON text holding only the quoted wire name (white space around it allowed), or a one-key
// object {"<wire name>": null}.
Result<TargetRole> target_role_from_text(std::string_view text);

// A full copy of the step at `index`, or nothing past the end of the list.
std::optional<GuidanceStep> clone_step(std::vector<GuidanceStep> const& steps, std::size_t index);

} // namespace korivane

