/*
 * Builds the JSON values that tell each model provider what a navigate_step answer may contain.
 * The chat, Anthropic and Gemini forms wrap the same parameters_schema in their own envelopes and
 * differ only in the tool description, the bounding-box wording and the member names around the
 * schema. The flat form is not built from scratch but copied out of a finished chat tool, so it
 * keeps whatever was added to that tool beforehand. The Ollama schema is assembled separately and
 * shares just the small helpers, so a field added to parameters_schema does not reach Ollama until
 * it is added there too.
 */
#include "router/clients/navigate_step_schema.h"

#include <string_view>

namespace korivane {

namespace {

using json::Value;

constexpr std::string_view TOOL_NAME = "navigate_step";

constexpr std::string_view CHAT_TOOL_DESCRIPTION =
    "Provide navigation instructions for the user. Return one or more steps.";
// The Gemini declaration uses this wording as well, so an edit here changes what both providers
// read.
constexpr std::string_view ANTHROPIC_TOOL_DESCRIPTION =
    "Provide navigation instructions for the user. Return one or more steps. Steps with "
    "checkpoint=true will wait for the user to complete the action before proceeding.";

constexpr std::string_view CHAT_BBOX_DESCRIPTION =
    "Bounding box of the target element as [ymin, xmin, ymax, xmax] in NORMALIZED 0-1000 coordinates "
    "(0 = top/left edge, 1000 = bottom/right edge of the image, regardless of pixel size). Omit when no "
    "target_text.";
constexpr std::string_view ANTHROPIC_BBOX_DESCRIPTION =
    "Bounding box of the target element as [ymin, xmin, ymax, xmax] in NORMALIZED 0-1000 coordinates: "
    "0 = top/left edge of the image, 1000 = bottom/right edge, regardless of pixel size. Tightly wrap "
    "the element. Omit when no target_text.";
// Gemini is pointed at its own detection coordinates, yet the order and the 0-1000 range are the
// same as in the other two wordings, so boxes from all the providers can be read alike.
constexpr std::string_view GEMINI_BBOX_DESCRIPTION =
    "Bounding box of the target element as [ymin, xmin, ymax, xmax] in your native object-detection "
    "coordinate system (normalized 0-1000). The box should tightly wrap the target element. Omit when "
    "no target_text.";

constexpr std::string_view ELEMENT_ID_DESCRIPTION =
    "Id of the target element from the [Screen Elements] list in the message, when the target appears "
    "there. Only ids from the list \u2014 never invent one. Omit when the target is not listed or no "
    "list is present. Still fill target_text.";
// The length is asked for in words only; the schema puts no maxLength on the goal.
constexpr std::string_view GOAL_DESCRIPTION =
    "The user's overall objective as a short title in your own words, at most about 60 characters, in "
    "the user's language. The user sees it as the name of their task, so never copy their message into "
    "it: their own words stay in the conversation for you to read. Set it from their first request. "
    "When they add detail or a constraint later, fold it into the existing goal rather than replacing "
    "it, keeping it short. Replace the goal outright only when the user genuinely switches to a "
    "different task. Omit or leave empty to keep the current goal unchanged.";
// The upper bound of 8 is repeated as maxItems in parameters_schema, and the two must change
// together. The lower bound of 2 stands only in this text.
constexpr std::string_view PLAN_OUTLINE_DESCRIPTION =
    "A short route overview toward the goal, like a map app's route overview rather than turn-by-turn "
    "directions (that is steps/instruction): 2-8 short plain-language milestones. The user watches it "
    "as their progress. [Planned route] in the message shows the list you set earlier. Send a new list "
    "only when the route itself changes (a step failed, the screen is not what the plan expected, the "
    "user changed the goal), with the milestones already done kept at its front, in order. Omit it to "
    "leave the list as it is, which is the normal case once it is set; omit it entirely on a simple "
    "one-step task.";
// The count is a number of finished milestones, not an index: with milestones A, B and C, a value
// of 2 means that A and B are done and C is under way.
constexpr std::string_view PLAN_COMPLETED_COUNT_DESCRIPTION =
    "How many of the plan's milestones are done, counting from the first: 0 means still on the first "
    "one, 1 means the first is done and you are on the second. When a milestone finishes, send this and "
    "leave plan_outline out. When you do send a new plan_outline, count against the new list. Omit it "
    "to leave the count as it is.";
constexpr std::string_view KEEP_DESCRIPTION =
    "Facts the user may still need after they leave the screen, each copied exactly as it was shown, "
    "and only what was shown in full: never a value you completed yourself. Kept notes are never "
    "rewritten and come back on every later turn: add a fact once, and never repeat one already kept. "
    "Omit when there is nothing new.";
constexpr std::string_view APP_NOTE_DESCRIPTION =
    "Only when the prompt asks for a learned note: that one line. Otherwise omit.";
constexpr std::string_view STATE_SUMMARY_DESCRIPTION =
    "Your ONLY memory between turns \u2014 earlier turns are truncated away. Rewrite it in full each "
    "turn, carrying: the user's GOAL in their own words (verbatim until they change it), any "
    "CONSTRAINTS they stated, what is DONE, and anything TRIED THAT FAILED. Never assume an earlier "
    "turn is still visible. Facts to keep for the rest of the session go in keep, not here.";
// The limit of 3 is matched by maxItems in both schemas. The 80 characters are a request here,
// while the Ollama schema states them as maxLength.
constexpr std::string_view SUGGESTED_TASKS_DESCRIPTION =
    "Up to 3 short next-task suggestions the user might ask for, ONLY when the current task looks "
    "complete or no task is in progress. Each under 80 characters, in the user's language. Omit "
    "mid-sequence.";

// The declared orders of TargetRole and TargetRegion.
Value role_enum()
{
    return Value { { "type", "string" },
                   { "enum",
                     { "button", "tab", "link", "textbox", "menuitem", "checkbox", "radio", "combobox",
                       "slider", "image", "heading", "other" } } };
}

// Names the cells of a three-by-three grid, row first and column second, with the middle cell
// called plain "center". Only parameters_schema uses it; the Ollama schema has no target_region.
Value region_enum()
{
    return Value { { "type", "string" },
                   { "enum",
                     { "top-left", "top-center", "top-right", "center-left", "center", "center-right",
                       "bottom-left", "bottom-center", "bottom-right" } } };
}

// For fields whose name and type have to speak for themselves, since no description is sent with
// them.
Value typed(std::string_view type)
{
    return Value { { "type", type } };
}

Value described(std::string_view type, std::string_view description)
{
    return Value { { "type", type }, { "description", description } };
}

// Leaves the list unbounded and undescribed; the caller adds maxItems and a description to the
// returned value where it wants them.
Value text_list()
{
    return Value { { "type", "array" }, { "items", typed("string") } };
}

// The box wording is the one part that varies by provider. The schema is put together from the
// inside out, step fields first, then the step, then the answer, because each finished part is
// moved into the next and must not be touched afterwards.
Value parameters_schema(std::string_view bbox_description)
{
    Value step_properties = Value::object();
    step_properties["instruction"] = typed("string");
    step_properties["target_text"] = typed("string");
    step_properties["target_role"] = role_enum();
    step_properties["target_region"] = region_enum();
    step_properties["target_nearby_text"] = typed("string");
    step_properties["clipboard"] = typed("string");
    step_properties["checkpoint"] = typed("boolean");
    // Equal minimum and maximum fix the length at four numbers, in the order ymin, xmin, ymax,
    // xmax. A box over the top left quarter of the image is [0, 0, 500, 500] whatever the pixel
    // size; one over the top right quarter is [0, 500, 500, 1000].
    step_properties["target_bbox"] = Value { { "type", "array" },
                                             { "items", typed("number") },
                                             { "minItems", 4 },
                                             { "maxItems", 4 },
                                             { "description", bbox_description } };
    step_properties["target_element_id"] = described("integer", ELEMENT_ID_DESCRIPTION);

    Value step = Value::object();
    step["type"] = "object";
    // The target fields stay optional, so a step that points at nothing on the screen is still
    // valid.
    step["required"] = Value::array({ "instruction", "checkpoint" });
    step["properties"] = std::move(step_properties);

    Value plan_outline = text_list();
    plan_outline["maxItems"] = 8;
    plan_outline["description"] = PLAN_OUTLINE_DESCRIPTION;
    // No maxItems here, unlike the two other text lists: the description limits what is added per
    // turn by asking for new facts only.
    Value keep = text_list();
    keep["description"] = KEEP_DESCRIPTION;
    Value suggested_tasks = text_list();
    suggested_tasks["maxItems"] = 3;
    suggested_tasks["description"] = SUGGESTED_TASKS_DESCRIPTION;

    Value properties = Value::object();
    properties["steps"] = Value { { "type", "array" }, { "items", std::move(step) } };
    properties["goal"] = described("string", GOAL_DESCRIPTION);
    properties["plan_outline"] = std::move(plan_outline);
    properties["plan_completed_count"] = described("integer", PLAN_COMPLETED_COUNT_DESCRIPTION);
    properties["keep"] = std::move(keep);
    properties["app_note"] = described("string", APP_NOTE_DESCRIPTION);
    properties["state_summary"] = described("string", STATE_SUMMARY_DESCRIPTION);
    properties["needs_input"] = typed("boolean");
    properties["suggested_tasks"] = std::move(suggested_tasks);

    Value schema = Value::object();
    schema["type"] = "object";
    // The goal and plan fields must stay out of this list, because their descriptions give leaving
    // them out a meaning: the current value is kept. The summary is required since the model is
    // told that it is its only memory between turns.
    schema["required"] = Value::array({ "steps", "state_summary", "needs_input" });
    schema["properties"] = std::move(properties);
    return schema;
}

// JSON Schema counts maxLength in characters, not in bytes, so text outside ASCII gets the same
// room.
Value bounded_text(int max_length)
{
    return Value { { "type", "string" }, { "maxLength", max_length } };
}

} // namespace

json::Value build_navigate_step_tool()
{
    return Value { { "type", "function" },
                   { "function",
                     { { "name", TOOL_NAME },
                       { "description", CHAT_TOOL_DESCRIPTION },
                       { "parameters", parameters_schema(CHAT_BBOX_DESCRIPTION) } } } };
}

// Members that are absent are left out rather than set to null, and an input without a "function"
// object yields just {"type": "function"}. The members are copied, so the chat tool stays usable.
json::Value flat_navigate_step_tool(json::Value const& chat_tool)
{
    Value flat = Value::object();
    flat["type"] = "function";
    if (chat_tool.is_object()) {
        if (auto function = chat_tool.find("function");
            function != chat_tool.end() && function->is_object()) {
            for (char const* key : { "name", "description", "parameters" }) {
                if (auto member = function->find(key); member != function->end())
                    flat[key] = *member;
            }
        }
    }
    return flat;
}

json::Value build_anthropic_navigate_step_tool()
{
    // The cache_control entry marks the tool as the end of a prefix that Anthropic may cache for a
    // short time, so that later requests with an identical prefix can reuse it. The schema goes
    // under "input_schema", the name this provider expects.
    return Value { { "name", TOOL_NAME },
                   { "description", ANTHROPIC_TOOL_DESCRIPTION },
                   { "cache_control", { { "type", "ephemeral" } } },
                   { "input_schema", parameters_schema(ANTHROPIC_BBOX_DESCRIPTION) } };
}

json::Value build_gemini_navigate_step_declaration()
{
    return Value { { "name", TOOL_NAME },
                   { "description", ANTHROPIC_TOOL_DESCRIPTION },
                   { "parameters", parameters_schema(GEMINI_BBOX_DESCRIPTION) } };
}

// Leaves out target_region, target_nearby_text, the goal and plan fields, keep and app_note. The
// limits hold down the length of each text, for example 400 characters for an instruction and 80
// for a target text.
json::Value build_ollama_format_schema()
{
    Value step_properties = Value::object();
    step_properties["instruction"] = bounded_text(400);
    step_properties["target_text"] = bounded_text(80);
    step_properties["target_role"] = role_enum();
    step_properties["clipboard"] = bounded_text(2000);
    step_properties["target_bbox"] = Value { { "type", "array" }, { "items", typed("number") } };
    step_properties["target_element_id"] = typed("integer");
    step_properties["checkpoint"] = typed("boolean");

    Value step = Value::object();
    step["type"] = "object";
    // Stricter than the hosted schema, which leaves target_text optional;
    // OLLAMA_JSON_ONLY_INSTRUCTION goes with this requirement.
    step["required"] = Value::array({ "instruction", "target_text", "checkpoint" });
    step["properties"] = std::move(step_properties);

    Value properties = Value::object();
    // At least one step is demanded here, but finish_ollama_answer still has to cope with none,
    // because the resend in plain JSON mode carries no schema.
    properties["steps"] = Value { { "type", "array" }, { "minItems", 1 }, { "items", std::move(step) } };
    properties["state_summary"] = bounded_text(300);
    properties["needs_input"] = typed("boolean");
    properties["suggested_tasks"] =
        Value { { "type", "array" }, { "maxItems", 3 }, { "items", bounded_text(80) } };

    Value schema = Value::object();
    schema["type"] = "object";
    schema["required"] = Value::array({ "steps", "state_summary", "needs_input" });
    schema["properties"] = std::move(properties);
    return schema;
}

} // namespace korivane
