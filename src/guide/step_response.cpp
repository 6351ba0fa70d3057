/*
 * Writes a step command's outcome in two forms. encode_step_response streams the full reply in a
 * fixed key order, while the feed path builds a flatter record around the current step, stamps it
 * with time and kind, and appends it to a file as one line. The two key sets are maintained
 * separately, so a field added to the reply appears in neither until it is written there too.
 */
#include "guide/step_response.h"

#include <cerrno>

#include <fcntl.h>

#include "gfx/rect_json.h"
#include "guide/step_record.h"
#include "util/file_io.h"
#include "util/json/json.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Pairs a key with its value so that the two calls cannot be separated; the writer needs a key
// before each value inside an object.
template<class T>
void member(json::Writer& writer, std::string_view key, T const& value)
{
    writer.key(key);
    json::write(writer, value);
}

json::Value optional_value(std::optional<std::string> const& text)
{
    return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value optional_value(std::optional<std::uint64_t> const& number)
{
    return number ? json::Value(*number) : json::Value(nullptr);
}

// Flattens the current step into the top level of the record. Session id, provider, screenshot
// path, thumbnail, trace and candidates are left out, and the plan outline is reduced to its
// length.
json::Value reply_record(StepResponse const& reply)
{
    // Null when the index is past the end, which includes a reply without steps: index 2 with 2
    // steps gives null. The pointer refers into the reply and lives no longer than it.
    GuidanceStep const* step =
        reply.step_index < reply.steps.size() ? &reply.steps[reply.step_index] : nullptr;
    json::Value record = json::Value::object();
    record["ok"] = reply.ok;
    record["request_id"] = optional_value(reply.request_id);
    record["step_index"] = reply.step_index;
    record["step_count"] = reply.steps.size();
    // Without a current step the reply's own instruction stands in, while the other step fields
    // become null, checkpoint included, so a reader can tell "no step" from false.
    record["instruction"] = step ? step->instruction : reply.instruction;
    record["target_text"] = step ? optional_value(step->target_text) : json::Value(nullptr);
    // Goes through capitalised_role_name so that the feed and the turn log spell roles alike.
    record["target_role"] = step && step->target_role ? json::Value(capitalised_role_name(*step->target_role))
                                                      : json::Value(nullptr);
    record["clipboard"] = step ? optional_value(step->clipboard) : json::Value(nullptr);
    record["checkpoint"] = step ? json::Value(step->checkpoint) : json::Value(nullptr);
    record["located"] = reply.located ? located_element_to_value(*reply.located) : json::Value(nullptr);
    record["hint_shown"] = reply.hint_shown;
    record["ai_bbox"] = reply.ai_bbox ? rect_to_value(*reply.ai_bbox) : json::Value(nullptr);
    record["no_target"] = reply.no_target;
    record["needs_input"] = reply.needs_input;
    record["goal"] = reply.goal;
    record["plan_outline_len"] = reply.plan_outline.size();
    record["plan_completed_count"] = reply.plan_completed_count;
    record["model"] = optional_value(reply.model);
    record["input_tokens"] = optional_value(reply.input_tokens);
    record["output_tokens"] = optional_value(reply.output_tokens);
    record["error"] = optional_value(reply.error);
    return record;
}

} // namespace

// The order of the calls below is the order of the keys in the output, so moving a line changes
// the text that is produced.
std::string encode_step_response(StepResponse const& r)
{
    std::string out;
    json::TextWriter writer(out, json::Layout::compact);
    writer.begin_object();
    member(writer, "ok", r.ok);
    member(writer, "session_id", r.session_id);
    member(writer, "request_id", r.request_id);
    member(writer, "steps", r.steps);
    member(writer, "step_index", r.step_index);
    member(writer, "instruction", r.instruction);
    member(writer, "located", r.located);
    member(writer, "needs_input", r.needs_input);
    member(writer, "goal", r.goal);
    member(writer, "plan_outline", r.plan_outline);
    member(writer, "plan_completed_count", r.plan_completed_count);
    member(writer, "provider", r.provider);
    member(writer, "last_click", r.last_click);
    member(writer, "model", r.model);
    member(writer, "input_tokens", r.input_tokens);
    member(writer, "output_tokens", r.output_tokens);
    member(writer, "error", r.error);
    member(writer, "debug_screenshot_path", r.debug_screenshot_path);
    member(writer, "chat_thumb_b64", r.chat_thumb_b64);
    // The trace has its own writer function instead of going through member, so its key and its
    // null are written by hand.
    writer.key("locate_trace");
    if (r.locate_trace)
        write_locate_trace(writer, *r.locate_trace);
    else
        writer.null();
    member(writer, "ai_bbox", r.ai_bbox);
    member(writer, "suggested_tasks", r.suggested_tasks);
    member(writer, "hint_shown", r.hint_shown);
    member(writer, "candidates", r.candidates);
    member(writer, "no_target", r.no_target);
    member(writer, "no_new_step", r.no_new_step);
    writer.end_object();
    return out;
}

StepFeedRecord build_step_feed_record(std::string_view kind, StepOutcome const& outcome, std::int64_t ts_ms)
{
    json::Value record = json::Value::object();
    // Holding a reply is not the same as success: a reply with ok false still takes the first
    // branch and gives the full set of keys. Only an outcome that carries an error text gives the
    // short record.
    if (outcome) {
        record = reply_record(*outcome);
    } else {
        record["ok"] = false;
        record["error"] = outcome.error().render();
    }
    // Set after the branch because the reply's record replaces the whole value; stamped earlier,
    // these two keys would be lost.
    record["ts_ms"] = ts_ms;
    record["kind"] = std::string(kind);
    return record;
}

void append_step_feed(std::optional<std::filesystem::path> const& feed, std::string_view kind,
                      StepOutcome const& outcome, Clock const& clock)
{
    // Without a feed path nothing is built and the clock is not read.
    if (!feed)
        return;
    // The newline joins the text before the file is opened, so that record and terminator leave in
    // the same write.
    std::string line = json::dump(build_step_feed_record(kind, outcome, clock.unix_ms()));
    line.push_back('\n');

    // O_APPEND places each write at the current end of the file. The file is created on first use,
    // with mode 0666 reduced by the process umask, and O_CLOEXEC keeps the descriptor out of
    // programs the process starts.
    UniqueFd fd(::open(feed->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        LOG.warn("step feed write failed: {}", os_error_text(errno));
        return;
    }
    // One write of the whole line: concurrent appends on O_APPEND descriptors keep lines whole.
    (void)write_all(fd.get(), line);
}

} // namespace korivane
