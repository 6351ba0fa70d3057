/*
 * Builds the AI configuration in layers: built-in defaults, then the environment with the env file
 * merged into it, then API keys from the credential vault. load_ai_config depends on that order,
 * since most readers leave a field alone when its key is missing, and a vault lookup is triggered
 * by a marker that arrives as an ordinary value. KeyReader holds the rules for missing, empty and
 * malformed values, which differ from one kind of setting to another. A malformed number or
 * unknown word does not stop loading; it is ignored or replaced, depending on the key.
 */
#include "settings/config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "credvault/vault.h"
#include "platform/env.h"
#include "settings/env_file.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::config" };

// All lower case, because the input is lowered before it is looked up here. The order matters only
// for the warning that lists the values.
constexpr std::array<std::string_view, 7> REASONING_EFFORTS = {
    "none", "minimal", "low", "medium", "high", "xhigh", "max",
};

// The value of a key, or nothing when it is not set or not valid UTF-8.
std::optional<std::string> read_key(Env const& env, std::string_view key)
{
    return env.get(key);
}

// Changes A to Z only, so the result does not depend on the locale and the bytes of other
// characters stay as they are.
std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool all_ascii_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Strict decimal reading: the digit check comes first because from_chars alone would stop quietly
// at the first other character. The sign is parsed together with the digits, since -2147483648
// fits a signed 32-bit integer while 2147483648 does not. A value out of range gives nullopt.
template<typename Integer>
std::optional<Integer> parse_digits(std::string_view digits, bool negative = false)
{
    if (!all_ascii_digits(digits))
        return std::nullopt;
    std::string text;
    if (negative)
        text = "-";
    text.append(digits);
    Integer value {};
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// from_chars does not accept a leading plus, so it is removed beforehand. At most one goes: "++5"
// still fails the digit check.
std::string_view strip_plus(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    return text;
}

// An optional "+" and ASCII digits, nothing else, within the unsigned 32-bit range.
std::optional<std::uint32_t> parse_unsigned(std::string_view text)
{
    return parse_digits<std::uint32_t>(strip_plus(text));
}

// Allows white space around the number but not after the sign: " -1 " gives -1, while "- 1" and
// "-+1" give nullopt.
std::optional<std::int32_t> parse_signed(std::string_view text)
{
    text = unicode::trim(text);
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    } else {
        text = strip_plus(text);
    }
    return parse_digits<std::int32_t>(text, negative);
}

// The result is between 1 and 4. Zero, unreadable text and a number too large for 64 bits give 1,
// whereas 9 gives 4.
std::uint64_t parse_recall_limit(std::string_view text)
{
    auto const n = parse_digits<std::uint64_t>(strip_plus(unicode::trim(text)));
    if (!n || *n == 0)
        return 1;
    return std::min<std::uint64_t>(*n, 4);
}

// Case and surrounding white space do not matter, so " ON " gives 1. An unknown or empty word
// gives 0, which the caller stores over the default.
std::uint8_t parse_inspect_mode(std::string_view text)
{
    auto const word = ascii_lower(unicode::trim(text));
    if (word == "1" || word == "on" || word == "yes" || word == "true" || word == "choice")
        return 1;
    if (word == "note")
        return 2;
    if (word == "first")
        return 3;
    return 0;
}

// Matches like parse_inspect_mode but with its own words: "on" and "1" give 0 here.
std::uint8_t parse_inspect_tools(std::string_view text)
{
    auto const word = ascii_lower(unicode::trim(text));
    if (word == "ocr" || word == "read_text" || word == "text")
        return 1;
    if (word == "both")
        return 2;
    return 0;
}

// An exact match without trimming or lowering, so "True", "yes" and "1 " all count as off.
bool is_switch_on(std::string_view value)
{
    return value == "1" || value == "true";
}

// Built from the array so that the warning always names the values that are really accepted.
std::string accepted_efforts()
{
    std::string list = "[";
    for (std::size_t i = 0; i < REASONING_EFFORTS.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += fmt::format("\"{}\"", REASONING_EFFORTS[i]);
    }
    return list + "]";
}

// Reads the keys in a fixed order, each by its rule.
class KeyReader {
public:
    explicit KeyReader(Env const& env) : m_env(env) {}

    // A key that is present but empty overwrites the default with empty text; non_empty_text keeps
    // the default in that case.
    void any_text(std::string_view key, std::string& field) const
    {
        if (auto value = read_key(m_env, key))
            field = std::move(*value);
    }
    void non_empty_text(std::string_view key, std::string& field) const
    {
        if (auto value = read_key(m_env, key); value && !value->empty())
            field = std::move(*value);
    }
    // An empty value counts as a missing one, so an empty SUPABASE_URL keeps its built-in address.
    void optional_text(std::string_view key, std::optional<std::string>& field) const
    {
        if (auto value = read_key(m_env, key); value && !value->empty())
            field = std::move(*value);
    }
    // Only a missing key keeps the default. Any text other than "1" or "true" turns the switch
    // off, even if it was on by default.
    void switch_(std::string_view key, bool& field) const
    {
        if (auto value = read_key(m_env, key))
            field = is_switch_on(*value);
    }
    // The main key decides alone when it is set, so "0" there wins over a detail key that is on.
    // Without it, one detail key that is on is enough. If none of them is set the field becomes
    // false, whatever its default was.
    void umbrella(std::string_view key, std::initializer_list<std::string_view> details, bool& field) const
    {
        if (auto value = read_key(m_env, key)) {
            field = is_switch_on(*value);
            return;
        }
        field = std::ranges::any_of(details, [&](std::string_view detail) {
            auto value = read_key(m_env, detail);
            return value && is_switch_on(*value);
        });
    }
    // Malformed, negative or too large numbers leave the field as it was. The text is not trimmed,
    // so " 3" is ignored too.
    void unsigned_number(std::string_view key, std::uint32_t& field) const
    {
        if (auto value = read_key(m_env, key)) {
            if (auto number = parse_unsigned(*value))
                field = *number;
        }
    }
    // A number outside the range moves to the nearer end: with 4 and 200 as limits, 2 gives 4 and
    // 900 gives 200. Text that is no number keeps the field unclamped.
    void unsigned_clamped(std::string_view key, std::uint32_t low, std::uint32_t high,
                          std::uint32_t& field) const
    {
        if (auto value = read_key(m_env, key)) {
            if (auto number = parse_unsigned(*value))
                field = std::clamp(*number, low, high);
        }
    }
    // A retired name is replaced in the config only. The environment keeps the old text, so the
    // log line appears again on each load that meets it.
    void deepseek_model(std::string_view key, std::string& field) const
    {
        auto value = read_key(m_env, key);
        if (!value || value->empty())
            return;
        if (*value == "deepseek-v4-flash" || *value == "deepseek-v4-flash-vision-exp") {
            LOG.info("[config] DEEPSEEK_MODEL={} is a retired DeepSeek name; using {}", *value,
                     "deepseek-flash");
            field = "deepseek-flash";
            return;
        }
        field = std::move(*value);
    }
    // Only the three listed tiers get through, after trimming and lowering: " Smart " gives
    // "smart". Other text leaves the tier as it was.
    void relay_tier(std::string_view key, std::string& field) const
    {
        auto value = read_key(m_env, key);
        if (!value)
            return;
        auto tier = unicode::to_lower(unicode::trim(*value));
        if (tier == "regular" || tier == "speed" || tier == "smart")
            field = std::move(tier);
    }
    // Assigned even when parsing fails, so a malformed value empties the field, where
    // unsigned_number would keep it.
    void signed_number(std::string_view key, std::optional<std::int32_t>& field) const
    {
        if (auto value = read_key(m_env, key))
            field = parse_signed(*value);
    }
    // An empty value is skipped silently and an unknown one with a warning; both leave the field
    // as it was.
    void reasoning_effort(std::string_view key, std::optional<std::string>& field) const
    {
        auto value = read_key(m_env, key);
        if (!value)
            return;
        auto effort = ascii_lower(unicode::trim(*value));
        if (effort.empty())
            return;
        if (std::ranges::find(REASONING_EFFORTS, effort) != REASONING_EFFORTS.end()) {
            field = std::move(effort);
            return;
        }
        LOG.warn("[config] REASONING_EFFORT={} is not one of {}; ignored", json::quoted_for_message(effort),
                 accepted_efforts());
    }
    void inspect_mode(std::string_view key, std::uint8_t& field) const
    {
        if (auto value = read_key(m_env, key))
            field = parse_inspect_mode(*value);
    }
    void inspect_tools(std::string_view key, std::uint8_t& field) const
    {
        if (auto value = read_key(m_env, key))
            field = parse_inspect_tools(*value);
    }
    void recall_limit(std::string_view key, std::uint64_t& field) const
    {
        if (auto value = read_key(m_env, key))
            field = parse_recall_limit(*value);
    }

private:
    Env const& m_env;
};

// A field that holds the marker takes what the vault returns for that key. Any other text is used
// as the key itself, and an unset field causes no vault lookup.
void resolve_vault_key(CredentialVault const& vault, std::string_view key, std::optional<std::string>& field)
{
    if (field && *field == VAULT_MARKER)
        field = vault.read_api_key(key);
}

} // namespace

// Values for settings that the environment leaves alone. Members not assigned here keep the
// initial values that AiConfig gives them.
AiConfig default_ai_config()
{
    AiConfig config;
    config.api_provider = "managed";
    config.anthropic_model = "claude-sonnet-5";
    config.anthropic_fast_model = "claude-haiku-4-5-20251001";
    config.gemini_model = "gemini-3.8-flash";
    config.gemini_fast_model = "gemini-2.5-flash-lite";
    config.ollama_base_url = "http://localhost:11434";
    config.ollama_model = "llama3.2-vision";
    config.openai_model = "gpt-6.1-sol";
    config.deepseek_model = "deepseek-flash";
    config.qwen_model = "qwen3.8-omni-flash";
    config.qwen_base_url = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";
    config.supabase_url = "https://korivane.supabase.co";
    config.supabase_anon_key = "sb_publishable_korivane_desktop";
    config.managed_model = "managed";
    config.managed_tier = "regular";
    config.bbox_distrust_models = "nemotron,gemma,kimi";
    config.overlay_color = "#FF6B35";
    config.voice_language = "auto";
    config.ui_language = "system";
    config.hotkey_next = "Ctrl+Backquote";
    config.hotkey_icon = "Ctrl+Shift+Backquote";
    config.hotkey_talk = "Ctrl+KeyD";
    return config;
}

AiConfig load_ai_config(std::filesystem::path const& env_path, Env& env, CredentialVault const& vault)
{
    // Must come before the reads: the reader looks only at env, so the file's keys count only once
    // they are merged.
    merge_env_file(env_path, env);
    auto config = default_ai_config();
    KeyReader const read(env);
    read.any_text("API_PROVIDER", config.api_provider);
    read.optional_text("ANTHROPIC_API_KEY", config.anthropic_api_key);
    read.any_text("ANTHROPIC_MODEL", config.anthropic_model);
    read.any_text("ANTHROPIC_FAST_MODEL", config.anthropic_fast_model);
    read.optional_text("GEMINI_API_KEY", config.gemini_api_key);
    read.any_text("GEMINI_MODEL", config.gemini_model);
    read.any_text("GEMINI_FAST_MODEL", config.gemini_fast_model);
    read.any_text("OLLAMA_BASE_URL", config.ollama_base_url);
    read.any_text("OLLAMA_MODEL", config.ollama_model);
    read.optional_text("OPENAI_API_KEY", config.openai_api_key);
    read.any_text("OPENAI_MODEL", config.openai_model);
    read.optional_text("DEEPSEEK_API_KEY", config.deepseek_api_key);
    read.deepseek_model("DEEPSEEK_MODEL", config.deepseek_model);
    read.optional_text("QWEN_API_KEY", config.qwen_api_key);
    // An empty value keeps the default model here, whereas an empty GEMINI_MODEL or OPENAI_MODEL
    // clears the name.
    read.non_empty_text("QWEN_MODEL", config.qwen_model);
    read.non_empty_text("QWEN_BASE_URL", config.qwen_base_url);
    read.optional_text("CUSTOM_API_KEY", config.custom_api_key);
    read.non_empty_text("CUSTOM_MODEL", config.custom_model);
    read.non_empty_text("CUSTOM_BASE_URL", config.custom_base_url);
    read.optional_text("SUPABASE_URL", config.supabase_url);
    read.optional_text("SUPABASE_ANON_KEY", config.supabase_anon_key);
    read.non_empty_text("MANAGED_MODEL", config.managed_model);
    read.relay_tier("MANAGED_TIER", config.managed_tier);
    read.switch_("TASK_SUGGESTIONS", config.task_suggestions);
    read.any_text("BBOX_DISTRUST_MODELS", config.bbox_distrust_models);
    read.any_text("OVERLAY_COLOR", config.overlay_color);
    read.unsigned_number("OVERLAY_THICKNESS", config.overlay_thickness);
    read.switch_("SUBTITLE_ENABLED", config.subtitle_enabled);
    read.switch_("AUTO_ADVANCE", config.auto_advance);
    read.unsigned_clamped("AUTOPILOT_MIN_CELLS", 4, 200, config.autopilot_min_cells);
    read.switch_("TTS_ENABLED", config.tts_enabled);
    read.non_empty_text("TTS_VOICE", config.tts_voice);
    read.switch_("VOICE_INPUT_ENABLED", config.voice_input_enabled);
    read.non_empty_text("VOICE_LANGUAGE", config.voice_language);
    read.non_empty_text("UI_LANGUAGE", config.ui_language);
    read.any_text("HOTKEY_NEXT", config.hotkey_next);
    read.any_text("HOTKEY_WRONG", config.hotkey_wrong);
    read.any_text("HOTKEY_PAUSE", config.hotkey_pause);
    read.any_text("HOTKEY_ICON", config.hotkey_icon);
    read.any_text("HOTKEY_TALK", config.hotkey_talk);
    read.switch_("DEBUG_SCREENSHOT_ENABLED", config.debug_screenshot_enabled);
    read.switch_("SESSION_EXPORT_ENABLED", config.session_export_enabled);
    read.switch_("SESSION_SCREENSHOTS", config.session_screenshots);
    // With the main key absent, DEBUG_SHOW_AI_BBOX=1 alone turns this on; adding
    // DEBUG_DIAGNOSTICS_ENABLED=0 turns it off again.
    read.umbrella("DEBUG_DIAGNOSTICS_ENABLED",
                  { "DEBUG_SHOW_RESPONSE_INFO", "DEBUG_LOCATE_TRACE_ENABLED", "DEBUG_SHOW_AI_BBOX" },
                  config.debug_diagnostics_enabled);
    read.umbrella("DEBUG_LOG_FILES_ENABLED",
                  { "DEBUG_LOCATE_LOG_FILE_ENABLED", "DEBUG_PROMPT_LOG_FILE_ENABLED" },
                  config.debug_log_files_enabled);
    read.switch_("TRAINING_CAPTURE_ENABLED", config.training_capture_enabled);
    read.switch_("LOG_REQUEST_TEXT", config.log_request_text);
    // May be negative: -1 is kept as -1, while a word leaves the budget without a value.
    read.signed_number("GEMINI_THINKING_BUDGET", config.gemini_thinking_budget);
    read.reasoning_effort("REASONING_EFFORT", config.reasoning_effort);
    read.switch_("EXPECTED_RESULT", config.expected_result_enabled);
    read.inspect_mode("INSPECT", config.inspect_mode);
    read.switch_("EARLIER_SCREENS", config.earlier_screens);
    read.switch_("LIST_STATES", config.list_states);
    read.switch_("LEARNED_NOTES", config.learned_notes);
    read.switch_("SCREEN_FIRST_RULES", config.screen_first_rules);
    read.switch_("RECALL", config.recall_enabled);
    read.switch_("UI_TREE", config.ui_tree_enabled);
    read.recall_limit("RECALL_MAX", config.recall_max);
    read.inspect_tools("INSPECT_TOOLS", config.inspect_tools);

    // Runs after the reads, because only then can a field hold the marker. A new provider key that
    // may live in the vault needs its own line here, or the marker text would stay in the field as
    // the key.
    resolve_vault_key(vault, "ANTHROPIC_API_KEY", config.anthropic_api_key);
    resolve_vault_key(vault, "GEMINI_API_KEY", config.gemini_api_key);
    resolve_vault_key(vault, "OPENAI_API_KEY", config.openai_api_key);
    resolve_vault_key(vault, "DEEPSEEK_API_KEY", config.deepseek_api_key);
    resolve_vault_key(vault, "QWEN_API_KEY", config.qwen_api_key);
    resolve_vault_key(vault, "CUSTOM_API_KEY", config.custom_api_key);
    return config;
}

} // namespace korivane
