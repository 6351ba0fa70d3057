/*
 * Turns an export record into the JSON tree of "session.json" and into that tree's text. The work
 * is nested: session_json_value writes the header fields and calls turn_value per turn, which
 * finds a step's screenshot link and hands it to step_value. A missing optional comes out as null
 * or, for a plan, as an empty array, so a reader meets the same keys whatever was recorded. No
 * state is kept between calls, and writing the text to disk is left to the caller.
 */
#include "history/session_json_file.h"

#include <cmath>

namespace korivane {

namespace {

// Null keeps "not recorded" apart from an empty string, which is written as "".
json::Value optional_text(std::optional<std::string> const& text)
{
    return text ? json::Value(*text) : json::Value(nullptr);
}

// The link is passed in because a step does not know its place in the turn, and the link depends
// on that place.
json::Value step_value(RecordedStep const& step, json::Value screenshot)
{
    json::Value locator = json::Value::object();
    locator["decision"] = optional_text(step.decision);
    locator["total_ms"] = step.total_ms ? json::Value(*step.total_ms) : json::Value(nullptr);

    json::Value out = json::Value::object();
    out["caption_bottom_inset"] = step.caption_bottom_inset;
    out["checkpoint"] = step.checkpoint;
    out["clipboard"] = optional_text(step.clipboard);
    out["instruction"] = step.instruction;
    out["locator"] = std::move(locator);
    // The float widened to a double, so 1.2f reads 1.2000000476837158 as any JSON reader sees it.
    double const scale = step.mark_scale;
    // JSON has no spelling for infinity or NaN, so a scale that is not finite is written as null.
    out["mark_scale"] = std::isfinite(scale) ? json::Value(scale) : json::Value(nullptr);
    out["overlay_kind"] = optional_text(step.overlay_kind);
    out["pointer"] = serialize_pointer_state(step.pointer);
    out["redacted"] = step.redacted;
    out["screenshot"] = std::move(screenshot);
    out["target_role"] = optional_text(step.target_role);
    out["target_text"] = optional_text(step.target_text);
    return out;
}

json::Value turn_value(RecordedTurn const& turn, ExportOptions const& options,
                       std::span<FrameEntry const> frames)
{
    json::Value steps = json::Value::array();
    // The index is half of the key that finds the picture, together with the turn's seq. It counts
    // from 0 within the turn, so this loop must not skip or reorder steps.
    for (std::size_t i = 0; i < turn.steps.size(); ++i) {
        auto const link = screenshot_link(frames, options, turn.seq, i);
        steps.push_back(step_value(turn.steps[i], link ? json::Value(*link) : json::Value(nullptr)));
    }
    json::Value plan = json::Value::array();
    // An absent plan and an empty one both give []. The loop runs over the vector that value_or
    // returns by value, which lives until the loop ends.
    for (auto const& item : turn.plan_outline.value_or(std::vector<std::string> {}))
        plan.push_back(item);

    json::Value assistant = json::Value::object();
    assistant["goal"] = turn.goal;
    assistant["instruction"] = turn.first_instruction;
    assistant["needs_input"] = turn.needs_input;
    assistant["plan_completed_count"] = turn.plan_completed_count;
    assistant["plan_outline"] = std::move(plan);
    assistant["state_summary"] = turn.state_summary;
    assistant["steps"] = std::move(steps);

    json::Value user = json::Value::object();
    user["kind"] = user_input_kind_to_value(turn.user_input.kind);
    user["reason"] = optional_text(turn.user_input.reason);
    user["text"] = optional_text(turn.user_input.text);
    user["typed"] = turn.user_input.typed;

    json::Value out = json::Value::object();
    out["assistant"] = std::move(assistant);
    // This is the recorded seq, not the position in the array; the screenshot links above were
    // looked up with the same number.
    out["n"] = turn.seq;
    out["user"] = std::move(user);
    return out;
}

} // namespace

json::Value session_json_value(ExportRecord const& record, ExportOptions const& options,
                               std::string_view slug, std::span<FrameEntry const> frames, SystemTime now)
{
    json::Value app = json::Value::object();
    app["exe"] = optional_text(record.header.exe_stem);
    app["name"] = optional_text(record.header.app_display_name);
    app["window_title"] = optional_text(record.header.window_title);

    json::Value turns = json::Value::array();
    for (auto const& turn : record.turns)
        turns.push_back(turn_value(turn, options, frames));

    json::Value out = json::Value::object();
    out["app"] = std::move(app);
    // The time comes from the caller's clock value, not from the record.
    out["created_local"] = to_rfc3339_local(now);
    out["korivane_version"] = std::string(KORIVANE_EXPORT_VERSION);
    out["model"] = optional_text(record.header.model);
    out["provider"] = optional_text(record.header.provider);
    out["schema"] = 2;
    out["slug"] = std::string(slug);
    // An empty title stays empty here; the walkthrough puts a fallback in its place.
    out["title"] = options.title;
    out["turns"] = std::move(turns);
    return out;
}

std::string session_json_text(ExportRecord const& record, ExportOptions const& options, std::string_view slug,
                              std::span<FrameEntry const> frames, SystemTime now)
{
    return json::dump(session_json_value(record, options, slug, frames, now), json::Layout::indented);
}

} // namespace korivane
