/*
 * Checks how the AI settings are built from environment variables, a .env file and the credential
 * vault. Each test feeds a fake environment and a fake secret store through one helper and
 * compares the resulting config, the log lines or the calls made to the store. Most expectations
 * are the default config with a few edits, so a variable that changes an unrelated setting fails
 * as well. Defaults are the base, the file overrides them and the environment overrides the file;
 * an API key that holds the marker text is then looked up in the vault.
 */
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "credvault/vault.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_secret_store.h"
#include "settings/config.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The default path names a file that is not meant to exist, so the result depends on vars alone
// unless a test passes a real .env.
AiConfig load_with(Vars const& vars, FakeSecretStore& store,
                   std::filesystem::path const& env_path = "/nonexistent/.env")
{
    // A new environment for each call keeps variables of one case from reaching the next.
    FakeEnv env;
    for (auto const& [key, value] : vars)
        env.set(key, value);
    // The vault works on the caller's store, which is why tests can inspect store.calls after
    // loading.
    CredentialVault const vault(store, false);
    return load_ai_config(env_path, env, vault);
}

TEST(AiConfig, WithNothingSetEqualsTheDefaults)
{
    FakeSecretStore store;
    auto const config = load_with({}, store);
    // Comparing with the defaults alone would still pass if a default changed, because both sides
    // would move together. The literal values below fix the ones that matter.
    EXPECT_EQ(config, default_ai_config());
    EXPECT_EQ(config.api_provider, "managed");
    EXPECT_EQ(config.anthropic_api_key, std::nullopt);
    EXPECT_EQ(config.custom_api_key, std::nullopt);
    // Only presence is checked for these two, so their values can change without touching this
    // test.
    EXPECT_TRUE(config.supabase_url.has_value());
    EXPECT_TRUE(config.supabase_anon_key.has_value());
    EXPECT_EQ(config.ollama_base_url, "http://localhost:11434");
    // The start and the end of the address are fixed, the host in between is left open.
    EXPECT_TRUE(config.qwen_base_url.starts_with("https://"));
    EXPECT_TRUE(config.qwen_base_url.ends_with("/compatible-mode/v1"));
    EXPECT_EQ(config.recall_max, 1u);
    EXPECT_EQ(config.ollama_timeout_secs, 120u);
    EXPECT_EQ(config.request_timeout_secs, 90u);
}

// Each row sets some variables and edits a copy of the defaults to what should come out. An empty
// edit means that the input is ignored or equals the default. For instance TTS_ENABLED=1 needs no
// edit because speech is on by default, whereas "yes" is no accepted spelling and turns it off
// instead of keeping the default.
TEST(AiConfig, EachKeyIsReadByItsRule)
{
    struct Case {
        Vars vars;
        // Changes only the members the variables should affect; the rest stay at the defaults and
        // are compared too.
        std::function<void(AiConfig&)> expect;
    };
    // Bad numbers are handled per key. OVERLAY_THICKNESS takes no blanks and keeps its default for
    // 4294967296, which is one past 32 bits. AUTOPILOT_MIN_CELLS is clamped to 4 through 200, so 2
    // gives 4 and 500 gives 200. RECALL_MAX is trimmed and clamped to 1 through 4, but text that
    // doesn't parse gives 1, and so does 18446744073709551616, which overflows 64 bits rather than
    // counting as a large value. Empty text also differs: API_PROVIDER and HOTKEY_NEXT keep it,
    // while the model names and API keys treat it as unset.
    std::vector<Case> const cases = {
        // switches: only exactly "1" or "true"
        { { { "TTS_ENABLED", "TRUE" } }, [](AiConfig& c) { c.tts_enabled = false; } },
        { { { "TTS_ENABLED", "yes" } }, [](AiConfig& c) { c.tts_enabled = false; } },
        { { { "TTS_ENABLED", "" } }, [](AiConfig& c) { c.tts_enabled = false; } },
        { { { "TTS_ENABLED", " 1" } }, [](AiConfig& c) { c.tts_enabled = false; } },
        { { { "TTS_ENABLED", "1" } }, [](AiConfig&) {} },
        { { { "AUTO_ADVANCE", "true" } }, [](AiConfig& c) { c.auto_advance = true; } },
        { { { "RECALL", "1" }, { "UI_TREE", "true" }, { "EXPECTED_RESULT", "1" } },
          [](AiConfig& c) { c.recall_enabled = c.ui_tree_enabled = c.expected_result_enabled = true; } },
        // texts
        { { { "API_PROVIDER", "" } }, [](AiConfig& c) { c.api_provider = ""; } },
        { { { "HOTKEY_NEXT", "" } }, [](AiConfig& c) { c.hotkey_next = ""; } },
        { { { "CUSTOM_MODEL", "" } }, [](AiConfig&) {} },
        { { { "QWEN_MODEL", "" } }, [](AiConfig&) {} },
        { { { "QWEN_MODEL", " q " } }, [](AiConfig& c) { c.qwen_model = " q "; } },
        { { { "ANTHROPIC_API_KEY", "" } }, [](AiConfig&) {} },
        { { { "ANTHROPIC_API_KEY", " sk-a " } }, [](AiConfig& c) { c.anthropic_api_key = " sk-a "; } },
        { { { "SUPABASE_URL", "" } }, [](AiConfig&) {} },
        { { { "SUPABASE_URL", "https://other" } }, [](AiConfig& c) { c.supabase_url = "https://other"; } },
        // unsigned numbers
        { { { "OVERLAY_THICKNESS", "6" } }, [](AiConfig& c) { c.overlay_thickness = 6; } },
        { { { "OVERLAY_THICKNESS", "+6" } }, [](AiConfig& c) { c.overlay_thickness = 6; } },
        { { { "OVERLAY_THICKNESS", "0" } }, [](AiConfig& c) { c.overlay_thickness = 0; } },
        { { { "OVERLAY_THICKNESS", "4294967295" } }, [](AiConfig& c) { c.overlay_thickness = 4294967295u; } },
        { { { "OVERLAY_THICKNESS", "4294967296" } }, [](AiConfig&) {} },
        { { { "OVERLAY_THICKNESS", " 6" } }, [](AiConfig&) {} },
        { { { "OVERLAY_THICKNESS", "6px" } }, [](AiConfig&) {} },
        { { { "OVERLAY_THICKNESS", "-6" } }, [](AiConfig&) {} },
        { { { "OVERLAY_THICKNESS", "+" } }, [](AiConfig&) {} },
        { { { "AUTOPILOT_MIN_CELLS", "2" } }, [](AiConfig& c) { c.autopilot_min_cells = 4; } },
        { { { "AUTOPILOT_MIN_CELLS", "500" } }, [](AiConfig& c) { c.autopilot_min_cells = 200; } },
        { { { "AUTOPILOT_MIN_CELLS", "abc" } }, [](AiConfig&) {} },
        // recall limit
        { { { "RECALL_MAX", "0" } }, [](AiConfig& c) { c.recall_max = 1; } },
        { { { "RECALL_MAX", "9" } }, [](AiConfig& c) { c.recall_max = 4; } },
        { { { "RECALL_MAX", " 3 " } }, [](AiConfig& c) { c.recall_max = 3; } },
        { { { "RECALL_MAX", "x" } }, [](AiConfig& c) { c.recall_max = 1; } },
        { { { "RECALL_MAX", "18446744073709551616" } }, [](AiConfig& c) { c.recall_max = 1; } },
        // signed number
        { { { "GEMINI_THINKING_BUDGET", "-1" } }, [](AiConfig& c) { c.gemini_thinking_budget = -1; } },
        { { { "GEMINI_THINKING_BUDGET", "+0" } }, [](AiConfig& c) { c.gemini_thinking_budget = 0; } },
        { { { "GEMINI_THINKING_BUDGET", " 512\t" } }, [](AiConfig& c) { c.gemini_thinking_budget = 512; } },
        { { { "GEMINI_THINKING_BUDGET", "-2147483648" } },
          [](AiConfig& c) { c.gemini_thinking_budget = -2147483647 - 1; } },
        { { { "GEMINI_THINKING_BUDGET", "2147483648" } }, [](AiConfig&) {} },
        { { { "GEMINI_THINKING_BUDGET", "-" } }, [](AiConfig&) {} },
        // modes
        { { { "INSPECT", "Yes" } }, [](AiConfig& c) { c.inspect_mode = 1; } },
        { { { "INSPECT", " CHOICE " } }, [](AiConfig& c) { c.inspect_mode = 1; } },
        { { { "INSPECT", "note" } }, [](AiConfig& c) { c.inspect_mode = 2; } },
        { { { "INSPECT", "first" } }, [](AiConfig& c) { c.inspect_mode = 3; } },
        { { { "INSPECT", "off" } }, [](AiConfig& c) { c.inspect_mode = 0; } },
        { { { "INSPECT_TOOLS", "OCR" } }, [](AiConfig& c) { c.inspect_tools = 1; } },
        { { { "INSPECT_TOOLS", "read_text" } }, [](AiConfig& c) { c.inspect_tools = 1; } },
        { { { "INSPECT_TOOLS", "both" } }, [](AiConfig& c) { c.inspect_tools = 2; } },
        { { { "INSPECT_TOOLS", "all" } }, [](AiConfig& c) { c.inspect_tools = 0; } },
        // relay tier: trimmed and lower-cased with full Unicode rules
        { { { "MANAGED_TIER", " SMART " } }, [](AiConfig& c) { c.managed_tier = "smart"; } },
        { { { "MANAGED_TIER", "Speed" } }, [](AiConfig& c) { c.managed_tier = "speed"; } },
        { { { "MANAGED_TIER", "gold" } }, [](AiConfig&) {} },
        { { { "MANAGED_TIER", "" } }, [](AiConfig&) {} },
        // reasoning effort
        { { { "REASONING_EFFORT", " High " } }, [](AiConfig& c) { c.reasoning_effort = "high"; } },
        { { { "REASONING_EFFORT", "xhigh" } }, [](AiConfig& c) { c.reasoning_effort = "xhigh"; } },
        { { { "REASONING_EFFORT", "   " } }, [](AiConfig&) {} },
        { { { "REASONING_EFFORT", "extreme" } }, [](AiConfig&) {} },
        // DeepSeek's retired names
        { { { "DEEPSEEK_MODEL", "deepseek-v4-flash-vision-exp" } }, [](AiConfig&) {} },
        { { { "DEEPSEEK_MODEL", "DeepSeek-V4-Flash" } },
          [](AiConfig& c) { c.deepseek_model = "DeepSeek-V4-Flash"; } },
        { { { "DEEPSEEK_MODEL", "" } }, [](AiConfig&) {} },
        // umbrella switches
        { { { "DEBUG_SHOW_AI_BBOX", "1" } }, [](AiConfig& c) { c.debug_diagnostics_enabled = true; } },
        { { { "DEBUG_DIAGNOSTICS_ENABLED", "0" }, { "DEBUG_SHOW_AI_BBOX", "1" } }, [](AiConfig&) {} },
        { { { "DEBUG_DIAGNOSTICS_ENABLED", "true" }, { "DEBUG_SHOW_AI_BBOX", "0" } },
          [](AiConfig& c) { c.debug_diagnostics_enabled = true; } },
        { { { "DEBUG_PROMPT_LOG_FILE_ENABLED", "true" } },
          [](AiConfig& c) { c.debug_log_files_enabled = true; } },
        { { { "DEBUG_LOCATE_LOG_FILE_ENABLED", "yes" } }, [](AiConfig&) {} },
        // An umbrella that is not UTF-8 counts as unset, so its details decide.
        { { { "DEBUG_LOG_FILES_ENABLED", "\xff" }, { "DEBUG_LOCATE_LOG_FILE_ENABLED", "1" } },
          [](AiConfig& c) { c.debug_log_files_enabled = true; } },
        // values that are not UTF-8 keep the default
        { { { "API_PROVIDER", "gem\xffini" }, { "TTS_ENABLED", "\xff" } }, [](AiConfig&) {} },
    };
    // For the debug umbrellas, a readable umbrella value wins over its details even when it says
    // off: "0" together with DEBUG_SHOW_AI_BBOX=1 leaves diagnostics off. The details count only
    // while the umbrella is unset or unreadable.
    for (auto const& c : cases) {
        FakeSecretStore store;
        // The expected config starts from the defaults again for each row, so edits don't pile up.
        auto expected = default_ai_config();
        c.expect(expected);
        // Prints the variables on failure, since the rows have no names.
        EXPECT_EQ(load_with(c.vars, store), expected) << testing::PrintToString(c.vars);
    }
}

// Rejected values usually fall back in silence; these two keys also leave a line in the log.
TEST(AiConfig, LogsOnlyARetiredDeepSeekNameAndARejectedReasoningEffort)
{
    struct Case {
        Vars vars;
        std::vector<std::string> lines;
    };
    // The effort is logged after trimming and lower-casing, so " Extreme\t" shows as "extreme",
    // and quotes and backslashes inside it are escaped. The last row expects no lines at all: a
    // blank effort and an empty model count as unset, and an unknown tier is dropped without a
    // word.
    for (auto const& c : std::vector<Case> {
             { { { "DEEPSEEK_MODEL", "deepseek-v4-flash" } },
               { "[config] DEEPSEEK_MODEL=deepseek-v4-flash is a retired DeepSeek name; using "
                 "deepseek-flash" } },
             { { { "REASONING_EFFORT", " Extreme\t" } },
               { "[config] REASONING_EFFORT=\"extreme\" is not one of [\"none\", \"minimal\", \"low\", "
                 "\"medium\", "
                 "\"high\", \"xhigh\", \"max\"]; ignored" } },
             { { { "REASONING_EFFORT", "a\"b\\c" } },
               { "[config] REASONING_EFFORT=\"a\\\"b\\\\c\" is not one of [\"none\", \"minimal\", \"low\", "
                 "\"medium\", \"high\", \"xhigh\", \"max\"]; ignored" } },
             { { { "REASONING_EFFORT", "  " }, { "MANAGED_TIER", "gold" }, { "DEEPSEEK_MODEL", "" } }, {} },
         }) {
        FakeSecretStore store;
        // Has to be in place before loading, or the lines would be written before anything records
        // them.
        log::CaptureScope capture;
        load_with(c.vars, store);
        // Compares the complete list, so an extra line fails as surely as a missing one.
        EXPECT_EQ(capture.texts(), c.lines);
        for (auto const& line : capture.lines())
            EXPECT_EQ(line.target, "korivane_backend_lib::ai::config");
    }
}

TEST(AiConfig, ReadsMarkedApiKeysFromTheVault)
{
    // Three keys cover the three outcomes: marked and stored, marked but not stored, and plain
    // text in the environment.
    FakeSecretStore store;
    // The store files a key under "Korivane/" followed by the variable name.
    store.items = { { "Korivane/ANTHROPIC_API_KEY", "sk-from-vault" } };
    auto const config = load_with({ { "ANTHROPIC_API_KEY", "stored-in-credential-manager" },
                                    { "GEMINI_API_KEY", "stored-in-credential-manager" },
                                    { "OPENAI_API_KEY", "sk-plain" } },
                                  store);
    EXPECT_EQ(config.anthropic_api_key, "sk-from-vault");
    // A marker without a stored item must give no key. Otherwise the marker text itself would be
    // used as the API key.
    EXPECT_EQ(config.gemini_api_key, std::nullopt);
    EXPECT_EQ(config.openai_api_key, "sk-plain");
    // The exact list shows that the vault is asked only for marked keys: neither the plain OpenAI
    // key nor the keys that are not set cause a read.
    EXPECT_EQ(store.calls, (std::vector<std::string> { "read Korivane/ANTHROPIC_API_KEY",
                                                       "read Korivane/GEMINI_API_KEY" }));
}

TEST(AiConfig, MergesDotEnvUnderTheEnvironment)
{
    test::TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is loaded.
    std::ofstream(dir / ".env") << "API_PROVIDER=gemini\nGEMINI_MODEL=gemini-from-file\nTTS_ENABLED=false\n";
    FakeSecretStore store;
    // GEMINI_MODEL is set in both places to show which one wins; the other two come from the file
    // alone.
    auto const config = load_with({ { "GEMINI_MODEL", "gemini-from-env" } }, store, dir / ".env");
    EXPECT_EQ(config.api_provider, "gemini");
    EXPECT_EQ(config.gemini_model, "gemini-from-env");
    // Speech is on by default, so false here proves that the file's value arrived.
    EXPECT_FALSE(config.tts_enabled);
}

} // namespace
} // namespace korivane
