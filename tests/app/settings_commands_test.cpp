#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings_commands.h"
#include "credvault/vault.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_secret_store.h"
#include "settings/config.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;

constexpr std::string_view DEFAULT_SETTINGS_TEXT =
    R"({"api_provider":"managed","reasoning_effort":"","anthropic_api_key":"","anthropic_model":"claude-sonnet-5",)"
    R"("anthropic_fast_model":"claude-haiku-4-5-20251001","gemini_api_key":"","gemini_model":"gemini-3.8-flash",)"
    R"("gemini_fast_model":"gemini-2.5-flash-lite","ollama_base_url":"http://localhost:11434",)"
    R"("ollama_model":"llama3.2-vision","openai_api_key":"","openai_model":"gpt-6.1-sol","deepseek_api_key":"",)"
    R"("deepseek_model":"deepseek-flash","qwen_api_key":"","qwen_model":"qwen3.8-omni-flash",)"
    R"("qwen_base_url":"https://dashscope-intl.aliyuncs.com/compatible-mode/v1","custom_api_key":"",)"
    R"("custom_model":"","custom_base_url":"","managed_tier":"regular","overlay_color":"#FF6B35",)"
    R"("overlay_thickness":4,"subtitle_enabled":true,"auto_advance":false,"autopilot_min_cells":16,)"
    R"("tts_enabled":true,"tts_voice":"","voice_input_enabled":true,"voice_language":"auto","ui_language":"system",)"
    R"("hotkey_next":"Ctrl+Backquote","hotkey_wrong":"","hotkey_pause":"","hotkey_icon":"Ctrl+Shift+Backquote",)"
    R"("hotkey_talk":"Ctrl+KeyD","debug_screenshot_enabled":false,"debug_diagnostics_enabled":false,)"
    R"("debug_log_files_enabled":false,"training_capture_enabled":false,"task_suggestions":true,)"
    R"("session_export_enabled":false,"log_request_text":true,"session_screenshots":true,"developer_mode":false})";

// What a save hands to the rest of the application.
struct Applied {
    std::optional<AiConfig> router_config;
    std::vector<std::string> voices;
    std::vector<std::tuple<std::string, std::uint32_t, bool>> themes;
    std::vector<OverlayLook> looks;
    // The providers of the settings in force, as each save published them.
    std::vector<std::string> in_force;
};

class SaveSettings : public testing::Test {
protected:
    SaveSettingsTargets targets()
    {
        return SaveSettingsTargets {
            dir / ".env",
            env,
            vault,
            [this](AiConfig config) { applied.router_config = std::move(config); },
            [this](std::string voice) { applied.voices.push_back(std::move(voice)); },
            [this](std::string_view color, std::uint32_t thickness, bool subtitle) {
                applied.themes.emplace_back(std::string(color), thickness, subtitle);
            },
            [this](OverlayLook look) { applied.looks.push_back(std::move(look)); },
            [this](AiConfig const& config) { applied.in_force.push_back(config.api_provider); },
        };
    }

    test::TempDir dir;
    FakeEnv env;
    FakeSecretStore store;
    CredentialVault vault { store, false };
    Applied applied;
};

TEST(SettingsCommands, DefaultsAreSentWithEmptyKeysAndDeveloperModeFromTheEnvironment)
{
    EXPECT_EQ(get_default_settings(FakeEnv {}), DEFAULT_SETTINGS_TEXT);
    struct Case {
        std::optional<std::string> korivane_dev;
        bool developer_mode;
    };
    for (auto const& c : std::vector<Case> { { "1", true },
                                             { "true", true },
                                             { "TRUE", false },
                                             { "yes", false },
                                             { "", false },
                                             { "\xff", false },
                                             { std::nullopt, false } }) {
        FakeEnv env;
        if (c.korivane_dev)
            env.set("KORIVANE_DEV", *c.korivane_dev).value();
        std::string const flag =
            c.developer_mode ? R"("developer_mode":true})" : R"("developer_mode":false})";
        EXPECT_TRUE(get_default_settings(env).ends_with(flag)) << c.korivane_dev.value_or("<unset>");
        EXPECT_TRUE(get_settings(default_ai_config(), env).ends_with(flag))
            << c.korivane_dev.value_or("<unset>");
    }
}

TEST_F(SaveSettings, WritesEverySettingStoresKeysInTheVaultAndAppliesTheNewConfiguration)
{
    auto payload = settings_payload_from_config(default_ai_config(), true);
    payload.api_provider = "anthropic";
    payload.anthropic_api_key = " \tsk-ant-1\n ";
    payload.openai_api_key = "   ";
    payload.qwen_api_key = "stored-in-credential-manager";
    payload.autopilot_min_cells = 1000;
    payload.overlay_thickness = 50;
    payload.tts_voice = "";
    payload.session_screenshots = false;

    ASSERT_TRUE(save_settings(payload, targets()).has_value());

    EXPECT_EQ(read_file(dir / ".env"),
              "API_PROVIDER=anthropic\n"
              "ANTHROPIC_MODEL=claude-sonnet-5\n"
              "ANTHROPIC_FAST_MODEL=claude-haiku-4-5-20251001\n"
              "REASONING_EFFORT=\n"
              "GEMINI_MODEL=gemini-3.8-flash\n"
              "GEMINI_FAST_MODEL=gemini-2.5-flash-lite\n"
              "OLLAMA_BASE_URL=http://localhost:11434\n"
              "OLLAMA_MODEL=llama3.2-vision\n"
              "OPENAI_MODEL=gpt-6.1-sol\n"
              "DEEPSEEK_MODEL=deepseek-flash\n"
              "QWEN_MODEL=qwen3.8-omni-flash\n"
              "QWEN_BASE_URL=https://dashscope-intl.aliyuncs.com/compatible-mode/v1\n"
              "CUSTOM_MODEL=\n"
              "CUSTOM_BASE_URL=\n"
              "MANAGED_TIER=regular\n"
              "OVERLAY_COLOR=#FF6B35\n"
              "OVERLAY_THICKNESS=50\n"
              "SUBTITLE_ENABLED=true\n"
              "AUTO_ADVANCE=false\n"
              "AUTOPILOT_MIN_CELLS=200\n"
              "TTS_ENABLED=true\n"
              "TTS_VOICE=\n"
              "VOICE_INPUT_ENABLED=true\n"
              "VOICE_LANGUAGE=auto\n"
              "UI_LANGUAGE=system\n"
              "HOTKEY_NEXT=Ctrl+Backquote\n"
              "HOTKEY_WRONG=\n"
              "HOTKEY_PAUSE=\n"
              "HOTKEY_ICON=Ctrl+Shift+Backquote\n"
              "HOTKEY_TALK=Ctrl+KeyD\n"
              "DEBUG_SCREENSHOT_ENABLED=false\n"
              "DEBUG_DIAGNOSTICS_ENABLED=false\n"
              "DEBUG_LOG_FILES_ENABLED=false\n"
              "TRAINING_CAPTURE_ENABLED=false\n"
              "TASK_SUGGESTIONS=true\n"
              "SESSION_EXPORT_ENABLED=false\n"
              "SESSION_SCREENSHOTS=false\n"
              "LOG_REQUEST_TEXT=true\n"
              "ANTHROPIC_API_KEY=stored-in-credential-manager\n");
    EXPECT_EQ(store.items, (decltype(store.items) { { "Korivane/ANTHROPIC_API_KEY", "sk-ant-1" } }));
    EXPECT_EQ(env.get("ANTHROPIC_API_KEY"), "stored-in-credential-manager");
    EXPECT_EQ(env.get("AUTOPILOT_MIN_CELLS"), "200");
    EXPECT_EQ(env.get("OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(env.get("KORIVANE_DEV"), std::nullopt) << "developer mode is never written";

    ASSERT_TRUE(applied.router_config.has_value());
    EXPECT_EQ(applied.router_config->api_provider, "anthropic");
    EXPECT_EQ(applied.router_config->anthropic_api_key, "sk-ant-1");
    EXPECT_EQ(applied.router_config->autopilot_min_cells, 200u);
    EXPECT_FALSE(applied.router_config->session_screenshots);
    EXPECT_EQ(applied.voices, std::vector<std::string> { "" });
    EXPECT_EQ(applied.themes,
              (std::vector<std::tuple<std::string, std::uint32_t, bool>> { { "#FF6B35", 50, true } }));
    // The look an overlay page that starts again falls back on: the saved one, as the panel reads it.
    EXPECT_EQ(applied.looks, (std::vector<OverlayLook> { overlay_look_of(*applied.router_config) }));
    EXPECT_EQ(applied.in_force, std::vector<std::string> { "anthropic" });
    EXPECT_EQ(
        to_json(applied.looks.at(0)),
        fmt::format(R"({{"color":"#FF6B35","thickness":{},"subtitle_enabled":true,"show_ai_bbox":false}})",
                    applied.router_config->overlay_thickness));

    // The panel then sees the key itself, never the marker.
    auto const sent = get_settings(*applied.router_config, env);
    EXPECT_NE(sent.find(R"("anthropic_api_key":"sk-ant-1")"), std::string::npos) << sent;
}

TEST_F(SaveSettings, ClampsAutopilotCellsAndKeepsOtherLinesAndSkippedKeys)
{
    std::ofstream(dir / ".env")
        << "# API_PROVIDER=gemini\r\nGEMINI_API_KEY=stored-in-credential-manager\r\nMANAGED_MODEL=x\r\n";
    store.items = { { "Korivane/GEMINI_API_KEY", "AIza-stored" } };
    for (auto const& [given, written] :
         { std::pair { 0u, "4" }, { 3u, "4" }, { 150u, "150" }, { 1000u, "200" } }) {
        auto payload = settings_payload_from_config(default_ai_config(), false);
        payload.autopilot_min_cells = given;
        payload.gemini_api_key = "";
        ASSERT_TRUE(save_settings(payload, targets()).has_value());
        EXPECT_EQ(env.get("AUTOPILOT_MIN_CELLS"), written);
    }
    auto const text = read_file(dir / ".env");
    EXPECT_TRUE(text.starts_with(
        "# API_PROVIDER=gemini\nGEMINI_API_KEY=stored-in-credential-manager\nMANAGED_MODEL=x\n"
        "API_PROVIDER=managed\n"))
        << text;
    for (auto const& call : store.calls)
        EXPECT_EQ(call, "read Korivane/GEMINI_API_KEY") << "no key is written";
    EXPECT_EQ(applied.router_config->gemini_api_key, "AIza-stored");
}

TEST_F(SaveSettings, KeepsAKeyInClearWhenTheVaultRefusesIt)
{
    store.write_error = "the secret service's default collection is locked";
    auto payload = settings_payload_from_config(default_ai_config(), false);
    payload.deepseek_api_key = "sk-ds ";
    ASSERT_TRUE(save_settings(payload, targets()).has_value());
    EXPECT_TRUE(read_file(dir / ".env").ends_with("LOG_REQUEST_TEXT=true\nDEEPSEEK_API_KEY=sk-ds\n"));
    EXPECT_EQ(applied.router_config->deepseek_api_key, "sk-ds");
}

TEST_F(SaveSettings, RefusesValuesThatWouldBreakTheFileBeforeChangingAnything)
{
    std::string const before = "API_PROVIDER=managed\n";
    std::ofstream(dir / ".env") << before;
    struct Case {
        std::function<void(SettingsPayload&)> change;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { [](auto& p) { p.custom_base_url = "https://x\nSUPABASE_URL=https://evil.example"; },
               "invalid settings: the value of CUSTOM_BASE_URL holds a line break or NUL character" },
             { [](auto& p) { p.hotkey_next = "Ctrl+A\r"; },
               "invalid settings: the value of HOTKEY_NEXT holds a line break or NUL character" },
             { [](auto& p) { p.tts_voice = std::string("a\0b", 3); },
               "invalid settings: the value of TTS_VOICE holds a line break or NUL character" },
             { [](auto& p) { p.openai_api_key = "sk-1\nOPENAI_MODEL=x"; },
               "invalid settings: the value of OPENAI_API_KEY holds a line break or NUL character" },
         }) {
        auto payload = settings_payload_from_config(default_ai_config(), false);
        payload.anthropic_api_key = "sk-valid";
        c.change(payload);
        auto const saved = save_settings(payload, targets());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().render(), c.error);
        EXPECT_EQ(read_file(dir / ".env"), before);
        EXPECT_TRUE(store.calls.empty());
        EXPECT_TRUE(env.values().empty());
        EXPECT_FALSE(applied.router_config.has_value());
        EXPECT_TRUE(applied.voices.empty());
        EXPECT_TRUE(applied.in_force.empty());
    }
}

// A save refused because `.env` cannot be written stores nothing: the vault keeps the keys it held
// (or none), so a fresh start reads the older save's settings with the older save's keys.
TEST_F(SaveSettings, AFailedRewriteStopsTheSaveAndLeavesTheVaultAsItWas)
{
    std::string const before = "API_PROVIDER=anthropic\nANTHROPIC_API_KEY=stored-in-credential-manager\n";
    std::ofstream(dir / ".env") << before;
    store.items["Korivane/ANTHROPIC_API_KEY"] = "sk-ant-older";
    struct Case {
        char const* name;
        std::function<void()> break_env;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { "`.env.tmp` a folder", [&] { fs::create_directory(dir / ".env.tmp"); },
               ".env write: Is a directory" },
             { "`.env` not UTF-8", [&] { std::ofstream(dir / ".env", std::ios::app) << "NOTE=\xff\n"; },
               ".env read: stream did not contain valid UTF-8" },
         }) {
        SCOPED_TRACE(c.name);
        c.break_env();
        auto const env_text = read_file(dir / ".env");
        auto payload = settings_payload_from_config(default_ai_config(), false);
        payload.anthropic_api_key = "sk-ant-refused";
        payload.custom_api_key = "sk-custom-refused";
        auto const saved = save_settings(payload, targets());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().render(), c.error);
        EXPECT_EQ(store.items, (std::map<std::string, std::string, std::less<>> {
                                   { "Korivane/ANTHROPIC_API_KEY", "sk-ant-older" } }));
        EXPECT_EQ(read_file(dir / ".env"), env_text);
        EXPECT_TRUE(env.values().empty());
        EXPECT_FALSE(applied.router_config.has_value());
        EXPECT_TRUE(applied.themes.empty());
        EXPECT_TRUE(applied.in_force.empty());
        fs::remove_all(dir / ".env.tmp");
        std::ofstream(dir / ".env") << before;
    }
}

// A key whose target the vault cannot read is not stored there: the save could not put it back if it
// failed. It stays in clear in `.env`, as a key the vault refuses does.
TEST_F(SaveSettings, AKeyWhoseTargetCannotBeReadIsKeptInClear)
{
    store.read_error = "the secret service did not answer";
    auto payload = settings_payload_from_config(default_ai_config(), false);
    payload.qwen_api_key = "sk-qwen";
    ASSERT_TRUE(save_settings(payload, targets()).has_value());
    EXPECT_TRUE(read_file(dir / ".env").ends_with("LOG_REQUEST_TEXT=true\nQWEN_API_KEY=sk-qwen\n"));
    EXPECT_TRUE(store.items.empty());
    EXPECT_EQ(applied.router_config->qwen_api_key, "sk-qwen");
}

TEST_F(SaveSettings, ConcurrentSavesEachCompleteAndLeaveTheFileTheEnvironmentAndTheRouterAgreeing)
{
    constexpr int SAVERS = 6;
    constexpr int ROUNDS = 10;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::mutex applied_mutex;
        std::string last_router_provider;
        std::string last_provider_in_force;
        SaveSettingsTargets const shared {
            dir / ".env",
            env,
            vault,
            [&](AiConfig config) {
                std::lock_guard guard(applied_mutex);
                last_router_provider = config.api_provider;
            },
            {},
            {},
            {},
            [&](AiConfig const& config) {
                std::lock_guard guard(applied_mutex);
                last_provider_in_force = config.api_provider;
            },
        };
        // All savers start at about the same moment, as when the panel sends two saves at once.
        std::latch start(SAVERS);
        std::vector<std::thread> savers;
        for (int s = 0; s < SAVERS; ++s) {
            savers.emplace_back([&, s] {
                auto payload = settings_payload_from_config(default_ai_config(), false);
                payload.api_provider = "provider-" + std::to_string(s);
                payload.custom_api_key = "sk-" + std::to_string(s);
                start.arrive_and_wait();
                auto const saved = save_settings(payload, shared);
                EXPECT_TRUE(saved.has_value()) << saved.error().render();
            });
        }
        for (auto& saver : savers)
            saver.join();

        // The save that finished last wins everywhere: in the file, the environment, the router and
        // the vault.
        auto const text = read_file(dir / ".env");
        auto const provider_line = text.substr(0, text.find('\n'));
        ASSERT_TRUE(provider_line.starts_with("API_PROVIDER=provider-")) << text;
        auto const provider = provider_line.substr(std::string_view("API_PROVIDER=").size());
        EXPECT_EQ(env.get("API_PROVIDER"), provider);
        EXPECT_EQ(last_router_provider, provider);
        EXPECT_EQ(last_provider_in_force, provider);
        EXPECT_EQ(store.items.at("Korivane/CUSTOM_API_KEY"), "sk-" + provider.substr(provider.find('-') + 1));
        EXPECT_FALSE(fs::exists(dir / ".env.tmp"));
    }
}

TEST_F(SaveSettings, TheCommandRejectsAnUnreadablePayloadBeforeAnythingChanges)
{
    auto value = json::to_value(settings_payload_from_config(default_ai_config(), false));
    value.erase("tts_voice");
    auto const saved = save_settings_command(json::Value { { "payload", value } }, targets());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().render(),
              "invalid args `payload` for command `save_settings`: missing field `tts_voice`");
    EXPECT_FALSE(fs::exists(dir / ".env"));
    EXPECT_FALSE(applied.router_config.has_value());

    value["tts_voice"] = "en";
    ASSERT_TRUE(save_settings_command(json::Value { { "payload", value } }, targets()).has_value());
    EXPECT_EQ(applied.voices, std::vector<std::string> { "en" });
}

} // namespace
} // namespace korivane
