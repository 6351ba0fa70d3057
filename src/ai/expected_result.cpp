/*
 * Extends two descriptions of a guidance step with the same extra field: the JSON schema, edited
 * in place, and the instruction prose, rebuilt as a new string. The schema side recurses through
 * nested objects until one step schema accepts the property. The prose side makes one insertion,
 * and copies the text only when it has a place to insert.
 */
#include "ai/expected_result.h"

#include <string>

namespace korivane {

namespace {

constexpr std::string_view PROPERTY_KEY = "expected_result";
constexpr std::string_view PROPERTY_DESCRIPTION =
    "What the screen will show right after the user does this step, in one short sentence. Put any "
    "text that will newly appear in double quotes, exactly as it will be displayed. Exactly \"no "
    "visible change\" when the step changes nothing visible.";
constexpr std::string_view FIELD_LINE =
    "- expected_result: one short sentence - what the screen will show right after this step, with any "
    "newly appearing text in double quotes exactly as displayed; exactly \"no visible change\" when the "
    "step changes nothing visible (required)";
// The leading newline ties the match to the start of a line, so a mention of the key in
// mid-sentence is not taken for the field line.
constexpr std::string_view FIELD_LINE_ANCHOR = "\n- target_element_id:";

nlohmann::json* object_member(nlohmann::json& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

bool add_to_step_schema(nlohmann::json& object)
{
    // Nothing is written until the whole path is known to exist, so a false return leaves the
    // schema unchanged.
    auto* steps = object_member(object, "steps");
    auto* items = steps ? object_member(*steps, "items") : nullptr;
    auto* properties = items ? object_member(*items, "properties") : nullptr;
    if (!properties || !properties->is_object())
        return false;
    (*properties)[std::string(PROPERTY_KEY)] = nlohmann::json {
        { "type", "string" },
        { "description", PROPERTY_DESCRIPTION },
    };
    if (auto* required = object_member(*items, "required"); required && required->is_array())
        required->push_back(PROPERTY_KEY);
    return true;
}

} // namespace

bool add_expected_result_property(nlohmann::json& schema)
{
    if (!schema.is_object())
        return false;
    // The object itself is tried before its members. For {"properties": {"steps": ...}} the outer
    // object fails and the recursion succeeds one level down, at the object that holds "steps".
    if (add_to_step_schema(schema))
        return true;
    // nlohmann::json keeps object members in a std::map, so this visits keys in ascending byte order.
    for (auto& member : schema) {
        if (add_expected_result_property(member))
            return true;
    }
    return false;
}

PromptText add_expected_result_line(std::string_view instruction_text, bool on)
{
    if (!on)
        return PromptText::borrowed(instruction_text);
    auto anchor = instruction_text.find(FIELD_LINE_ANCHOR);
    if (anchor == std::string_view::npos)
        return PromptText::borrowed(instruction_text);
    // Searching from `anchor` itself would find the anchor's own newline and insert before the
    // target line instead of after it.
    auto line_end = instruction_text.find('\n', anchor + 1);
    if (line_end == std::string_view::npos)
        line_end = instruction_text.size();
    std::string text;
    text.reserve(instruction_text.size() + 1 + FIELD_LINE.size());
    text.append(instruction_text.substr(0, line_end));
    text.push_back('\n');
    text.append(FIELD_LINE);
    // The remainder starts with the old line's newline, which now ends the inserted line; it is
    // empty when the anchor line was the last.
    text.append(instruction_text.substr(line_end));
    return PromptText::owned(std::move(text));
}

} // namespace korivane
