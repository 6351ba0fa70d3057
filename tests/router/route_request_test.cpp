#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_ocr_engine.h"
#include "platform/fake/fake_trash.h"
#include "router/ai_router.h"
#include "router/look_runners.h"
#include "router/route_request.h"
#include "router/stream_watchdog.h"
#include "support/bounded_run.h"
#include "support/fake_gemini_server.h"
#include "support/fake_hosted_backend.h"
#include "support/fake_model_streams.h"
#include "support/fake_openai_streams.h"
#include "support/recording_stream_sink.h"
#include "support/temp_dir.h"
#include "util/http.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::CaptionPiece;
using test::FakeHttpServer;
using test::RecordingSink;
using test::ScriptedResponse;

constexpr std::uint64_t INPUT_TOKENS = 100;
constexpr std::uint64_t OUTPUT_TOKENS = 20;

// Runs a hundred times faster than real time, so that the stall window of a real stream passes in a
// fraction of a second.
class FastClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return unix_ms() / 1000; }
    std::int64_t unix_ms() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(steady_now().time_since_epoch()).count();
    }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return m_start + (std::chrono::steady_clock::now() - m_start) * 100;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// A router over a temporary data folder, with a current session of one answered turn.
class RouterHarness {
public:
    AiRouter make(AiConfig config, ProviderEndpoints endpoints = {},
                  std::shared_ptr<HostedSignIn> sign_in = nullptr)
    {
        std::filesystem::create_directories(m_dir.path() / "sessions");
        UsageLedger ledger = new_usage_ledger();
        ledger.path = m_dir.path() / "usage.json";
        AiRouter router = create_router(std::move(config), std::move(ledger),
                                        SessionStore(m_dir.path() / "sessions", m_trash), std::move(sign_in),
                                        m_ocr, std::move(endpoints));
        Session session;
        for (auto const& [role, content] :
             { std::pair { "user", "Open the file menu" }, { "assistant", "Click File" } }) {
            Turn turn;
            turn.role = role;
            turn.content = content;
            session.conversation.push_back(std::move(turn));
        }
        router.session_store.set_current_session(std::move(session));
        return router;
    }

    FakeOcrEngine& ocr() { return m_ocr; }

private:
    test::TempDir m_dir;
    FakeTrash m_trash;
    FakeOcrEngine m_ocr;
};

AiConfig config_for(std::string provider)
{
    AiConfig config = default_ai_config();
    config.api_provider = std::move(provider);
    config.anthropic_api_key = "sk-ant-test";
    config.gemini_api_key = "gemini-key";
    config.openai_api_key = "sk-openai";
    config.deepseek_api_key = "sk-deepseek";
    config.qwen_api_key = "sk-qwen";
    config.custom_model = "local-model";
    return config;
}

std::string answer_json(std::string_view instruction)
{
    return test::one_step_arguments(instruction);
}

// The providers' own hosts, but for one pointed at a local stand-in.
ProviderEndpoints endpoint(std::string ProviderEndpoints::*host, std::string url)
{
    ProviderEndpoints endpoints;
    endpoints.*host = std::move(url);
    return endpoints;
}

ScriptedResponse anthropic_answer(std::string_view instruction)
{
    test::AnthropicUsageScript const usage { .input_tokens = INPUT_TOKENS, .output_tokens = OUTPUT_TOKENS };
    return test::anthropic_stream_reply(test::cut_into_reads(
        test::anthropic_tool_stream({ answer_json(instruction) }, usage), std::vector<std::size_t> { 64 }));
}

struct VariantCase {
    std::string provider;
    std::vector<ScriptedResponse> script;
    // Points the config or the endpoints at the server.
    std::function<void(AiConfig&, ProviderEndpoints&, std::string const& url)> aim;
    std::string path; // of the request that carried the guidance request
    std::string booked_model;
};

// Every provider, each answering one guidance request with `instruction`.
std::vector<VariantCase> provider_cases(std::string const& instruction)
{
    std::vector<VariantCase> cases;
    cases.push_back(
        { "anthropic",
          { anthropic_answer(instruction) },
          [](AiConfig&, ProviderEndpoints& e, std::string const& url) { e.anthropic_origin = url; },
          "/v1/messages",
          "claude-sonnet-5" });
    cases.push_back(
        { "gemini",
          { test::gemini_stream_reply({ test::gemini_parts_event(
              nlohmann::json::array({ test::gemini_call_part(
                  "navigate_step", nlohmann::json::parse(answer_json(instruction))) }),
              test::gemini_usage(INPUT_TOKENS, OUTPUT_TOKENS)) }) },
          [](AiConfig&, ProviderEndpoints& e, std::string const& url) { e.gemini_base_url = url; },
          "/v1beta/models/gemini-3.8-flash:streamGenerateContent?alt=sse",
          "gemini-3.8-flash" });
    cases.push_back(
        { "ollama",
          { test::ollama_stream_reply({ { test::ollama_answer_stream({ answer_json(instruction) },
                                                                     INPUT_TOKENS, OUTPUT_TOKENS) } }) },
          [](AiConfig& c, ProviderEndpoints&, std::string const& url) { c.ollama_base_url = url + "/"; },
          "/api/chat",
          "llama3.2-vision" });
    auto const chat_reply = [&] {
        return test::sse_reply(
            { test::chat_stream(answer_json(instruction), 16, INPUT_TOKENS, OUTPUT_TOKENS) });
    };
    cases.push_back(
        { "deepseek",
          { chat_reply() },
          [](AiConfig&, ProviderEndpoints& e, std::string const& url) { e.deepseek_api_base = url; },
          "/v1/chat/completions",
          "deepseek-flash" });
    cases.push_back(
        { "openai",
          { test::sse_reply(
              { test::responses_call_stream("resp_1", "navigate_step", "call_1", answer_json(instruction), 16,
                                            INPUT_TOKENS, OUTPUT_TOKENS) }) },
          [](AiConfig&, ProviderEndpoints& e, std::string const& url) { e.openai_api_base = url; },
          "/v1/responses",
          "gpt-6.1-sol" });
    cases.push_back({ "qwen",
                      { chat_reply() },
                      [](AiConfig& c, ProviderEndpoints&, std::string const& url) {
                          c.qwen_base_url = url + "/compatible-mode/v1/";
                      },
                      "/compatible-mode/v1/chat/completions",
                      "qwen3.8-omni-flash" });
    // No key: the custom provider needs none.
    cases.push_back(
        { "custom",
          { chat_reply() },
          [](AiConfig& c, ProviderEndpoints&, std::string const& url) { c.custom_base_url = url + "/v1///"; },
          "/v1/chat/completions",
          "local-model" });
    cases.push_back({ "managed",
                      { test::hosted_token_reply("access-1", "refresh-1"),
                        test::relay_tool_call_reply(answer_json(instruction), {}, "relay-served-model",
                                                    R"({"prompt_tokens":100,"completion_tokens":20})") },
                      [](AiConfig& c, ProviderEndpoints&, std::string const& url) {
                          c.supabase_url = url;
                          c.supabase_anon_key = "anon";
                      },
                      "/functions/v1/relay",
                      "relay-served-model" });
    return cases;
}

TEST(RouteRequest, EachProviderAnswersThroughItsOwnClientAndIsBookedOnce)
{
    std::string const instruction = "Click Save";
    for (auto& c : provider_cases(instruction)) {
        SCOPED_TRACE(c.provider);
        FakeHttpServer server(std::move(c.script));
        AiConfig config = config_for(c.provider);
        ProviderEndpoints endpoints;
        std::string base = server.url("");
        c.aim(config, endpoints, base);
        RouterHarness harness;
        AiRouter router = harness.make(std::move(config), std::move(endpoints));
        ASSERT_TRUE(router.client.has_value());
        ASSERT_EQ(to_wire(router.client->kind), c.provider);

        RecordingSink sink;
        auto const answer = route_request(router, "Save the file", "QUJD", std::nullopt, sink.sink());
        ASSERT_TRUE(answer.has_value()) << answer.error().render();
        ASSERT_FALSE(answer->steps.empty());
        EXPECT_EQ(answer->steps.front().instruction, instruction);
        EXPECT_EQ(sink.caption(), instruction);

        auto const requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().target, c.path);
        // The history of the current session went with the request.
        EXPECT_NE(requests.back().body.find("Click File"), std::string::npos);
        EXPECT_EQ(router.last_history_count, 2u);
        EXPECT_EQ(router.last_history_text, "[user] Open the file menu\n[assistant] Click File");

        EXPECT_EQ(router.last_usage, (TokenUsage { INPUT_TOKENS, OUTPUT_TOKENS }));
        std::string const key = c.provider + "|" + c.booked_model;
        auto const ledger = router.usage_ledger->snapshot();
        ASSERT_EQ(ledger.models.size(), 1u);
        ASSERT_TRUE(ledger.models.contains(key)) << ledger.models.begin()->first;
        EXPECT_EQ(ledger.models.at(key).daily_in, INPUT_TOKENS);
        EXPECT_EQ(ledger.models.at(key).daily_out, OUTPUT_TOKENS);
        EXPECT_TRUE(std::filesystem::exists(ledger.path));
        EXPECT_EQ(router.session_store.current_session()->token_usage,
                  (TokenUsage { INPUT_TOKENS, OUTPUT_TOKENS }));
    }
}

// Where the user's Cancel finds the exchange that carries the guidance request.
enum class CancelPoint {
    // The provider has the request and keeps its answer back.
    awaiting_answer,
    // Half the answer's body has come; the provider holds the rest.
    mid_body,
};

// The response with the first half of its body sent and the second half held.
ScriptedResponse held_halfway(ScriptedResponse response)
{
    std::string whole;
    for (auto const& piece : response.body)
        whole += piece.bytes;
    auto const half = whole.size() / 2;
    response.body = { { whole.substr(0, half) }, { whole.substr(half), 0ms, true } };
    return response;
}

// The user cancels each provider's exchange at either point: it ends at once, with the cancelled
// error, without a resend, a fallback or a retry, and with nothing booked.
TEST(RouteRequest, TheUsersCancelEndsEachProvidersExchangeAtOnce)
{
    std::string const instruction = "Click Save";
    for (auto const point : { CancelPoint::awaiting_answer, CancelPoint::mid_body }) {
        for (auto& c : provider_cases(instruction)) {
            SCOPED_TRACE(
                fmt::format("{}, {}", c.provider,
                            point == CancelPoint::awaiting_answer ? "awaiting the answer" : "mid-body"));
            std::stop_source cancel;
            ScriptedResponse answer = c.script.back();
            c.script.pop_back();
            if (point == CancelPoint::awaiting_answer) {
                answer = ScriptedResponse {};
                answer.never_answer = true;
            } else {
                answer = held_halfway(std::move(answer));
            }
            std::size_t served = 0;
            auto server = std::make_unique<FakeHttpServer>(
                std::vector<ScriptedResponse> {},
                FakeHttpServer::Options { .route = [&](test::RecordedRequest const& request) {
                    if (request.target != c.path)
                        return c.script.at(served++);
                    if (point == CancelPoint::awaiting_answer)
                        cancel.request_stop();
                    return answer;
                } });
            AiConfig config = config_for(c.provider);
            ProviderEndpoints endpoints;
            c.aim(config, endpoints, server->url(""));
            RouterHarness harness;
            AiRouter router = harness.make(std::move(config), std::move(endpoints));
            ASSERT_TRUE(router.client.has_value());

            RecordingSink recording;
            StreamSink& sink = recording.sink();
            sink.stop = cancel.get_token();
            // Mid-body, the user cancels once the provider has sent the first half and holds the rest.
            std::jthread canceller;
            if (point == CancelPoint::mid_body)
                canceller = std::jthread([&] {
                    if (server->wait_until_holding(30s))
                        cancel.request_stop();
                });

            std::vector<test::RecordedRequest> requests;
            auto const [outcome, in_time] = test::run_within(
                40s, [&] { return route_request(router, "Save the file", "QUJD", std::nullopt, sink); },
                [&] {
                    if (canceller.joinable())
                        canceller.join();
                    requests = server->requests();
                    server.reset();
                });
            if (canceller.joinable())
                canceller.join();
            if (server)
                requests = server->requests();
            EXPECT_TRUE(in_time) << "the exchange went on after the Cancel";
            ASSERT_FALSE(outcome.has_value()) << "an answer came";
            EXPECT_TRUE(outcome.error().is<http::TransferCancelled>()) << outcome.error().render();
            EXPECT_EQ(outcome.error().render(), "the request was cancelled");
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().target, c.path);
            EXPECT_EQ(std::ranges::count(requests, c.path, &test::RecordedRequest::target), 1)
                << "the request was sent again";
            EXPECT_TRUE(router.usage_ledger->snapshot().models.empty()) << "a cancelled exchange was booked";
            EXPECT_EQ(router.last_usage, TokenUsage {});
            EXPECT_TRUE(std::ranges::none_of(recording.pieces(), [](CaptionPiece const& piece) {
                return piece.steps_seen == STREAM_RESET;
            })) << "the caption was reset for a resend";
        }
    }
}

TEST(RouteRequest, DeepSeekSendsThePictureOnlyToItsVisionModel)
{
    for (std::string const model : { "deepseek-flash", "deepseek-chat" }) {
        FakeHttpServer server({ test::sse_reply({ test::chat_stream(answer_json("Go"), 16, 1, 1) }) });
        AiConfig config = config_for("deepseek");
        config.deepseek_model = model;
        RouterHarness harness;
        AiRouter router =
            harness.make(std::move(config), endpoint(&ProviderEndpoints::deepseek_api_base, server.url("")));
        RecordingSink sink;
        ASSERT_TRUE(route_request(router, "Save", "UElDVFVSRQ==", std::nullopt, sink.sink()).has_value());
        bool const sent_picture = server.requests().at(0).body.find("UElDVFVSRQ==") != std::string::npos;
        EXPECT_EQ(sent_picture, model == "deepseek-flash") << model;
    }
}

TEST(RouteRequest, AStalledAnswerIsResentOnceAfterTheCaptionIsReset)
{
    // The first answer begins its instruction and then falls silent with the connection open.
    FakeHttpServer server(
        { test::anthropic_stream_reply({ { test::anthropic_stream_head({}) +
                                           test::anthropic_tool_delta(R"({"steps": [{"instruction": "Cli)") },
                                         { "", 0ms, true } }),
          anthropic_answer("Click Save") });
    RouterHarness harness;
    AiRouter router =
        harness.make(config_for("anthropic"), endpoint(&ProviderEndpoints::anthropic_origin, server.url("")));
    FastClock fast;
    RecordingSink sink;
    sink.sink().effects.clock = &fast;
    log::CaptureScope logs;

    auto const answer = route_request(router, "Save the file", std::nullopt, std::nullopt, sink.sink());
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(answer->steps.at(0).instruction, "Click Save");
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_GE(sink.pieces().size(), 2u);
    EXPECT_EQ(sink.pieces().at(0), (CaptionPiece { "Cli", 1 }));
    EXPECT_EQ(sink.pieces().at(1), (CaptionPiece { "", STREAM_RESET }));
    EXPECT_EQ(sink.caption(), "Click Save");
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "[stream] stream_stalled mid-answer; sending the request once more"));
    // Only the attempt that answered is booked.
    EXPECT_EQ(router.last_usage, (TokenUsage { INPUT_TOKENS, OUTPUT_TOKENS }));
    EXPECT_EQ(router.usage_ledger->snapshot().models.at("anthropic|claude-sonnet-5").daily_in, INPUT_TOKENS);
    EXPECT_EQ(router.session_store.current_session()->token_usage,
              (TokenUsage { INPUT_TOKENS, OUTPUT_TOKENS }));
}

TEST(RouteRequest, AStallThenARunawayFailsWithoutAThirdAttemptOrBooking)
{
    std::vector<std::string> endless { R"({"steps": [{"instruction": "Go)" };
    for (int i = 0; i < 200; ++i)
        endless.push_back(std::string(100, 'o'));
    FakeHttpServer server(
        { test::anthropic_stream_reply({ { test::anthropic_stream_head({}) +
                                           test::anthropic_tool_delta(R"({"steps": [{"instruction": "Cli)") },
                                         { "", 0ms, true } }),
          test::anthropic_stream_reply(test::cut_into_reads(test::anthropic_tool_stream(endless, {}),
                                                            std::vector<std::size_t> { 4096 })),
          anthropic_answer("never asked for") });
    RouterHarness harness;
    AiRouter router =
        harness.make(config_for("anthropic"), endpoint(&ProviderEndpoints::anthropic_origin, server.url("")));
    FastClock fast;
    RecordingSink sink;
    sink.sink().effects.clock = &fast;

    auto const answer = route_request(router, "Save the file", std::nullopt, std::nullopt, sink.sink());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().render(), "stream_runaway");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(router.usage_ledger->snapshot().models.empty());
    EXPECT_EQ(router.last_usage, TokenUsage {});
    EXPECT_EQ(router.session_store.current_session()->token_usage, TokenUsage {});
}

TEST(RouteRequest, ErrorsCarryNoEndpointPathsAndAMissingClientNamesTheProvider)
{
    FakeHttpServer server({ ScriptedResponse::text(500, R"({"error":"boom"})") });
    RouterHarness harness;
    AiConfig config = config_for("qwen");
    config.qwen_base_url = server.url("/secret/path/v1?token=abc");
    AiRouter router = harness.make(std::move(config));
    RecordingSink sink;
    auto const failed = route_request(router, "Save", std::nullopt, std::nullopt, sink.sink());
    ASSERT_FALSE(failed.has_value());
    std::string const text = failed.error().render();
    EXPECT_EQ(text.find("/secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("token=abc"), std::string::npos) << text;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(router.usage_ledger->snapshot().models.empty());

    // A provider spelled with a capital letter builds no client; the history is still taken.
    AiRouter unconfigured = harness.make(config_for("Anthropic"));
    EXPECT_FALSE(unconfigured.client.has_value());
    auto const refused = route_request(unconfigured, "Save", std::nullopt, std::nullopt, sink.sink());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "No API client configured for provider 'Anthropic'");
    EXPECT_EQ(unconfigured.last_history_count, 2u);
}

TEST(RouteRequest, ARelaySignInFailureIsRedactedAndNotResent)
{
    test::FakeHostedBackend backend({ test::hosted_error_reply(500) });
    RouterHarness harness;
    AiConfig config = config_for("managed");
    config.supabase_url = backend.base_url();
    AiRouter router = harness.make(std::move(config));
    RecordingSink sink;
    auto const failed = route_request(router, "Save", std::nullopt, std::nullopt, sink.sink());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render().find("/auth/v1"), std::string::npos) << failed.error().render();
    EXPECT_EQ(backend.paths().size(), 1u);
    EXPECT_TRUE(sink.pieces().empty());
}

TEST(RouteRequest, LookFrameIsOfferedOnlyWhenTheModelsPictureWasMuchReduced)
{
    struct Case {
        std::uint32_t width, height;
        bool offered;
    };
    for (auto const& c : std::vector<Case> { { 2560, 1440, true },
                                             { 1920, 1080, false },
                                             { 2560, 1280, false },
                                             { 2561, 1280, true },
                                             { 0, 4000, false } })
        EXPECT_EQ(look_frame_worth_offering(c.width, c.height), c.offered) << c.width << "x" << c.height;
}

TEST(RouteRequest, TheLookContextOfAGeminiClientFollowsTheRoutersSlots)
{
    auto const reply = [] {
        return test::gemini_stream_reply({ test::gemini_parts_event(nlohmann::json::array(
            { test::gemini_call_part("navigate_step", nlohmann::json::parse(answer_json("Go"))) })) });
    };
    FakeHttpServer server({ reply(), reply(), reply() });
    AiConfig config = config_for("gemini");
    config.inspect_mode = 1;
    config.inspect_tools = 2;
    config.recall_max = 3;
    RouterHarness harness;
    AiRouter router = harness.make(config, endpoint(&ProviderEndpoints::gemini_base_url, server.url("")));
    router.look_frame = std::make_shared<RgbaFrame const>(RgbaFrame::filled(2600, 1400, { 0, 0, 0, 255 }));
    router.look_recall =
        std::make_shared<std::vector<RecallScreen> const>(std::vector<RecallScreen> { { "QQ==", 1 } });
    RecordingSink sink;
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    auto const& gemini = std::get<GeminiClient>(router.client->client);
    EXPECT_EQ(gemini.look_frame, router.look_frame);
    EXPECT_EQ(gemini.look_screens, router.look_recall);
    EXPECT_EQ(gemini.recall_limit, 3u);
    EXPECT_EQ(gemini.inspect_tools, 2);
    EXPECT_EQ(gemini.inspect_mode, 1);

    // With INSPECT off the frame is withheld, but the earlier screens are still offered.
    router.config.inspect_mode = 0;
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    EXPECT_EQ(gemini.look_frame, nullptr);
    EXPECT_EQ(gemini.look_screens, router.look_recall);
    EXPECT_EQ(gemini.inspect_mode, 0);

    // A screen the model already sees nearly whole gets no frame either.
    router.config.inspect_mode = 1;
    router.look_frame = std::make_shared<RgbaFrame const>(RgbaFrame::filled(1920, 1080, { 0, 0, 0, 255 }));
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    EXPECT_EQ(gemini.look_frame, nullptr);
    EXPECT_EQ(gemini.inspect_mode, 1);
}

TEST(RouteRequest, AnOpenAiLookCallIsAnsweredByThePlatformRecogniser)
{
    FakeHttpServer server(
        { test::sse_reply({ test::responses_call_stream("resp_1", "read_text", "call_1", "{}", 8, 10, 2) }),
          test::sse_reply(
              { test::responses_call_stream("resp_2", "navigate_step", "call_2", answer_json("Click Save"),
                                            16, INPUT_TOKENS, OUTPUT_TOKENS) }) });
    AiConfig config = config_for("openai");
    config.inspect_mode = 1;
    config.inspect_tools = 1;
    RouterHarness harness;
    harness.ocr().lines = { OcrLine { { OcrWord { "Quarterly", Rect { 100, 100, 120, 30 } },
                                        OcrWord { "Report", Rect { 230, 100, 90, 30 } } } } };
    AiRouter router =
        harness.make(std::move(config), endpoint(&ProviderEndpoints::openai_api_base, server.url("")));
    router.look_frame =
        std::make_shared<RgbaFrame const>(RgbaFrame::filled(2600, 1400, { 255, 255, 255, 255 }));
    RecordingSink sink;
    auto const answer = route_request(router, "Open the report", std::nullopt, std::nullopt, sink.sink());
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(answer->steps.at(0).instruction, "Click Save");
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("Quarterly Report"), std::string::npos) << requests[1].body;
    EXPECT_FALSE(harness.ocr().recognized_with().empty());
    // Both model calls of the answer are booked together, once.
    EXPECT_EQ(router.last_usage, (TokenUsage { INPUT_TOKENS + 10, OUTPUT_TOKENS + 2 }));
    EXPECT_EQ(router.usage_ledger->snapshot().models.at("openai|gpt-6.1-sol").daily_in, INPUT_TOKENS + 10);
}

TEST(LookRunners, ReadTextReachesThePlatformRecogniserForBothClients)
{
    FakeOcrEngine ocr;
    ocr.lines = { OcrLine {
        { OcrWord { "Save", Rect { 10, 10, 40, 12 } }, OcrWord { "As", Rect { 54, 10, 20, 12 } } } } };
    LookServices const services { .recognize_text = ocr_text_recognizer(ocr) };
    LookContext context;
    context.frame = std::make_shared<RgbaFrame const>(RgbaFrame::filled(200, 100, { 255, 255, 255, 255 }));

    GeminiLookOutcome const gemini =
        gemini_look_runner(services)("read_text", json::Value::object(), context);
    EXPECT_EQ(gemini.kind, GeminiLookOutcome::Kind::text);
    EXPECT_NE(gemini.text.find("Save As"), std::string::npos) << gemini.text;
    ASSERT_TRUE(gemini.record.has_value());
    EXPECT_EQ(gemini.record->tool, "read_text");
    EXPECT_FALSE(ocr.recognized_with().empty());

    LookCallOutcome const responses =
        responses_look_runner(services)(json::Value::object(), "read_text", context);
    ASSERT_TRUE(std::holds_alternative<std::string>(responses.reply));
    EXPECT_EQ(std::get<std::string>(responses.reply), gemini.text);

    // A look that cannot be served is an error for Gemini and a plain text for the Responses model.
    LookContext const empty;
    GeminiLookOutcome const refused = gemini_look_runner(services)("inspect", json::Value::object(), empty);
    EXPECT_EQ(refused.kind, GeminiLookOutcome::Kind::error);
    EXPECT_EQ(refused.text, LOOK_NOT_AVAILABLE);
    EXPECT_FALSE(refused.record.has_value());
    LookCallOutcome const told = responses_look_runner(services)(json::Value::object(), "inspect", empty);
    EXPECT_EQ(std::get<std::string>(told.reply), LOOK_NOT_AVAILABLE);
}

} // namespace
} // namespace korivane
