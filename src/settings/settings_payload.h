#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

struct AiConfig;

// The interface language that a payload without one asks for: "system".
std::string default_ui_language();

// The settings that the panel shows and sends back whole; fields in wire order.
struct SettingsPayload {
    std::string api_provider;
    std::string reasoning_effort;
    std::string anthropic_api_key;
    std::string anthropic_model;
    std::string anthropic_fast_model;
    std::string gemini_api_key;
    std::string gemini_model;
    std::string gemini_fast_model;
    std::string ollama_base_url;
    std::string ollama_model;
    std::string openai_api_key;
    std::string openai_model;
    std::string deepseek_api_key;
    std::string deepseek_model;
    std::string qwen_api_key;
    std::string qwen_model;
    std::string qwen_base_url;
    std::string custom_api_key;
    std::string custom_model;
    std::string custom_base_url;
    std::string managed_tier;
    std::string overlay_color;
    std::uint32_t overlay_thickness { 0 };
    bool subtitle_enabled { false };
    bool auto_advance { false };
    std::uint32_t autopilot_min_cells { 16 };
    bool tts_enabled { false };
    std::string tts_voice;
    bool voice_input_enabled { false };
    std::string voice_language;
    std::string ui_language = default_ui_language();
    std::string hotkey_next;
    std::string hotkey_wrong;
    std::string hotkey_pause;
    std::string hotkey_icon;
    std::string hotkey_talk;
    bool debug_screenshot_enabled { false };
    bool debug_diagnostics_enabled { false };
    bool debug_log_files_enabled { false };
    bool training_capture_enabled { false };
    bool task_suggestions { true };
    bool session_export_enabled { false };
    bool log_request_text { true };
    bool session_screenshots { false };
    bool developer_mode { false };

    bool operator==(SettingsPayload const&) const = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SettingsPayload>)
{
    using S = SettingsPayload;
    return json::record("SettingsPayload",
        json::required("api_provider", &S::api_provider),
        json::field("reasoning_effort", &S::reasoning_effort),
        json::required("anthropic_api_key", &S::anthropic_api_key),
        json::required("anthropic_model", &S::anthropic_model),
        json::required("anthropic_fast_model", &S::anthropic_fast_model),
        json::required("gemini_api_key", &S::gemini_api_key),
        json::required("gemini_model", &S::gemini_model),
        json::required("gemini_fast_model", &S::gemini_fast_model),
        json::required("ollama_base_url", &S::ollama_base_url),
        json::required("ollama_model", &S::ollama_model),
        json::required("openai_api_key", &S::openai_api_key),
        json::required("openai_model", &S::openai_model),
        json::required("deepseek_api_key", &S::deepseek_api_key),
        json::required("deepseek_model", &S::deepseek_model),
        json::required("qwen_api_key", &S::qwen_api_key),
        json::required("qwen_model", &S::qwen_model),
        json::required("qwen_base_url", &S::qwen_base_url),
        json::required("custom_api_key", &S::custom_api_key),
        json::required("custom_model", &S::custom_model),
        json::required("custom_base_url", &S::custom_base_url),
        json::field("managed_tier", &S::managed_tier),
        json::required("overlay_color", &S::overlay_color),
        json::required("overlay_thickness", &S::overlay_thickness),
        json::required("subtitle_enabled", &S::subtitle_enabled),
        json::required("auto_advance", &S::auto_advance),
        json::field("autopilot_min_cells", &S::autopilot_min_cells),
        json::required("tts_enabled", &S::tts_enabled),
        json::required("tts_voice", &S::tts_voice),
        json::required("voice_input_enabled", &S::voice_input_enabled),
        json::required("voice_language", &S::voice_language),
        json::field("ui_language", &S::ui_language),
        json::required("hotkey_next", &S::hotkey_next),
        json::required("hotkey_wrong", &S::hotkey_wrong),
        json::required("hotkey_pause", &S::hotkey_pause),
        json::required("hotkey_icon", &S::hotkey_icon),
        json::required("hotkey_talk", &S::hotkey_talk),
        json::required("debug_screenshot_enabled", &S::debug_screenshot_enabled),
        json::field("debug_diagnostics_enabled", &S::debug_diagnostics_enabled),
        json::field("debug_log_files_enabled", &S::debug_log_files_enabled),
        json::field("training_capture_enabled", &S::training_capture_enabled),
        json::field("task_suggestions", &S::task_suggestions),
        json::field("session_export_enabled", &S::session_export_enabled),
        json::field("log_request_text", &S::log_request_text),
        json::field("session_screenshots", &S::session_screenshots),
        json::field("developer_mode", &S::developer_mode));
}
// clang-format on

inline constexpr std::size_t SETTINGS_PAYLOAD_FIELD_COUNT = 45;

// The field number (0 to 44) whose name equals the key exactly, or nothing.
std::optional<std::size_t> match_settings_payload_field(std::string_view key);

// Reads an object by member names (unknown members skipped, missing ones defaulted or refused) or
// an array by position. Errors carry no position, e.g. "missing field `api_provider`".
Result<SettingsPayload> settings_payload_from_value(json::Value const& value);
// The object form alone.
Result<SettingsPayload> settings_payload_deserialize(json::Value const& object);

// One compact JSON object of the 45 members in field order.
std::string settings_payload_serialize(SettingsPayload const& payload);

// The payload filled from a configuration; API keys in clear, absent ones empty.
SettingsPayload settings_payload_from_config(AiConfig const& config, bool developer_mode);

// A feedback report from the panel.
struct FeedbackPayload {
    std::string kind;
    std::optional<std::string> note;
    std::optional<std::string> app_version;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> task_prompt;
    std::optional<std::string> instruction;
    std::optional<std::string> target_text;
    std::optional<bool> located;
    std::optional<std::string> locate_role;
    std::optional<float> locate_conf;
    std::optional<std::string> app_window;
    std::optional<std::string> session_id;
    std::optional<std::string> request_id;

    bool operator==(FeedbackPayload const&) const = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FeedbackPayload>)
{
    using F = FeedbackPayload;
    return json::record("FeedbackPayload",
        json::required("kind", &F::kind),
        json::field("note", &F::note),
        json::field("app_version", &F::app_version),
        json::field("provider", &F::provider),
        json::field("model", &F::model),
        json::field("task_prompt", &F::task_prompt),
        json::field("instruction", &F::instruction),
        json::field("target_text", &F::target_text),
        json::field("located", &F::located),
        json::field("locate_role", &F::locate_role),
        json::field("locate_conf", &F::locate_conf),
        json::field("app_window", &F::app_window),
        json::field("session_id", &F::session_id),
        json::field("request_id", &F::request_id));
}
// clang-format on

// Reads an object by member names (missing optional fields are absent) or an array by position,
// where all 14 fields must be given.
Result<FeedbackPayload> feedback_payload_from_value(json::Value const& value);
Result<FeedbackPayload> feedback_payload_deserialize(json::Value const& object);

// The feedback row of `feedback.jsonl`: compact, keys in byte order, `timestamp_ms` last.
std::string feedback_row_json(FeedbackPayload const& payload, std::uint64_t timestamp_ms);
// The report as the hosted backend receives it: the row without `request_id` and `timestamp_ms`.
std::string feedback_upload_json(FeedbackPayload const& payload);

} // namespace korivane
