#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korivane {

class CredentialVault;
class Env;

// The backend's configuration: built-in defaults, overridden by `.env`, overridden by the
// environment. Field names follow their configuration keys in lower case.
struct AiConfig {
    std::string api_provider;
    std::optional<std::string> anthropic_api_key;
    std::string anthropic_model;
    std::string anthropic_fast_model;
    std::optional<std::string> gemini_api_key;
    std::string gemini_model;
    std::string gemini_fast_model;
    std::string ollama_base_url;
    std::string ollama_model;
    std::optional<std::string> openai_api_key;
    std::string openai_model;
    std::optional<std::string> deepseek_api_key;
    std::string deepseek_model;
    std::optional<std::string> qwen_api_key;
    std::string qwen_model;
    std::string qwen_base_url;
    std::optional<std::string> custom_api_key;
    std::string custom_model;
    std::string custom_base_url;
    std::optional<std::string> supabase_url;
    std::optional<std::string> supabase_anon_key;
    std::string managed_model;
    std::string managed_tier;
    bool task_suggestions { true };
    std::string bbox_distrust_models;
    std::string overlay_color;
    std::uint32_t overlay_thickness { 4 };
    bool subtitle_enabled { true };
    bool auto_advance { false };
    std::uint32_t autopilot_min_cells { 16 };
    bool tts_enabled { true };
    std::string tts_voice;
    bool voice_input_enabled { true };
    std::string voice_language;
    std::string ui_language;
    std::string hotkey_next;
    std::string hotkey_wrong;
    std::string hotkey_pause;
    std::string hotkey_icon;
    std::string hotkey_talk;
    bool debug_screenshot_enabled { false };
    bool session_export_enabled { false };
    bool session_screenshots { true };
    bool debug_diagnostics_enabled { false };
    bool debug_log_files_enabled { false };
    bool training_capture_enabled { false };
    bool log_request_text { true };
    std::optional<std::int32_t> gemini_thinking_budget;
    std::optional<std::string> reasoning_effort;
    bool expected_result_enabled { false };
    // 0 off, 1 choice, 2 note, 3 first.
    std::uint8_t inspect_mode { 0 };
    bool earlier_screens { true };
    bool list_states { true };
    bool learned_notes { true };
    bool screen_first_rules { true };
    bool recall_enabled { false };
    bool ui_tree_enabled { false };
    std::uint64_t recall_max { 1 };
    // 0 default, 1 text, 2 both.
    std::uint8_t inspect_tools { 0 };
    // Whole-request time limits of the HTTP clients; no key changes them.
    std::uint64_t ollama_timeout_secs { 120 };
    std::uint64_t request_timeout_secs { 90 };

    bool operator==(AiConfig const&) const = default;
};

AiConfig default_ai_config();

// Merges `.env` into the environment, reads every key over the defaults, and resolves API keys
// that `.env` marks as kept in the vault. Never fails: unusable values keep their defaults.
AiConfig load_ai_config(std::filesystem::path const& env_path, Env& env, CredentialVault const& vault);

} // namespace korivane
