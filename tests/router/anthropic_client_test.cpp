#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/answer_reader.h"
#include "ai/system_prompt.h"
#include "router/clients/anthropic_client.h"
#include "router/clients/anthropic_messages.h"
#include "router/clients/navigate_step_schema.h"
#include "router/stream_watchdog.h"
#include "support/fake_model_streams.h"
#include "support/scripted_stream.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::AnthropicUsageScript;
using test::CaptionPiece;
using test::FakeHttpServer;
using test::RecordingSink;
using test::ScriptedResponse;

// Runs a hundred times faster than real time from its creation, so that the stall window of a real
// HTTP stream passes in a fraction of a second.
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

// A two-step answer in Chinese whose tool input is cut inside the first instruction's key, right
// after an escape's backslash, and so that the second step's key arrives with the end of the first
// instruction.
std::vector<std::string> const CHINESE_TOOL_INPUT {
    R"({"steps": [{"instruc)",
    R"(tion": "点击)",
    R"(\)",
    R"("保存\" 按钮", "target_text": "保存", "checkpoint": true}, {"instruction": "确)",
    R"(认", "checkpoint": false}], "goal": "保存文件", "state_summary": "编辑器已打开", "needs_input": false})",
};

std::string one_step_input(std::string_view instruction)
{
    return json::Value {
        { "steps", json::Value::array({ { { "instruction", instruction }, { "checkpoint", true } } }) },
        { "goal", "" },
        { "state_summary", "s" },
        { "needs_input", false }
    }.dump();
}

AnthropicClient client_for(FakeHttpServer const& server, std::chrono::milliseconds timeout = 5s)
{
    auto made = new_anthropic_client("sk-ant-test", "claude-test",
                                     { .api_origin = server.url(""), .timeout = timeout });
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

std::vector<json::Value> request_messages()
{
    return build_anthropic_messages("Save the file", "QUJD", "Editor", {});
}

TEST(AnthropicBody, MembersInKeyOrderWithCachedSystemTextAndForcedTool)
{
    auto const messages = request_messages();
    json::Value const body = build_anthropic_body("claude-test", messages, false);
    std::string const dumped = body.dump();
    std::vector<std::string> keys;
    for (auto const& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "max_tokens", "messages", "model", "stream", "system",
                                                "tool_choice", "tools" }));
    EXPECT_EQ(body["max_tokens"], 1024);
    EXPECT_EQ(body["messages"], json::Value(messages));
    EXPECT_EQ(body["stream"], true);
    json::Value const system_block { { "cache_control", { { "type", "ephemeral" } } },
                                     { "text", std::string(build_system_prompt(false).str()) },
                                     { "type", "text" } };
    EXPECT_EQ(body["system"], json::Value::array({ system_block }));
    EXPECT_NE(dumped.find(R"("tool_choice":{"name":"navigate_step","type":"tool"})"), std::string::npos);
    EXPECT_EQ(body["tools"], json::Value::array({ build_anthropic_navigate_step_tool() }));
    EXPECT_EQ(body["tools"][0]["cache_control"], (json::Value { { "type", "ephemeral" } }));

    json::Value const with_expected = build_anthropic_body("claude-test", messages, true);
    EXPECT_EQ(with_expected["system"][0]["text"], std::string(build_system_prompt(true).str()));
    EXPECT_TRUE(
        with_expected["tools"][0]["input_schema"]["properties"]["steps"]["items"]["properties"].contains(
            "expected_result"));
    EXPECT_NE(with_expected["tools"], body["tools"]);
}

TEST(AnthropicClient, BuiltWithItsHeadersAndTimeOutAndRefusesAKeyThatCannotBeAHeader)
{
    auto const made = new_anthropic_client("sk-ant\twith-tab", "claude-test");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->api_key, "sk-ant\twith-tab");
    EXPECT_EQ(made->model, "claude-test");
    EXPECT_FALSE(made->expected_result);
    EXPECT_EQ(made->api_origin, "https://api.anthropic.com");
    EXPECT_EQ(made->client.options().timeout, std::chrono::milliseconds(90s));
    EXPECT_EQ(made->client.options().default_headers,
              (std::vector<http::Header> { { "x-api-key", "sk-ant\twith-tab" },
                                           { "anthropic-version", "2023-06-01" },
                                           { "anthropic-beta", "prompt-caching-2024-07-31" },
                                           { "content-type", "application/json" } }));

    EXPECT_FALSE(new_anthropic_client("sk-ant\nInjected: 1", "m").has_value());
    EXPECT_FALSE(new_anthropic_client(std::string("sk\0x", 4), "m").has_value());
}

TEST(AnthropicStream, AnErrorEventWithoutTheUsualShapeStillEndsTheAnswer)
{
    ManualClock clock;
    test::ScriptedStream<SseEvent> stream(
        clock,
        { { SseEvent { "content_block_delta",
                       R"({"delta":{"type":"input_json_delta","partial_json":"{\"steps\": ["}})", "" } },
          { SseEvent { "error", "upstream connection reset", "" } } });
    RecordingSink recording;
    recording.sink().effects.clock = &clock;
    auto const result = read_anthropic_stream(stream, recording.sink());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), "Anthropic API error (error): upstream connection reset");
}

TEST(AnthropicTokens, CacheWritesAndReadsAreWeightedAndRoundedHalfAwayFromZero)
{
    struct Case {
        AnthropicUsage usage;
        std::uint64_t expected;
    };
    for (auto const& c : std::vector<Case> { { { 1000, 2000, 10000, 0 }, 4500 },
                                             { { 0, 2, 0, 0 }, 3 },
                                             { { 0, 1, 0, 0 }, 1 },
                                             { { 0, 0, 5, 0 }, 1 },
                                             { { 0, 0, 4, 0 }, 0 },
                                             { { 7, 0, 0, 0 }, 7 },
                                             { { 0, UINT64_MAX, 0, 0 }, UINT64_MAX } })
        EXPECT_EQ(billing_equivalent_input(c.usage), c.expected)
            << c.usage.uncached_input << " " << c.usage.cache_write << " " << c.usage.cache_read;
}

TEST(AnthropicClient, GuidanceRequestStreamsTheCaptionAndCountsBilledTokens)
{
    AnthropicUsageScript const usage { .input_tokens = 1000,
                                       .cache_creation_input_tokens = 2000,
                                       .cache_read_input_tokens = 10000,
                                       .output_tokens = 77 };
    std::string const stream = test::anthropic_tool_stream(CHINESE_TOOL_INPUT, usage);
    // Whole, and cut into network reads small enough to split every character of the answer.
    for (auto const& sizes :
         std::vector<std::vector<std::size_t>> { { stream.size() }, { 1 }, { 1, 2, 3, 4, 5, 6, 7 } }) {
        FakeHttpServer server(
            { test::piece_by_piece(test::anthropic_stream_reply(test::cut_into_reads(stream, sizes))) });
        RecordingSink recording;
        log::CaptureScope logs;
        auto const answer = send_anthropic_request(client_for(server), request_messages(), recording.sink());
        ASSERT_TRUE(answer.has_value()) << answer.error().render();

        EXPECT_EQ(recording.pieces(), (std::vector<CaptionPiece> { { "点击", 1 }, { "\"保存\" 按钮", 2 } }));
        ASSERT_EQ(answer->response.steps.size(), 2u);
        EXPECT_EQ(answer->response.steps[0].instruction, "点击\"保存\" 按钮");
        EXPECT_EQ(answer->response.steps[1].instruction, "确认");
        EXPECT_EQ(answer->response.state_summary, "编辑器已打开");
        EXPECT_EQ(answer->input_tokens, 4500u);
        EXPECT_EQ(answer->output_tokens, 77u);
        EXPECT_TRUE(logs.contains(log::Level::info,
                                  "[tokens] anthropic raw_in=13000 (uncached=1000 cache_write=2000 "
                                  "cache_read=10000) billing_equivalent=4500"));

        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/v1/messages");
        EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant-test");
        EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(requests[0].header("anthropic-beta"), "prompt-caching-2024-07-31");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].body, build_anthropic_body("claude-test", request_messages(), false).dump());
    }
}

TEST(AnthropicClient, EveryFailureHasItsOwnText)
{
    std::string const reader_empty = navigate_step_response_from_text("").error().render();
    std::string const cut_input = R"({"steps": [{"instruction": "Cli)";
    std::string const cut_reader = navigate_step_response_from_text(cut_input).error().render();
    std::string const rate_body =
        R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})";
    struct Case {
        char const* name;
        ScriptedResponse reply;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "a status with a reason phrase", ScriptedResponse::text(429, rate_body),
          "Anthropic API error (429 Too Many Requests): " + rate_body },
        { "a status without one", ScriptedResponse::text(529, "busy"),
          "Anthropic API error (529 <unknown status code>): busy" },
        { "an overload reported inside the stream",
          test::anthropic_stream_reply(
              { { test::anthropic_stream_head({}) + test::anthropic_tool_delta(cut_input) +
                  test::anthropic_error_event("overloaded_error", "Overloaded") } }),
          "Anthropic API error (overloaded_error): Overloaded" },
        { "an answer in text only",
          test::anthropic_stream_reply(
              { { test::anthropic_stream_head({}) +
                  test::sse_event(
                      "content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})") +
                  test::anthropic_stream_tail({}) } }),
          "Failed to parse tool JSON: " + reader_empty + "\n" },
        { "tool input cut short by the token limit",
          test::anthropic_stream_reply({ { test::anthropic_tool_stream({ cut_input }, {}) } }),
          "Failed to parse tool JSON: " + cut_reader + "\n" + cut_input },
    };
    for (auto const& c : cases) {
        FakeHttpServer server({ c.reply });
        RecordingSink recording;
        auto const answer = send_anthropic_request(client_for(server), request_messages(), recording.sink());
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().render(), c.expected) << c.name;
        EXPECT_FALSE(answer.error().is<StreamStalled>() || answer.error().is<StreamRunaway>()) << c.name;
    }

    ScriptedResponse silent;
    silent.never_answer = true;
    FakeHttpServer server({ silent });
    RecordingSink recording;
    auto const answer =
        send_anthropic_request(client_for(server, 300ms), request_messages(), recording.sink());
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().render().empty());
}

TEST(AnthropicClient, StalledAndRunawayStreamsEndWithTheWatchdogsErrors)
{
    // The tool input begins and then nothing more comes, though the connection stays open.
    FakeHttpServer stalled(
        { test::anthropic_stream_reply({ { test::anthropic_stream_head({}) +
                                           test::anthropic_tool_delta(R"({"steps": [{"instruction": "Cli)") },
                                         { "", 0ms, true } }) });
    FastClock fast;
    RecordingSink stalled_sink;
    stalled_sink.sink().effects.clock = &fast;
    auto const stall = send_anthropic_request(client_for(stalled), request_messages(), stalled_sink.sink());
    ASSERT_FALSE(stall.has_value());
    EXPECT_TRUE(stall.error().is<StreamStalled>()) << stall.error().render();
    EXPECT_EQ(stall.error().render(), "stream_stalled");
    EXPECT_EQ(stalled_sink.pieces(), (std::vector<CaptionPiece> { { "Cli", 1 } }));

    // An answer that will not stop writing.
    std::vector<std::string> endless { R"({"steps": [{"instruction": "Go)" };
    for (int i = 0; i < 200; ++i)
        endless.push_back(std::string(100, 'o'));
    FakeHttpServer runaway({ test::anthropic_stream_reply(
        test::cut_into_reads(test::anthropic_tool_stream(endless, {}), { 4096 })) });
    RecordingSink runaway_sink;
    auto const ran = send_anthropic_request(client_for(runaway), request_messages(), runaway_sink.sink());
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().is<StreamRunaway>()) << ran.error().render();
    EXPECT_EQ(ran.error().render(), "stream_runaway");
}

using Events = std::vector<test::ScriptedStream<SseEvent>::Entry>;

SseEvent event(std::string name, std::string data)
{
    return SseEvent { std::move(name), std::move(data), "" };
}

SseEvent tool_delta(std::string_view piece)
{
    return event("content_block_delta",
                 json::Value { { "type", "content_block_delta" },
                               { "index", 0 },
                               { "delta", { { "type", "input_json_delta" }, { "partial_json", piece } } } }
                     .dump());
}

TEST(AnthropicStream, StallWindowRunsFromTheToolInputsLastGrowthOnly)
{
    ManualClock clock;
    // Pings keep coming every five seconds, but the tool input stopped growing.
    Events stalling { { tool_delta(R"({"steps": [)") } };
    for (int i = 0; i < 6; ++i)
        stalling.push_back({ event("ping", R"({"type":"ping"})"), 5s });
    test::ScriptedStream<SseEvent> stalled(clock, stalling);
    RecordingSink stalled_sink;
    stalled_sink.sink().effects.clock = &clock;
    auto const start = clock.steady_now();
    auto const result = read_anthropic_stream(stalled, stalled_sink.sink());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<StreamStalled>());
    EXPECT_EQ(clock.steady_now() - start, 20s);

    // Before the tool input first grows, a long silence is no stall.
    test::ScriptedStream<SseEvent> slow_start(
        clock, Events { { event("ping", "{}"), 60s }, { tool_delta(one_step_input("Click Save")), 60s } });
    RecordingSink slow_sink;
    slow_sink.sink().effects.clock = &clock;
    auto const slow = read_anthropic_stream(slow_start, slow_sink.sink());
    ASSERT_TRUE(slow.has_value()) << slow.error().render();
    EXPECT_EQ(slow->tool_input, one_step_input("Click Save"));
}

TEST(AnthropicStream, UsageAndDeltaRules)
{
    ManualClock clock;
    Events const events {
        { event("message_start",
                R"({"message":{"usage":{"input_tokens":5,"cache_read_input_tokens":40}}})") },
        // A second start replaces all three input counts; a negative or fractional count reads as 0.
        { event(
            "message_start",
            R"({"message":{"usage":{"input_tokens":7,"cache_creation_input_tokens":-3,"cache_read_input_tokens":1.5}}})") },
        { event("message_start", R"({"message":{}})") },
        { event("message_delta", R"({"usage":{"output_tokens":12}})") },
        { event("message_delta", R"({"usage":{}})") },
        { event("content_block_delta", "not json") },
        // Nesting past the reader's limit: the event is no JSON to us, whatever else it holds.
        { event("content_block_delta", R"({"delta":{"type":"input_json_delta","partial_json":"x","n":)" +
                                           std::string(200, '[') + std::string(200, ']') + "}}") },
        { event("content_block_delta", R"({"delta":{"type":"text_delta","text":"thinking aloud"}})") },
        // Only the event's name counts, not the type inside its data.
        { event("ping",
                R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"x"}})") },
        { tool_delta("") },
        { tool_delta(R"({"steps": [{"instruction":  "Shown after two blanks"}]})") },
    };
    test::ScriptedStream<SseEvent> stream(clock, events);
    RecordingSink recording;
    recording.sink().effects.clock = &clock;
    log::CaptureScope logs;
    auto const result = read_anthropic_stream(stream, recording.sink());
    ASSERT_TRUE(result.has_value()) << result.error().render();
    EXPECT_EQ(result->usage, (AnthropicUsage { 7, 0, 0, 12 }));
    EXPECT_EQ(result->text, "thinking aloud");
    EXPECT_EQ(result->tool_input, R"({"steps": [{"instruction":  "Shown after two blanks"}]})");
    // Any white space between the colon and the quote opens the caption.
    EXPECT_EQ(recording.pieces(), (std::vector<test::CaptionPiece> { { "Shown after two blanks", 1 } }));
    // Only the first start had cache activity to report.
    auto const texts = logs.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](std::string const& text) { return text.starts_with("[tokens] anthropic"); }),
              1);
    EXPECT_TRUE(logs.contains("[tokens] anthropic raw_in=45 (uncached=5 cache_write=0 cache_read=40) "
                              "billing_equivalent=9"));
}

TEST(AnthropicStream, DeltaInputCountsAreCumulativeAndReplaceTheStartsOnes)
{
    ManualClock clock;
    Events const events {
        { event(
            "message_start",
            R"({"message":{"usage":{"input_tokens":2100,"cache_creation_input_tokens":64,"cache_read_input_tokens":0}}})") },
        { event("message_delta",
                R"({"usage":{"input_tokens":2350,"cache_read_input_tokens":1024,"output_tokens":120}})") },
        // A later delta without input counts keeps them; a count that is no count is passed over.
        { event("message_delta", R"({"usage":{"input_tokens":-1,"output_tokens":130}})") },
    };
    test::ScriptedStream<SseEvent> stream(clock, events);
    RecordingSink recording;
    recording.sink().effects.clock = &clock;
    auto const result = read_anthropic_stream(stream, recording.sink());
    ASSERT_TRUE(result.has_value()) << result.error().render();
    EXPECT_EQ(result->usage, (AnthropicUsage { 2350, 64, 1024, 130 }));
}

// The recorded streams call other tools than navigate_step, so what the event loop gathers is
// checked directly.
TEST(AnthropicStream, RecordedProviderStreamsAssembleWholeAndInSmallReads)
{
    struct Case {
        char const* file;
        std::string tool_name;
        std::string tool_input;
        std::string text;
        AnthropicUsage usage;
        std::string error; // set when the stream must fail with this text
    };
    std::vector<Case> const cases {
        { "anthropic_tool_use.sse",
          "get_weather",
          R"({"location": "San Francisco, CA", "unit": "fahrenheit"})",
          "Okay, let's check the weather for San Francisco, CA:",
          { 472, 0, 0, 89 },
          "" },
        { "anthropic_tool_use_sdk_fixture.sse",
          "get_weather",
          R"({"location": "Paris"})",
          "I'll check the current weather in Paris for you.",
          { 377, 0, 0, 65 },
          "" },
        { "anthropic_error_overloaded.sse",
          "",
          "",
          "",
          {},
          "Anthropic API error (overloaded_error): Overloaded" },
        { "anthropic_error_midstream.sse",
          "",
          "",
          "",
          {},
          "Anthropic API error (overloaded_error): Overloaded" },
    };
    for (auto const& c : cases) {
        std::string const bytes = test::provider_stream(c.file);
        ASSERT_FALSE(bytes.empty()) << "missing " << (test::provider_streams_dir() / c.file);
        for (auto const& sizes :
             std::vector<std::vector<std::size_t>> { { bytes.size() }, { 1, 2, 3, 4, 5, 6, 7 } }) {
            FakeHttpServer server(
                { test::piece_by_piece(test::anthropic_stream_reply(test::cut_into_reads(bytes, sizes))) });
            auto http = http::HttpClient::create({ .timeout = 5s });
            ASSERT_TRUE(http.has_value());
            auto response = http->send(http->post(server.url("/v1/messages")).body("{}"));
            ASSERT_TRUE(response.has_value());
            SseReader events(*response);
            RecordingSink recording;
            auto const result = read_anthropic_stream(events, recording.sink());
            std::string const where = std::string(c.file) + " in reads of " + std::to_string(sizes.front());
            EXPECT_TRUE(recording.pieces().empty()) << where;
            if (!c.error.empty()) {
                ASSERT_FALSE(result.has_value()) << where;
                EXPECT_EQ(result.error().render(), c.error) << where;
                continue;
            }
            ASSERT_TRUE(result.has_value()) << where << ": " << result.error().render();
            EXPECT_EQ(result->tool_name, c.tool_name) << where;
            EXPECT_EQ(result->tool_input, c.tool_input) << where;
            EXPECT_EQ(result->text, c.text) << where;
            EXPECT_EQ(result->usage, c.usage) << where;
        }
    }
}

} // namespace
} // namespace korivane
