/*
 * Gives the guidance records and their enumerations plain named functions over the generic JSON
 * layer. The field names, their order and the enumeration names come from the descriptions in the
 * header, so a change there changes what these functions write and accept.
 */
#include "ai/types.h"

namespace korivane {

json::Value guidance_step_to_value(GuidanceStep const& step)
{
    return json::to_value(step);
}

json::Value navigate_step_response_to_value(NavigateStepResponse const& response)
{
    return json::to_value(response);
}

json::Value located_element_to_value(LocatedElement const& element)
{
    return json::to_value(element);
}

json::Value user_input_kind_to_value(UserInputKind kind)
{
    return json::to_value(kind);
}

void write_guidance_step(std::string& out, GuidanceStep const& step)
{
    json::append_compact(out, step);
}

void write_guidance_step_indented(std::string& out, GuidanceStep const& step)
{
    json::append_indented(out, step);
}

void write_located_element(std::string& out, LocatedElement const& element)
{
    json::append_compact(out, element);
}

void write_stream_chunk_payload(std::string& out, StreamChunkPayload const& payload)
{
    json::append_compact(out, payload);
}

std::string_view target_role_name(TargetRole role)
{
    return json::wire_name(role);
}

std::string_view target_region_name(TargetRegion region)
{
    return json::wire_name(region);
}

Result<TargetRole> parse_target_role(std::string_view text)
{
    return json::parse_wire_name<TargetRole>(text);
}

Result<TargetRegion> parse_target_region(std::string_view text)
{
    return json::parse_wire_name<TargetRegion>(text);
}

Result<TargetRole> target_role_from_text(std::string_view text)
{
    // Reads JSON text, so the name needs its quotes: "button" with them is accepted here, while
    // parse_target_role takes the bare word.
    return json::from_text<TargetRole>(text);
}

std::optional<GuidanceStep> clone_step(std::vector<GuidanceStep> const& steps, std::size_t index)
{
    // Checked first because indexing a vector tests no bounds: with two steps, index 2 gives
    // nothing, as does index 0 of an empty list.
    if (index >= steps.size())
        return std::nullopt;
    return steps[index];
}

} // namespace korivane
