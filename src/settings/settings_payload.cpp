/*
 * Moves settings and feedback reports between C++ records and JSON. Reading is driven by the field
 * tables that the json_record functions declare, so names, order and required fields are decided
 * there. Settings go out by copying an AiConfig into a SettingsPayload and serializing it through
 * the same table, while feedback is written by hand because its key order differs from its table.
 * The functions share no mutable state and report bad input through Result.
 */
#include "settings/settings_payload.h"

#include "settings/config.h"

namespace korivane {
namespace {

constexpr std::size_t FEEDBACK_FIELD_COUNT = json::Codec<FeedbackPayload>::FIELD_COUNT;

// Ties the hand-written count in the header to the table: adding or removing an entry in
// json_record without changing the constant stops the build. A struct member that never got a
// table entry is not caught here.
static_assert(json::Codec<SettingsPayload>::FIELD_COUNT == SETTINGS_PAYLOAD_FIELD_COUNT);

// Checks the kind of value before decoding, since from_value would also take an array by position.
// The error names what the record's codec expects.
template<class Record>
Result<Record> read_object_only(json::Value const& object)
{
    if (!object.is_object()) {
        json::ValueSource source(object);
        return std::unexpected(source.invalid_type(json::Codec<Record>::expecting()));
    }
    return json::from_value<Record>(object);
}

} // namespace

// Initializes ui_language in each new SettingsPayload; settings_payload_from_config then
// overwrites it, even with an empty string.
std::string default_ui_language()
{
    return "system";
}

// Compares the key with each table name in turn, case included. The result is a table position,
// "api_provider" giving 0 and "developer_mode" 44, so reordering json_record renumbers the fields.
std::optional<std::size_t> match_settings_payload_field(std::string_view key)
{
    auto const& names = json::Codec<SettingsPayload>::NAMES;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key)
            return i;
    }
    return std::nullopt;
}

Result<SettingsPayload> settings_payload_from_value(json::Value const& value)
{
    return json::from_value<SettingsPayload>(value);
}

Result<SettingsPayload> settings_payload_deserialize(json::Value const& object)
{
    return read_object_only<SettingsPayload>(object);
}

std::string settings_payload_serialize(SettingsPayload const& payload)
{
    return json::to_compact(payload);
}

// Copies member by member, so a setting added to both structs but forgotten here still compiles
// and silently shows the payload's default. For session_screenshots that would be false although
// the configuration defaults to true. An absent optional and an empty one both become "", so the
// payload cannot tell them apart.
SettingsPayload settings_payload_from_config(AiConfig const& config, bool developer_mode)
{
    SettingsPayload p;
    p.api_provider = config.api_provider;
    p.reasoning_effort = config.reasoning_effort.value_or("");
    p.anthropic_api_key = config.anthropic_api_key.value_or("");
    p.anthropic_model = config.anthropic_model;
    p.anthropic_fast_model = config.anthropic_fast_model;
    p.gemini_api_key = config.gemini_api_key.value_or("");
    p.gemini_model = config.gemini_model;
    p.gemini_fast_model = config.gemini_fast_model;
    p.ollama_base_url = config.ollama_base_url;
    p.ollama_model = config.ollama_model;
    p.openai_api_key = config.openai_api_key.value_or("");
    p.openai_model = config.openai_model;
    p.deepseek_api_key = config.deepseek_api_key.value_or("");
    p.deepseek_model = config.deepseek_model;
    p.qwen_api_key = config.qwen_api_key.value_or("");
    p.qwen_model = config.qwen_model;
    p.qwen_base_url = config.qwen_base_url;
    p.custom_api_key = config.custom_api_key.value_or("");
    p.custom_model = config.custom_model;
    p.custom_base_url = config.custom_base_url;
    p.managed_tier = config.managed_tier;
    p.overlay_color = config.overlay_color;
    p.overlay_thickness = config.overlay_thickness;
    p.subtitle_enabled = config.subtitle_enabled;
    p.auto_advance = config.auto_advance;
    p.autopilot_min_cells = config.autopilot_min_cells;
    p.tts_enabled = config.tts_enabled;
    p.tts_voice = config.tts_voice;
    p.voice_input_enabled = config.voice_input_enabled;
    p.voice_language = config.voice_language;
    p.ui_language = config.ui_language;
    p.hotkey_next = config.hotkey_next;
    p.hotkey_wrong = config.hotkey_wrong;
    p.hotkey_pause = config.hotkey_pause;
    p.hotkey_icon = config.hotkey_icon;
    p.hotkey_talk = config.hotkey_talk;
    p.debug_screenshot_enabled = config.debug_screenshot_enabled;
    p.debug_diagnostics_enabled = config.debug_diagnostics_enabled;
    p.debug_log_files_enabled = config.debug_log_files_enabled;
    p.training_capture_enabled = config.training_capture_enabled;
    p.task_suggestions = config.task_suggestions;
    p.session_export_enabled = config.session_export_enabled;
    p.log_request_text = config.log_request_text;
    p.session_screenshots = config.session_screenshots;
    // Comes from the caller because AiConfig has no such member.
    p.developer_mode = developer_mode;
    return p;
}

Result<FeedbackPayload> feedback_payload_from_value(json::Value const& value)
{
    // Decoding errors return first; the length check sees only values that decoded. An array of 3
    // that decodes is then refused with "invalid length 3".
    auto payload = TRY(json::from_value<FeedbackPayload>(value));
    // By position every field must be given, null included; by name a missing one is absent.
    if (value.is_array() && value.size() < FEEDBACK_FIELD_COUNT)
        return fail("invalid length {}, expected struct FeedbackPayload with {} elements", value.size(),
                    FEEDBACK_FIELD_COUNT);
    return payload;
}

// Needs no length check of its own, as arrays are refused before decoding.
Result<FeedbackPayload> feedback_payload_deserialize(json::Value const& object)
{
    return read_object_only<FeedbackPayload>(object);
}

namespace {

// The report as the row and the upload both write it; the upload leaves out the request id and the
// time of writing.
std::string feedback_object_json(FeedbackPayload const& payload, std::optional<std::uint64_t> timestamp_ms)
{
    std::string out;
    json::TextWriter writer(out, json::Layout::compact);
    // Writes an absent value as null instead of dropping its key, so readers find the same keys in
    // each report.
    auto text = [&](std::string_view name, std::optional<std::string> const& value) {
        writer.key(name);
        if (value)
            writer.string(*value);
        else
            writer.null();
    };
    // A row is built as a generic object, so its keys stand in byte order.
    writer.begin_object();
    // The order of these calls is the order of the output, so a new key must go in at its sorted
    // place. "_" (0x5F) sorts before "d" (0x64), which puts locate_conf and locate_role ahead of
    // located.
    text("app_version", payload.app_version);
    text("app_window", payload.app_window);
    text("instruction", payload.instruction);
    writer.key("kind");
    writer.string(payload.kind);
    // The confidence travels as the double of its 32-bit value (0.85 → 0.8500000238418579).
    writer.key("locate_conf");
    if (payload.locate_conf)
        writer.f64(static_cast<double>(*payload.locate_conf));
    else
        writer.null();
    text("locate_role", payload.locate_role);
    writer.key("located");
    if (payload.located)
        writer.boolean(*payload.located);
    else
        writer.null();
    text("model", payload.model);
    text("note", payload.note);
    text("provider", payload.provider);
    // Tests whether a time was given, not its value, so a timestamp of 0 still produces a full
    // row.
    if (timestamp_ms)
        text("request_id", payload.request_id);
    text("session_id", payload.session_id);
    text("target_text", payload.target_text);
    text("task_prompt", payload.task_prompt);
    if (timestamp_ms) {
        writer.key("timestamp_ms");
        writer.unsigned_integer(*timestamp_ms);
    }
    writer.end_object();
    return out;
}

} // namespace

std::string feedback_row_json(FeedbackPayload const& payload, std::uint64_t timestamp_ms)
{
    return feedback_object_json(payload, timestamp_ms);
}

std::string feedback_upload_json(FeedbackPayload const& payload)
{
    return feedback_object_json(payload, std::nullopt);
}

} // namespace korivane
