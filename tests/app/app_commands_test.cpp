// The settings, usage, model-list and clipboard commands as the pages reach them: through the
// command table, with the state that start-up loads from a data folder on the fake platform.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/account_commands.h"
#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "app/settings_commands.h"
#include "app/setup.h"
#include "app/usage_commands.h"
#include "credvault/vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secret_store.h"
#include "settings/config.h"
#include "speech/tts_thread.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_http_server.h"
#include "support/fake_tracking.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/json/json.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using test::read_file;

class AppCommands : public ::testing::Test {
protected:
    AppCommands()
    {
        platform.fake_paths().data = dir.path();
        add_settings_commands(commands, platform);
        add_usage_commands(commands);
    }

    // Loads the state the way start-up does and registers it.
    AppState& start()
    {
        auto state = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
        return *state;
    }

    CommandAnswer call(std::string const& name, Value args = Value::object())
    {
        return testing::call_command(commands, app, name, std::move(args));
    }
    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(commands, app, name, std::move(args));
    }

    test::TempDir dir;
    FakePlatform platform;
    testing::FakeAppHandle app;
    // With a hold limit beyond every wait here, a command that keeps the ordered queue shows as a
    // command after it that is never answered rather than one answered late.
    CommandTable commands { SystemClock::instance(), 1h };
};

TEST_F(AppCommands, CommandsThatNeedTheStateAreRefusedUntilStartUpHasRegisteredIt)
{
    for (auto const* name : { "get_settings", "save_settings", "get_usage", "reset_usage" })
        EXPECT_TRUE(rejected(name).starts_with(
            fmt::format("state not managed for field `state` on command `{}`", name)))
            << name;
    // These need no state.
    EXPECT_EQ(ok("get_default_settings")["api_provider"], "managed");
    EXPECT_EQ(ok("copy_text", { { "text", "early" } }), nullptr);

    start();
    EXPECT_EQ(ok("get_settings")["api_provider"], "managed");
    EXPECT_EQ(ok("get_usage"), (Value { { "rows", Value::array() } }));
}

// The panel may leave a refusal's reason out of what it shows the user; the log keeps it, once.
TEST_F(AppCommands, RefusedReadsAndSavesOfTheSettingsAreLoggedWithTheirReason)
{
    log::CaptureScope logs;
    auto const settings_lines = [&] {
        std::vector<log::CapturedLine> found;
        std::ranges::copy_if(logs.lines(), std::back_inserter(found),
                             [](auto const& line) { return line.text.starts_with("[settings]"); });
        return found;
    };
    auto const expect_logged = [&](std::string const& command, Value args) {
        auto const reason = rejected(command, std::move(args));
        auto const lines = settings_lines();
        ASSERT_FALSE(lines.empty()) << command;
        EXPECT_EQ(lines.back().level, log::Level::warn);
        EXPECT_EQ(lines.back().text, fmt::format("[settings] {} refused: {}", command, reason));
    };
    expect_logged("get_settings", Value::object());
    expect_logged("save_settings", { { "payload", ok("get_default_settings") } });
    start();
    expect_logged("save_settings", { { "payload", { { "api_provider", "x" } } } });
    EXPECT_EQ(settings_lines().size(), 3U);
    EXPECT_EQ(ok("save_settings", { { "payload", ok("get_settings") } }), nullptr);
    EXPECT_EQ(settings_lines().size(), 3U);
}

// A key pasted into the wrong field reaches the save as a value of the wrong type, which the refusal
// quotes; the log says what was wrong and leaves the value out.
TEST_F(AppCommands, ARefusedSaveIsLoggedWithoutTheValuesItWasSent)
{
    start();
    auto const stored = ok("get_settings");
    log::CaptureScope logs;
    struct Case {
        std::string secret;
        std::function<Value(std::string const& secret)> payload;
        std::string logged_reason;
    };
    auto const with = [&stored](char const* field, Value value) {
        auto payload = stored;
        payload[field] = std::move(value);
        return payload;
    };
    std::vector<Case> const cases {
        { "sk-ant-api03-first-secret", [&](auto const& key) { return with("overlay_thickness", key); },
          "invalid type: string, expected u32" },
        { "AIzaSecondSecret", [&](auto const& key) { return with("subtitle_enabled", key); },
          "invalid type: string, expected a boolean" },
        { "sk-third-secret", [](auto const& key) { return Value(key); },
          "invalid type: string, expected struct SettingsPayload" },
        { "4815162342", [&](auto const& key) { return with("anthropic_api_key", std::stoull(key)); },
          "invalid type: integer, expected a string" },
        // Values of any length: a whole file pasted into a field, its quotation marks and reverse
        // solidi escaped in the refusal's text.
        { "sk-" + std::string(400'000, 'k'), [&](auto const& key) { return with("overlay_thickness", key); },
          "invalid type: string, expected u32" },
        { "sk-\"quoted\"-\\" + std::string(1 << 20, 'q'),
          [&](auto const& key) { return with("subtitle_enabled", key); },
          "invalid type: string, expected a boolean" },
        { "sk-" + std::string(4 << 20, 'w'), [](auto const& key) { return Value(key); },
          "invalid type: string, expected struct SettingsPayload" },
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(rejected("save_settings", { { "payload", c.payload(c.secret) } }).empty());
        auto const texts = logs.texts();
        EXPECT_TRUE(std::ranges::none_of(texts, [&](auto const& text) {
            return text.find(c.secret) != std::string::npos;
        })) << c.secret.substr(0, 40);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back().substr(0, 400),
                  "[settings] save_settings refused: invalid args `payload` for command "
                  "`save_settings`: " +
                      c.logged_reason);
    }
}

TEST_F(AppCommands, ArgumentsAreReadByTheirExactKeysWithExactRejections)
{
    start();
    struct Case {
        char const* command;
        Value args;
        std::string error;
    };
    std::vector<Case> const cases {
        { "copy_text", Value::object(),
          "invalid args `text` for command `copy_text`: command copy_text missing required key text" },
        { "copy_text",
          { { "Text", "x" } },
          "invalid args `text` for command `copy_text`: command copy_text missing required key text" },
        { "copy_text",
          { { "text", 5 } },
          "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string" },
        { "copy_text",
          { { "text", nullptr } },
          "invalid args `text` for command `copy_text`: invalid type: null, expected a string" },
        { "list_ollama_models",
          { { "baseUrl", 1.5 } },
          "invalid args `baseUrl` for command `list_ollama_models`: invalid type: floating point `1.5`, "
          "expected a string" },
        { "list_ollama_models",
          { { "base_url", "http://127.0.0.1:1" } },
          "invalid args `baseUrl` for command `list_ollama_models`: command list_ollama_models missing "
          "required key baseUrl" },
        { "save_settings", Value::object(),
          "invalid args `payload` for command `save_settings`: command save_settings missing required key "
          "payload" },
        { "save_settings",
          { { "payload", { { "api_provider", "x" } } } },
          "invalid args `payload` for command `save_settings`: missing field `anthropic_api_key`" },
        { "Get_settings", Value::object(), "Command Get_settings not found" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(rejected(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    EXPECT_TRUE(app.clipboard.empty());
    EXPECT_FALSE(fs::exists(dir / ".env"));
}

TEST_F(AppCommands, SaveChangesTheKeyTheModelAndTheVoiceEverywhereTheyLive)
{
    platform.fake_speech().state->voices = {
        { "voice-a", "Voice A", "en-US", 1 },
        { "voice-b", "Voice B", "en-US", 2 },
    };
    log::CaptureScope logs;
    auto& state = start();
    EXPECT_TRUE(logs.contains(log::Level::info, "AiRouter ready (provider: managed)"));
    {
        std::lock_guard lock(state.router_lock);
        ASSERT_TRUE(state.router.client.has_value());
        EXPECT_EQ(state.router.client->kind, ProviderKind::managed);
    }
    auto payload = ok("get_settings");
    payload["api_provider"] = "anthropic";
    payload["anthropic_model"] = "claude-test-model";
    payload["anthropic_api_key"] = "  sk-ant-secret\n";
    payload["tts_voice"] = "voice-b";
    payload["overlay_thickness"] = 50;
    payload["extra_field"] = "ignored";
    EXPECT_EQ(ok("save_settings", { { "payload", payload } }), nullptr);

    auto const saved = ok("get_settings");
    EXPECT_EQ(saved["api_provider"], "anthropic");
    EXPECT_EQ(saved["anthropic_model"], "claude-test-model");
    EXPECT_EQ(saved["anthropic_api_key"], "sk-ant-secret");
    EXPECT_EQ(saved["tts_voice"], "voice-b");
    {
        // The router took the new settings and rebuilt its client for the new provider.
        std::lock_guard lock(state.router_lock);
        EXPECT_EQ(state.router.config.anthropic_model, "claude-test-model");
        ASSERT_TRUE(state.router.client.has_value());
        EXPECT_EQ(state.router.client->kind, ProviderKind::anthropic);
    }
    auto const env_text = read_file(dir / ".env");
    EXPECT_NE(env_text.find("\nANTHROPIC_MODEL=claude-test-model\n"), std::string::npos) << env_text;
    EXPECT_NE(env_text.find("\nANTHROPIC_API_KEY=stored-in-credential-manager\n"), std::string::npos)
        << env_text;
    EXPECT_EQ(env_text.find("sk-ant-secret"), std::string::npos);
    EXPECT_EQ(platform.fake_secret_store().items.at("Korivane/ANTHROPIC_API_KEY"), "sk-ant-secret");
    EXPECT_EQ(platform.env->get("ANTHROPIC_MODEL"), "claude-test-model");

    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].label, std::nullopt);
    EXPECT_EQ(app.emitted[0].event, "overlay:theme");
    EXPECT_EQ(app.emitted[0].payload_json, R"({"color":"#FF6B35","thickness":50,"subtitle_enabled":true})");

    // The speech thread took the voice: the next sentence prefers it. An empty voice is sent too
    // and clears the preference.
    auto const spoken_preferring = [&](std::string_view text, std::string_view preferred) {
        queue_speech(state.speech_sender, std::string(text));
        auto const wanted = fmt::format("preferred={} ", preferred);
        auto const logged = [&] {
            auto const texts = logs.texts();
            return std::ranges::any_of(texts,
                                       [&](auto const& t) { return t.find(wanted) != std::string::npos; });
        };
        for (auto waited = 0ms; waited < 10s && !logged(); waited += 5ms)
            std::this_thread::sleep_for(5ms);
        return logged();
    };
    EXPECT_TRUE(spoken_preferring("Hello there, this is a test.", R"(Some("voice-b"))"));

    payload["tts_voice"] = "";
    payload["anthropic_api_key"] = "";
    EXPECT_EQ(ok("save_settings", { { "payload", payload } }), nullptr);
    EXPECT_TRUE(spoken_preferring("Hello again, this is another test.", "None"));
    // An empty key field leaves the stored key in force.
    EXPECT_EQ(ok("get_settings")["anthropic_api_key"], "sk-ant-secret");
}

TEST_F(AppCommands, StartUpMovesPlainKeysIntoTheVaultAndLoadsTheConfigurationAndLedger)
{
    test::write_file(dir / ".env",
                     "API_PROVIDER=gemini\nGEMINI_API_KEY=plain-gemini-key\nTTS_VOICE=voice-x\n");
    test::write_file(dir / "usage.json", R"({"date":"2000-01-01","month":"2000-01","models":{"ollama|llava":)"
                                         R"({"daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4}},)"
                                         R"("last_updated":"2000-01-01T00:00:00+00:00"})");
    auto& state = start();
    EXPECT_EQ(read_file(dir / ".env"),
              "API_PROVIDER=gemini\nGEMINI_API_KEY=stored-in-credential-manager\nTTS_VOICE=voice-x\n");
    EXPECT_EQ(platform.fake_secret_store().items.at("Korivane/GEMINI_API_KEY"), "plain-gemini-key");
    EXPECT_TRUE(fs::is_directory(dir / "sessions"));

    auto const settings = ok("get_settings");
    EXPECT_EQ(settings["api_provider"], "gemini");
    EXPECT_EQ(settings["gemini_api_key"], "plain-gemini-key");
    // The old periods roll over to today: only the model is left.
    auto const usage = ok("get_usage");
    ASSERT_EQ(usage["rows"].size(), 1u) << usage.dump();
    EXPECT_EQ(usage["rows"][0]["provider"], "ollama");
    EXPECT_EQ(usage["rows"][0]["monthly_in"], 0);
    EXPECT_EQ(usage["rows"][0]["free"], true);
    EXPECT_EQ(state.usage_ledger->snapshot().path, dir / "usage.json");

    EXPECT_EQ(ok("reset_usage"), nullptr);
    EXPECT_EQ(ok("get_usage"), (Value { { "rows", Value::array() } }));
    auto const stored = Value::parse(read_file(dir / "usage.json"));
    EXPECT_EQ(stored["models"], Value::object());
}

// A guidance request holds the router's lock for its whole model exchange. A panel page that starts
// meanwhile reads the settings, and the hosted account's address for its sign-in and balance, at
// once; a save made meanwhile answers at once, is on disk and read back at once, and the router
// takes it when the exchange is over.
TEST_F(AppCommands, WhileAModelExchangeHoldsTheRouterTheSettingsAreReadAndSavedAtOnce)
{
    test::write_file(dir / ".env", "API_PROVIDER=ollama\nUI_LANGUAGE=zh-Hans\nHOTKEY_WRONG=Ctrl+KeyW\n"
                                   "SUPABASE_URL=https://hosted.example\nSUPABASE_ANON_KEY=anon-key\n");
    auto& state = start();
    std::unique_lock exchange(state.router_lock);

    auto reading = testing::start_command(commands, app, "get_settings");
    auto const read = testing::wait_for_answer(app, reading, 20s);
    ASSERT_TRUE(read) << "get_settings waited for the model exchange";
    auto const settings = Value::parse(read->json);
    EXPECT_EQ(settings["api_provider"], "ollama");
    EXPECT_EQ(settings["ui_language"], "zh-Hans");
    EXPECT_EQ(settings["hotkey_wrong"], "Ctrl+KeyW");

    std::promise<Result<BackendConfig>> config_read;
    auto config = config_read.get_future();
    std::thread account([&] {
        config_read.set_value(account_services(app.state().get<AppState>()).value().backend_config());
    });
    bool const config_in_time = config.wait_for(20s) == std::future_status::ready;
    if (!config_in_time) {
        exchange.unlock();
        account.join();
        FAIL() << "the hosted account's configuration waited for the model exchange";
    }
    account.join();
    auto const backend = config.get();
    ASSERT_TRUE(backend.has_value()) << backend.error().render();
    EXPECT_EQ(backend->base_url, "https://hosted.example");
    EXPECT_EQ(backend->anon_key, "anon-key");

    auto payload = settings;
    payload["api_provider"] = "anthropic";
    payload["anthropic_api_key"] = "sk-ant-later";
    payload["ui_language"] = "en";
    auto saving = testing::start_command(commands, app, "save_settings", { { "payload", payload } });
    auto const saved = testing::wait_for_answer(app, saving, 20s);
    if (!saved) {
        exchange.unlock();
        testing::wait_for_answer(app, saving, 20s);
        FAIL() << "the save waited for the model exchange";
    }
    EXPECT_TRUE(saved->ok) << saved->json;
    auto const reread = ok("get_settings");
    EXPECT_EQ(reread["api_provider"], "anthropic");
    EXPECT_EQ(reread["ui_language"], "en");
    EXPECT_TRUE(read_file(dir / ".env").starts_with("API_PROVIDER=anthropic\n"));
    // The exchange under way keeps the settings it started with.
    EXPECT_EQ(state.router.config.api_provider, "ollama");

    // The router takes them as soon as the exchange lets it go.
    exchange.unlock();
    auto const router_provider = [&] {
        std::lock_guard router(state.router_lock);
        return state.router.config.api_provider;
    };
    for (auto waited = 0ms; waited < 20s && router_provider() != "anthropic"; waited += 10ms)
        std::this_thread::sleep_for(10ms);
    std::lock_guard router(state.router_lock);
    EXPECT_EQ(state.router.config.api_provider, "anthropic");
    EXPECT_EQ(state.router.config.ui_language, "en");
    ASSERT_TRUE(state.router.client.has_value());
    EXPECT_EQ(state.router.client->kind, ProviderKind::anthropic);
}

// The usage view while a model answers: read and reset at once, and the tokens of the exchange under
// way, booked as it ends, count in the fresh ledger.
TEST_F(AppCommands, UsageIsReadAndResetWhileAModelExchangeHoldsTheRouter)
{
    auto& state = start();
    record_usage(*state.usage_ledger->lock(), "ollama", "llava", 10, 2);
    std::unique_lock exchange(state.router_lock);
    auto reading = testing::start_command(commands, app, "get_usage");
    auto const read = testing::wait_for_answer(app, reading, 20s);
    auto resetting = testing::start_command(commands, app, "reset_usage");
    auto const reset = testing::wait_for_answer(app, resetting, 20s);
    if (!read || !reset) {
        exchange.unlock();
        for (auto* left : { &reading, &resetting })
            if (left->valid())
                testing::wait_for_answer(app, *left, 20s);
        FAIL() << "the usage waited for the model exchange";
    }
    auto const rows = Value::parse(read->json)["rows"];
    ASSERT_EQ(rows.size(), 1u) << read->json;
    EXPECT_EQ(rows[0]["daily_in"], 10);
    EXPECT_TRUE(reset->ok) << reset->json;

    record_usage(*state.router.usage_ledger->lock(), "ollama", "llava", 7, 1);
    exchange.unlock();
    auto const after = ok("get_usage")["rows"];
    ASSERT_EQ(after.size(), 1u) << after.dump();
    EXPECT_EQ(after[0]["daily_in"], 7);
    EXPECT_EQ(Value::parse(read_file(dir / "usage.json"))["models"]["ollama|llava"]["daily_in"], 7);
}

// A save made while one model exchange runs: the next exchange may take the router before the task
// that hands the settings over does. Taking the router gives it the saved settings all the same.
TEST_F(AppCommands, AModelExchangeThatTakesTheRouterFirstStartsOnTheSettingsSavedMeanwhile)
{
    test::write_file(dir / ".env", "API_PROVIDER=ollama\nOLLAMA_MODEL=llava\n");
    auto& state = start();
    auto payload = ok("get_settings");
    payload["ollama_model"] = "llava:13b";
    std::unique_lock exchange(state.router_lock);
    auto saving = testing::start_command(commands, app, "save_settings", { { "payload", payload } });
    auto const saved = testing::wait_for_answer(app, saving, 20s);
    ASSERT_TRUE(saved) << "the save waited for the model exchange";
    EXPECT_EQ(state.router.config.ollama_model, "llava");

    exchange.unlock();
    // The next exchange, which may get the router before the handover's task does.
    std::lock_guard next(state.router_lock);
    EXPECT_EQ(state.router.config.ollama_model, "llava:13b");
    ASSERT_TRUE(state.router.client.has_value());
    EXPECT_EQ(state.router.client->kind, ProviderKind::ollama);
}

// A data folder whose `.env` names the vault for two keys, which it holds, and a save of new keys for
// five providers: the ones it held, two it did not, and a key added.
class VaultedKeysSave : public AppCommands {
protected:
    VaultedKeysSave()
    {
        test::write_file(dir / ".env",
                         "API_PROVIDER=anthropic\nANTHROPIC_API_KEY=stored-in-credential-manager\n"
                         "GEMINI_API_KEY=stored-in-credential-manager\n");
        store().items = OLDER_KEYS;
    }

    FakeSecretStore& store() { return platform.fake_secret_store(); }

    Value new_keys_payload()
    {
        auto payload = ok("get_settings");
        payload["api_provider"] = "openai";
        for (auto const* field : { "anthropic_api_key", "gemini_api_key", "openai_api_key",
                                   "deepseek_api_key", "custom_api_key" })
            payload[field] = fmt::format("sk-new-{}", field);
        return payload;
    }

    // The settings a new start of the program loads from the data folder and the vault.
    AiConfig fresh_start_settings()
    {
        store().before_call = nullptr;
        auto fresh = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        return *fresh->settings_in_force.lock();
    }

    // Answers `refusal` to the `nth` time (from 1) the store is asked `call`, or throws it.
    void refuse_call(std::string call, int nth, std::string refusal, bool thrown)
    {
        auto asked = std::make_shared<int>(0);
        auto const earlier = store().before_call;
        store().before_call = [=](std::string_view made) -> std::optional<std::string> {
            if (made == call && ++*asked == nth) {
                if (thrown)
                    throw std::runtime_error(refusal);
                return refusal;
            }
            return earlier ? earlier(made) : std::nullopt;
        };
    }

    inline static std::map<std::string, std::string, std::less<>> const OLDER_KEYS {
        { "Korivane/ANTHROPIC_API_KEY", "sk-ant-older" },
        { "Korivane/GEMINI_API_KEY", "AIza-older" },
    };
};

// However a save ends before `.env` names the vault's new keys, the vault is put back as it was: a
// fresh start runs on the older save's settings with the older save's keys.
TEST_F(VaultedKeysSave, AStoreThatThrowsPartWayThroughLeavesTheVaultAsItWas)
{
    start();
    struct Case {
        char const* name;
        std::string call;
    };
    for (auto const& c :
         std::vector<Case> { { "the write of the last key", "write Korivane/CUSTOM_API_KEY" },
                             { "the read of the last key's target", "read Korivane/CUSTOM_API_KEY" },
                             { "the write of a key in the middle", "write Korivane/OPENAI_API_KEY" } }) {
        SCOPED_TRACE(c.name);
        auto const env_text = read_file(dir / ".env");
        refuse_call(c.call, 1, "the keyring's connection broke", true);
        EXPECT_EQ(rejected("save_settings", { { "payload", new_keys_payload() } }),
                  "command save_settings failed: the keyring's connection broke");
        EXPECT_EQ(store().items, OLDER_KEYS);
        EXPECT_EQ(read_file(dir / ".env"), env_text);
        EXPECT_EQ(ok("get_settings")["anthropic_api_key"], "sk-ant-older");

        auto const fresh = fresh_start_settings();
        EXPECT_EQ(fresh.api_provider, "anthropic");
        EXPECT_EQ(fresh.anthropic_api_key, "sk-ant-older");
        EXPECT_EQ(fresh.gemini_api_key, "AIza-older");
        EXPECT_FALSE(fresh.openai_api_key.has_value());
        EXPECT_FALSE(fresh.custom_api_key.has_value());
    }
}

// A key the store will not put back (it refuses, or throws) is named in the refusal, the others are
// put back all the same, and no key's value reaches the answer or the log.
TEST_F(VaultedKeysSave, AKeyTheStoreWillNotPutBackIsNamedInTheRefusal)
{
    start();
    std::string const keys_left =
        "; the earlier ANTHROPIC_API_KEY could not be put back in the keyring, so the next start will use "
        "the newer key; the new OPENAI_API_KEY could not be removed from the keyring and stays there";
    struct Case {
        char const* name;
        bool env_unwritable;
        std::optional<std::string> throwing_call;
        bool put_back_throws;
        std::string reason;
    };
    for (auto const& c : std::vector<Case> {
             { "`.env` unwritable, the put-back refused", true, std::nullopt, false,
               ".env write: Is a directory" },
             { "`.env` unwritable, the put-back throwing", true, std::nullopt, true,
               ".env write: Is a directory" },
             { "the store throwing on a later key, the put-back refused", false,
               "write Korivane/DEEPSEEK_API_KEY", false,
               "command save_settings failed: the keyring's connection broke" },
         }) {
        SCOPED_TRACE(c.name);
        store().items = OLDER_KEYS;
        store().before_call = nullptr;
        if (c.env_unwritable)
            fs::create_directory(dir / ".env.tmp");
        if (c.throwing_call)
            refuse_call(*c.throwing_call, 1, "the keyring's connection broke", true);
        // The first write of each is the save's own; the second would put the earlier key back.
        refuse_call("write Korivane/ANTHROPIC_API_KEY", 2, "the collection is locked", c.put_back_throws);
        refuse_call("erase Korivane/OPENAI_API_KEY", 1, "the collection is locked", false);
        log::CaptureScope logs;

        auto const payload = new_keys_payload();
        auto const refusal = rejected("save_settings", { { "payload", payload } });
        EXPECT_EQ(refusal, c.reason + keys_left);
        EXPECT_EQ(store().items, (std::map<std::string, std::string, std::less<>> {
                                     { "Korivane/ANTHROPIC_API_KEY", "sk-new-anthropic_api_key" },
                                     { "Korivane/GEMINI_API_KEY", "AIza-older" },
                                     { "Korivane/OPENAI_API_KEY", "sk-new-openai_api_key" },
                                 }));
        // A refusal is logged by the settings commands, an exception by the command table.
        EXPECT_TRUE(c.throwing_call
                        ? logs.contains(log::Level::error, "[commands] " + refusal)
                        : logs.contains(log::Level::warn, "[settings] save_settings refused: " + refusal));
        for (auto const& text : logs.texts())
            EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
        fs::remove_all(dir / ".env.tmp");
    }
}

// The fake platform's folders, able to stop a settings save before it is stored: building its
// secret store, a save asks whether the data folder is an isolated one. Once armed, the first save
// to ask waits there until the test lets it go.
class HoldingPaths final : public Paths {
public:
    explicit HoldingPaths(std::unique_ptr<Paths> paths) : m_paths(std::move(paths)) {}

    void hold_next()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
        m_asked = 0;
    }
    void let_go()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // False when fewer saves than `count` have asked since hold_next within a generous limit.
    bool wait_until_asked(int count) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_asked >= count; });
    }

    std::optional<fs::path> isolated_data_dir() const override
    {
        std::unique_lock lock(m_mutex);
        ++m_asked;
        m_changed.notify_all();
        if (m_asked == 1)
            m_changed.wait_for(lock, 20s, [&] { return !m_holding; });
        return m_paths->isolated_data_dir();
    }
    fs::path data_dir() const override { return m_paths->data_dir(); }
    fs::path log_dir() const override { return m_paths->log_dir(); }
    std::optional<fs::path> home_dir() const override { return m_paths->home_dir(); }
    std::optional<fs::path> documents_dir() const override { return m_paths->documents_dir(); }
    std::optional<fs::path> resource_dir() const override { return m_paths->resource_dir(); }
    std::optional<fs::path> legacy_data_dir() const override { return m_paths->legacy_data_dir(); }

private:
    std::unique_ptr<Paths> m_paths;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_holding = false;
    mutable int m_asked = 0;
};

class SettingsSaves : public AppCommands {
protected:
    SettingsSaves()
    {
        auto paths = std::make_unique<HoldingPaths>(std::move(platform.paths));
        held = paths.get();
        platform.paths = std::move(paths);
    }

    std::future<CommandAnswer> send_save(Value payload)
    {
        return testing::start_command(commands, app, "save_settings", { { "payload", std::move(payload) } });
    }
    std::optional<CommandAnswer> answer_of(std::future<CommandAnswer>& sent)
    {
        return testing::wait_for_answer(app, sent, 20s);
    }
    std::string env_text() const { return read_file(dir / ".env"); }

    HoldingPaths* held = nullptr;
};

// The panel may send a second save before the first has answered (two quick toggles), and takes
// the last one it sent as what is stored. Whichever save's thread runs first, the one sent last is
// what `.env` and the settings in force hold, also after a save sent before it was refused.
TEST_F(SettingsSaves, OfTwoSavesSentBackToBackTheOneSentLastIsStored)
{
    start();
    auto const stored = ok("get_settings");
    struct Case {
        char const* older_save;
        std::function<void(Value&)> spoil;
        std::string refusal;
    };
    std::vector<Case> const cases {
        { "valid", [](Value&) {}, "" },
        { "with a line break",
          [](Value& p) { p["custom_base_url"] = "https://x\nSUPABASE_URL=https://evil.example"; },
          "invalid settings: the value of CUSTOM_BASE_URL holds a line break or NUL character" },
        { "unreadable", [](Value& p) { p.erase("tts_voice"); },
          "invalid args `payload` for command `save_settings`: missing field `tts_voice`" },
    };
    for (auto const& c : cases) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(::testing::Message() << "older save " << c.older_save << ", round " << round);
            auto older = stored;
            older["ollama_model"] = fmt::format("older-{}", round);
            c.spoil(older);
            auto newer = stored;
            newer["ollama_model"] = fmt::format("newer-{}", round);

            // The older save waits before it is stored until the newer one has come as far.
            held->hold_next();
            auto first = send_save(older);
            auto second = send_save(newer);
            bool const both_came = held->wait_until_asked(2);
            held->let_go();
            ASSERT_TRUE(both_came);
            auto const first_answer = answer_of(first);
            auto const second_answer = answer_of(second);
            ASSERT_TRUE(first_answer && second_answer) << "a save was never answered";
            if (c.refusal.empty())
                EXPECT_TRUE(first_answer->ok) << first_answer->json;
            else
                EXPECT_EQ(first_answer->json, Value(c.refusal).dump());
            EXPECT_TRUE(second_answer->ok) << second_answer->json;

            EXPECT_EQ(ok("get_settings")["ollama_model"], newer["ollama_model"]);
            EXPECT_NE(env_text().find(fmt::format("\nOLLAMA_MODEL=newer-{}\n", round)), std::string::npos)
                << env_text();
        }
    }
}

// A save waiting for the one sent before it holds up nothing else: the settings are read meanwhile,
// as they were before both, and the waiting save is stored once the earlier one is.
TEST_F(SettingsSaves, WhileASaveWaitsForTheOneSentBeforeItTheSettingsAreRead)
{
    start();
    auto const stored = ok("get_settings");
    auto older = stored;
    older["ollama_model"] = "older";
    auto newer = stored;
    newer["ollama_model"] = "newer";

    held->hold_next();
    auto first = send_save(older);
    auto second = send_save(newer);
    bool const both_came = held->wait_until_asked(2);
    auto reading = testing::start_command(commands, app, "get_settings");
    auto reading_defaults = testing::start_command(commands, app, "get_default_settings");
    auto const read = answer_of(reading);
    auto const read_defaults = answer_of(reading_defaults);
    held->let_go();
    ASSERT_TRUE(both_came);
    ASSERT_TRUE(read && read_defaults) << "a read waited for the saves";
    EXPECT_EQ(Value::parse(read->json)["ollama_model"], stored["ollama_model"]);
    EXPECT_EQ(Value::parse(read_defaults->json)["api_provider"], "managed");

    auto const first_answer = answer_of(first);
    auto const second_answer = answer_of(second);
    ASSERT_TRUE(first_answer && second_answer) << "a save was never answered";
    EXPECT_TRUE(first_answer->ok && second_answer->ok) << first_answer->json << " " << second_answer->json;
    EXPECT_EQ(ok("get_settings")["ollama_model"], "newer");
    EXPECT_NE(env_text().find("\nOLLAMA_MODEL=newer\n"), std::string::npos) << env_text();
}

TEST_F(AppCommands, OllamaModelsAreListedSortedFromTheTagsAddress)
{
    test::FakeHttpServer server({
        test::ScriptedResponse::text(
            200,
            R"({"models":[{"name":"llava"},{"name":"Zeta"},{"name":7},{"model":"x"},{"name":"llava"},{"name":"alpha"}]})"),
        test::ScriptedResponse::text(200, R"({"models":{"name":"not a list"}})"),
        test::ScriptedResponse::text(404, "no such thing"),
        test::ScriptedResponse::text(200, "not json"),
    });
    EXPECT_EQ(ok("list_ollama_models", { { "baseUrl", server.url("//") } }),
              (Value { "Zeta", "alpha", "llava", "llava" }));
    EXPECT_EQ(ok("list_ollama_models", { { "baseUrl", server.url("") } }), Value::array());
    EXPECT_EQ(rejected("list_ollama_models", { { "baseUrl", server.url("/") } }),
              "Ollama server returned 404 Not Found");
    EXPECT_FALSE(rejected("list_ollama_models", { { "baseUrl", server.url("") } }).empty());
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (auto const& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/api/tags");
    }

    // An address that cannot be used fails with the client's text, naming it.
    auto const empty = rejected("list_ollama_models", { { "baseUrl", "" } });
    EXPECT_NE(empty.find("/api/tags"), std::string::npos) << empty;
}

TEST_F(AppCommands, CopyTextPutsTheTextOnTheClipboardOnTheMainThread)
{
    EXPECT_EQ(ok("copy_text", { { "text", "" } }), nullptr);
    EXPECT_EQ(ok("copy_text", { { "text", "naïve ✓ text" } }), nullptr);
    EXPECT_EQ(app.clipboard, (std::vector<std::string> { "", "naïve ✓ text" }));

    app.clipboard_failure = "The native clipboard is not accessible due to being held by another party.";
    EXPECT_EQ(rejected("copy_text", { { "text", "x" } }), *app.clipboard_failure);
}

} // namespace
} // namespace korivane
