#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/system_prompt.h"
#include "platform/fake/fake_ocr_engine.h"
#include "platform/fake/fake_trash.h"
#include "router/ai_router.h"
#include "router/route_request.h"
#include "support/fake_hosted_backend.h"
#include "support/recording_stream_sink.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using test::RecordingSink;

class RouterHarness {
public:
    AiRouter make(AiConfig config, std::shared_ptr<HostedSignIn> sign_in = nullptr)
    {
        std::filesystem::create_directories(m_dir.path() / "sessions");
        UsageLedger ledger = new_usage_ledger();
        ledger.path = m_dir.path() / "usage.json";
        return create_router(std::move(config), std::move(ledger),
                             SessionStore(m_dir.path() / "sessions", m_trash), std::move(sign_in), m_ocr);
    }

private:
    test::TempDir m_dir;
    FakeTrash m_trash;
    FakeOcrEngine m_ocr;
};

AiConfig config_for(std::string provider)
{
    AiConfig config = default_ai_config();
    config.api_provider = std::move(provider);
    return config;
}

std::vector<log::CapturedLine> router_lines(log::CaptureScope const& logs)
{
    std::vector<log::CapturedLine> lines;
    for (auto& line : logs.lines()) {
        if (line.target == "korivane_backend_lib::ai::router" && line.text.rfind("[prompt]", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

TEST(AiRouter, ClientIsBuiltOnlyFromAnExactProviderWithItsRequiredSettings)
{
    struct Case {
        std::string name;
        std::function<void(AiConfig&)> set;
        std::optional<ProviderKind> built;
        std::vector<std::string> errors; // logged at error, in order
    };
    std::vector<Case> const cases {
        { "anthropic", [](AiConfig& c) { c.anthropic_api_key = "sk"; }, ProviderKind::anthropic, {} },
        { "Anthropic", [](AiConfig& c) { c.anthropic_api_key = "sk"; }, std::nullopt, {} },
        { "anthropic ", [](AiConfig& c) { c.anthropic_api_key = "sk"; }, std::nullopt, {} },
        { "anthropic", [](AiConfig&) {}, std::nullopt, {} },
        { "anthropic",
          [](AiConfig& c) { c.anthropic_api_key = "sk\nInjected: 1"; },
          std::nullopt,
          { "AnthropicClient init failed: " } },
        { "gemini", [](AiConfig& c) { c.gemini_api_key = "k"; }, ProviderKind::gemini, {} },
        { "ollama", [](AiConfig&) {}, ProviderKind::ollama, {} },
        { "deepseek", [](AiConfig& c) { c.deepseek_api_key = "k"; }, ProviderKind::deepseek, {} },
        { "openai", [](AiConfig& c) { c.openai_api_key = "k"; }, ProviderKind::openai, {} },
        { "qwen", [](AiConfig&) {}, std::nullopt, {} },
        { "qwen", [](AiConfig& c) { c.qwen_api_key = "k"; }, ProviderKind::qwen, {} },
        { "custom", [](AiConfig& c) { c.custom_base_url = "   "; }, std::nullopt, {} },
        { "custom",
          [](AiConfig& c) { c.custom_base_url = "http://127.0.0.1:1/v1"; },
          ProviderKind::custom,
          {} },
        { "managed", [](AiConfig&) {}, ProviderKind::managed, {} },
        { "managed",
          [](AiConfig& c) {
              c.supabase_url.reset();
              c.supabase_anon_key.reset();
          },
          std::nullopt,
          { "SUPABASE_URL not configured" } },
        { "managed",
          [](AiConfig& c) { c.supabase_anon_key.reset(); },
          std::nullopt,
          { "SUPABASE_ANON_KEY not configured" } },
    };
    for (auto const& c : cases) {
        AiConfig config = config_for(c.name);
        c.set(config);
        log::CaptureScope logs;
        RouterHarness harness;
        AiRouter const router = harness.make(std::move(config));
        std::optional<ProviderKind> const built =
            router.client ? std::optional(router.client->kind) : std::nullopt;
        EXPECT_EQ(built, c.built) << "'" << c.name << "'";
        auto const lines = router_lines(logs);
        ASSERT_EQ(lines.size(), c.errors.size()) << "'" << c.name << "'";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, log::Level::error);
            EXPECT_EQ(lines[i].text.rfind(c.errors[i], 0), 0u) << lines[i].text;
        }
    }
}

TEST(AiRouter, ExpectedResultRidesEveryClientAndIsLoggedEvenWithoutOne)
{
    for (std::string const provider : { "ollama", "nobody" }) {
        AiConfig config = config_for(provider);
        config.expected_result_enabled = true;
        log::CaptureScope logs;
        RouterHarness harness;
        AiRouter const router = harness.make(std::move(config));
        EXPECT_TRUE(logs.contains(log::Level::info,
                                  "[h1] expected_result on: rule 19 and the step field ride every request"))
            << provider;
        if (provider == "ollama") {
            EXPECT_TRUE(std::get<OllamaClient>(router.client->client).expected_result);
        }
    }
}

TEST(AiRouter, OllamaRequestsMayRunLongerThanTheHostedProviders)
{
    using std::chrono::milliseconds;
    RouterHarness harness;
    AiConfig config = config_for("ollama");
    AiRouter router = harness.make(config);
    EXPECT_EQ(std::get<OllamaClient>(router.client->client).client.options().timeout, milliseconds(120'000));

    config.api_provider = "anthropic";
    config.anthropic_api_key = "sk-ant";
    reconfigure_router(router, config);
    EXPECT_EQ(std::get<AnthropicClient>(router.client->client).client.options().timeout,
              milliseconds(90'000));

    config.api_provider = "gemini";
    config.gemini_api_key = "k";
    reconfigure_router(router, config);
    EXPECT_EQ(std::get<GeminiClient>(router.client->client).http.options().timeout, milliseconds(90'000));
}

TEST(AiRouter, ScreenFirstRulesAreSetAtCreationOnly)
{
    AiConfig config = config_for("ollama");
    config.screen_first_rules = false;
    RouterHarness harness;
    AiRouter router = harness.make(config);
    EXPECT_FALSE(screen_first_wording());
    config.screen_first_rules = true;
    reconfigure_router(router, config);
    EXPECT_FALSE(screen_first_wording());
    configure_screen_first_wording(true);
}

TEST(AiRouter, ReconfigurationSwitchesProviderAndKeepsTheHostedSignIn)
{
    // The first request signs up anonymously; after a change of tier the new relay client uses that
    // sign-in instead of signing up again.
    test::FakeHostedBackend backend({ test::hosted_token_reply("access-new", "refresh-new"),
                                      test::relay_tool_call_reply(test::one_step_arguments("One")),
                                      test::relay_tool_call_reply(test::one_step_arguments("Two")) });
    auto const sign_in = std::make_shared<HostedSignIn>();
    AiConfig managed = config_for("managed");
    managed.supabase_url = backend.base_url();
    RouterHarness harness;
    AiRouter router = harness.make(managed, sign_in);
    RecordingSink sink;
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    auto const signed_in = sign_in->current();
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_EQ(signed_in->access_token, "access-new");

    // Away to another provider and back: the sign-in stays where the account code also reads it.
    AiConfig gemini = config_for("gemini");
    gemini.gemini_api_key = "k";
    reconfigure_router(router, gemini);
    ASSERT_TRUE(router.client.has_value());
    EXPECT_EQ(router.client->kind, ProviderKind::gemini);
    EXPECT_EQ(router.client->managed(), nullptr);
    EXPECT_EQ(sign_in->current(), signed_in);

    managed.managed_tier = "pro";
    reconfigure_router(router, managed);
    ASSERT_NE(router.client->managed(), nullptr);
    EXPECT_EQ(router.client->managed()->sign_in().current(), signed_in);
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    EXPECT_EQ(backend.paths(),
              (std::vector<std::string> { "/auth/v1/signup", "/functions/v1/relay", "/functions/v1/relay" }));

    // A reconfiguration whose client cannot be built leaves none, rather than the old one.
    reconfigure_router(router, config_for("qwen"));
    EXPECT_FALSE(router.client.has_value());
    EXPECT_EQ(router.config.api_provider, "qwen");
}

TEST(AiRouter, ModelNameFollowsTheProvider)
{
    AiConfig config = default_ai_config();
    config.custom_model = "my-model";
    struct Case {
        std::string provider;
        std::string model;
    };
    for (auto const& c : std::vector<Case> { { "anthropic", config.anthropic_model },
                                             { "gemini", config.gemini_model },
                                             { "ollama", config.ollama_model },
                                             { "openai", config.openai_model },
                                             { "deepseek", config.deepseek_model },
                                             { "qwen", config.qwen_model },
                                             { "custom", "my-model" },
                                             { "managed", config.managed_model },
                                             { "Gemini", "Gemini" },
                                             { "", "" } }) {
        config.api_provider = c.provider;
        EXPECT_EQ(resolve_model_name(config), c.model) << c.provider;
    }
}

} // namespace
} // namespace korivane
