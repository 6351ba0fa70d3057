/*
 * Drives send_chat_request and read_chat_stream with scripted replies and checks the request sent,
 * the answer returned and the caption pieces forwarded on the way. The client tests mostly start a
 * FakeHttpServer first, because its address goes into the client's settings, then send and look at
 * the requests it recorded. The stream tests mostly leave HTTP out and feed pieces with set delays
 * to the reader on a ManualClock. A RecordingSink gathers the caption in both, and a log capture
 * has to be opened before the call whose lines it should hold.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "router/clients/chat_client.h"
#include "router/clients/chat_messages.h"
#include "router/stream_watchdog.h"
#include "support/fake_http_server.h"
#include "support/fake_openai_streams.h"
#include "support/provider_streams.h"
#include "support/recording_stream_sink.h"
#include "support/scripted_stream.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;
using Chunk = test::CaptionPiece;

// Only the first instruction belongs in the caption; the second step is there to show that it is
// returned but not forwarded.
constexpr char const* TWO_STEPS = R"({"steps":[{"instruction":"Click the Save button","checkpoint":true},)"
                                  R"({"instruction":"Name the file","checkpoint":true}],"goal":"save",)"
                                  R"("state_summary":"saving","needs_input":false})";

// Each base address leads to a different path on the one fake server, so the recorded target shows
// which setting was used: "/compatible/v1/" for base_url, the bare root for the other two. The
// slash at the end of base_url is deliberate, since the endpoint must not double it.
DeepSeekClient make_client(std::string label, test::FakeHttpServer const& server,
                           std::optional<std::string> effort = std::nullopt)
{
    DeepSeekClientSettings settings;
    settings.label = std::move(label);
    settings.api_key = "sk-test";
    settings.model = "test-model";
    settings.base_url = server.url("/compatible/v1/");
    settings.deepseek_api_base = server.url("");
    settings.openai_api_base = server.url("");
    settings.reasoning_effort = std::move(effort);
    auto client = DeepSeekClient::create(std::move(settings));
    EXPECT_TRUE(client) << client.error().render();
    return std::move(*client);
}

// Called once for the request and again for the expected body, so equal input has to build equal
// messages.
std::vector<json::Value> messages()
{
    return build_chat_messages("Save my work", std::nullopt, std::nullopt, {}, false);
}

std::vector<std::string> instructions(NavigateStepResponse const& answer)
{
    std::vector<std::string> out;
    for (auto const& step : answer.steps)
        out.push_back(step.instruction);
    return out;
}

TEST(ChatClient, GuidanceRequestStreamsTheCaptionAndReturnsTheAnswerWithTokens)
{
    // The same stream arrives one byte at a time, in reads of seven that end anywhere in a line,
    // and in one read, as 100000 is far more than it needs. The result must not depend on the
    // cuts.
    for (std::size_t max_read : { std::size_t(1), std::size_t(7), std::size_t(100000) }) {
        std::string const stream = test::chat_stream(TWO_STEPS, 6, 1200, 85);
        test::FakeHttpServer server(
            { test::piece_by_piece(test::sse_reply(test::cut_into_reads(stream, max_read))) });
        DeepSeekClient const client = make_client("DeepSeek", server);
        RecordingSink recorder;

        auto const answer = send_chat_request(client, messages(), recorder.sink());
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_EQ(instructions(answer->response),
                  (std::vector<std::string> { "Click the Save button", "Name the file" }));
        EXPECT_EQ(answer->input_tokens, 1200u);
        EXPECT_EQ(answer->output_tokens, 85u);
        // Forwarded in pieces while it was written, and nothing more at the end.
        EXPECT_EQ(recorder.caption(), "Click the Save button");
        // This holds for the single large read too, so the pieces follow the stream's own chunks
        // and not the reads. A steps_seen of 1 in the first piece shows that it went out before
        // the second step had been read.
        EXPECT_GT(recorder.pieces().size(), 1u);
        EXPECT_EQ(recorder.pieces().front().steps_seen, 1);

        auto const requests = server.requests();
        // Stops here if the count is off, because the checks below index the first request. One
        // request also means that a usable answer is not asked for twice.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/v1/chat/completions");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // Both sides are compared as JSON values, so key order plays no part here;
        // BodyVariantsPerLabelAndEffort checks the order on the wire.
        EXPECT_EQ(nlohmann::json::parse(requests[0].body), chat_request_body(client, messages()));
    }
}

TEST(ChatClient, BodyVariantsPerLabelAndEffort)
{
    // No reply is scripted because nothing is sent: the server only lends its address to the
    // settings.
    test::FakeHttpServer server({});
    // For enable_thinking, nullopt means the key must be absent, while false means it must be
    // there and say false.
    struct Case {
        std::string label;
        std::optional<std::string> effort;
        std::optional<bool> enable_thinking;
        bool response_format;
    };
    // For Qwen, "none" and "minimal" switch thinking off and "high" switches it on. The match is
    // case-sensitive, so "None" counts as an effort like "high" and gives true. Without an effort
    // the key is left out, as it is for the other labels even when they have one. Custom is the
    // row that goes without response_format.
    for (auto const& c : std::vector<Case> {
             { "Qwen", "high", true, true },
             { "Qwen", "none", false, true },
             { "Qwen", "minimal", false, true },
             { "Qwen", "None", true, true },
             { "Qwen", std::nullopt, std::nullopt, true },
             { "DeepSeek", "none", std::nullopt, true },
             { "Custom", "low", std::nullopt, false },
         }) {
        json::Value const body = chat_request_body(make_client(c.label, server, c.effort), messages());
        EXPECT_EQ(body.contains("enable_thinking"), c.enable_thinking.has_value()) << c.label;
        if (c.enable_thinking) {
            EXPECT_EQ(body["enable_thinking"], *c.enable_thinking) << c.effort.value_or("");
        }
        EXPECT_EQ(body.contains("response_format"), c.response_format) << c.label;
        EXPECT_EQ(body["stream"], true);
        // Services with this interface send token counts in a stream only when asked, and the
        // client's input and output counts come from them.
        EXPECT_EQ(body["stream_options"], (json::Value { { "include_usage", true } }));
        EXPECT_EQ(body["model"], "test-model");
    }
    // Qwen with an effort has both optional keys in its body, so all six can be looked up in the
    // dumped text.
    std::string const wire = chat_request_body(make_client("Qwen", server, "high"), messages()).dump();
    std::vector<std::size_t> positions;
    for (auto key : { "\"enable_thinking\"", "\"messages\"", "\"model\"", "\"response_format\"", "\"stream\"",
                      "\"stream_options\"" })
        positions.push_back(wire.find(key));
    // The offsets must rise in the order listed above, which is alphabetical.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST(ChatClient, EndpointPerLabel)
{
    struct Case {
        std::string label;
        std::string base_url;
        std::string endpoint;
    };
    // The first two rows leave every base address at its default and so get the public ones. The
    // Qwen row ends in two slashes and both must go: ".../v1//" becomes ".../v1/chat/completions".
    // The OpenAI row covers this function only; a request sent under that label goes to the
    // responses address, as OpenAiGoesToTheResponsesInterface shows.
    for (auto const& c : std::vector<Case> {
             { "DeepSeek", "", "https://api.deepseek.com/v1/chat/completions" },
             { "OpenAI", "", "https://api.openai.com/v1/chat/completions" },
             { "Qwen", "https://qwen.example/compatible-mode/v1//",
               "https://qwen.example/compatible-mode/v1/chat/completions" },
             { "Custom", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions" },
         }) {
        DeepSeekClientSettings settings;
        settings.label = c.label;
        settings.base_url = c.base_url;
        EXPECT_EQ(chat_completions_endpoint(settings), c.endpoint);
    }
}

TEST(ChatClient, QwenAndCustomPostToTheirBaseUrl)
{
    for (auto label : { "Qwen", "Custom" }) {
        // Each label gets its own server, since one reply is scripted and the target is read from
        // the first recorded request.
        test::FakeHttpServer server({ test::sse_reply({ test::chat_stream(TWO_STEPS, 50, 1, 1) }) });
        RecordingSink recorder;
        ASSERT_TRUE(send_chat_request(make_client(label, server), messages(), recorder.sink()));
        // The base address was given as "/compatible/v1/", so a single slash before "chat" shows
        // that the one at its end was removed.
        EXPECT_EQ(server.requests().at(0).target, "/compatible/v1/chat/completions");
    }
}

TEST(ChatClient, OpenAiGoesToTheResponsesInterface)
{
    // This stream has the event format of the responses interface and carries the answer as the
    // arguments of a navigate_step call, so success also shows that it was read in that format and
    // not as chat chunks.
    std::string const stream =
        test::responses_call_stream("resp_1", "navigate_step", "call_1", TWO_STEPS, 9, 10, 5);
    test::FakeHttpServer server({ test::sse_reply({ stream }) });
    RecordingSink recorder;
    auto const answer = send_chat_request(make_client("OpenAI", server), messages(), recorder.sink());
    ASSERT_TRUE(answer) << answer.error().render();
    // A single request means that the chat address was not tried first.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/responses");
}

// Reads the stream pieces through the chat reader with a hand-driven clock.
Result<ChatStreamResult> read_pieces(std::vector<test::ScriptedStream<std::string>::Entry> entries,
                                     RecordingSink& recorder)
{
    // The stream and the reader share this clock, so a delay written in an entry is the time the
    // reader sees pass. It is declared first and therefore outlives the stream that refers to it.
    ManualClock clock;
    test::ScriptedStream<std::string> stream(clock, std::move(entries));
    return read_chat_stream(stream, "DeepSeek", recorder.sink(), clock);
}

TEST(ChatStream, DataLinesAndTheEndMarker)
{
    RecordingSink recorder;
    // "data:" without its blank is no data line; the end marker may carry blanks around it.
    auto const read = read_pieces(test::pieces({ "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n" +
                                                     test::chat_content_chunk("A") + ": comment\nevent: x\n" +
                                                     "data:  [DONE]  \r\n" + test::chat_content_chunk("B"),
                                                 test::chat_content_chunk("C") }),
                                  recorder);
    ASSERT_TRUE(read);
    // The line after the marker waited for the next piece, and was then read.
    EXPECT_EQ(read->content, "ABC");

    auto const ended = read_pieces(test::pieces({ test::chat_content_chunk("A") + test::SSE_DONE.data() +
                                                  test::chat_content_chunk("B") }),
                                   recorder);
    ASSERT_TRUE(ended);
    // No piece came after the marker, so the line behind it was never read.
    EXPECT_EQ(ended->content, "A");
}

TEST(ChatStream, CharacterSplitAcrossReadsArrivesWhole)
{
    // In UTF-8 "Ö" and the quotation marks take two bytes each, the arrow and the two last
    // characters three each. A read of at most three bytes can end inside one of them, and the
    // reader must then keep the first bytes until the rest arrives.
    std::string const answer = R"({"steps":[{"instruction":"Öffne «Datei» → 保存","checkpoint":true}],)"
                               R"("state_summary":"s","needs_input":false})";
    std::string const stream = test::chat_stream(answer, 5, 1, 1);
    RecordingSink recorder;
    auto const read = read_pieces(test::pieces(test::cut_into_reads(stream, 3)), recorder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->content, answer);
    EXPECT_EQ(recorder.caption(), "Öffne «Datei» → 保存");
}

TEST(ChatStream, ReasoningFinishReasonAndUsage)
{
    RecordingSink recorder;
    log::CaptureScope capture;
    // Three usage reports arrive in one stream. The first has valid counts, the second a negative
    // number and a string, which must not make the read fail, and the last one has the final say.
    // The ones written out here have an empty choices list, so the reader may not expect a delta
    // in every chunk.
    auto const read = read_pieces(
        test::pieces(
            { test::chat_reasoning_chunk("think "), test::chat_reasoning_chunk("more"),
              test::chat_finish_chunk("length"),
              test::sse_data(
                  R"({"choices":[],"usage":{"prompt_tokens":900,"completion_tokens":7,"prompt_cache_hit_tokens":640}})"),
              test::sse_data(R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":"8"}})"),
              test::chat_usage_chunk(1000, 9, 0) }),
        recorder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->reasoning, "think more");
    // The reason survives the usage chunks that follow it and name none.
    EXPECT_EQ(read->finish_reason, "length");
    // 900 and 7 from the first report are replaced, not added to, by 1000 and 9 from the last.
    EXPECT_EQ(read->prompt_tokens, 1000u);
    EXPECT_EQ(read->completion_tokens, 9u);
    // Only a cached count above zero is logged.
    std::vector<std::string> token_lines;
    // Other lines may be captured as well, so only those with the token prefix are compared. The
    // 640 cached tokens of the first report give the one line expected.
    for (auto const& text : capture.texts())
        if (text.starts_with("[tokens]"))
            token_lines.push_back(text);
    EXPECT_EQ(token_lines, std::vector<std::string> { "[tokens] in=900 cached=640" });
}

TEST(ChatStream, StallAfterGrowthButNotBefore)
{
    RecordingSink recorder;
    // Before the content first grows only the transfer's own time-out bounds the wait.
    auto const slow_start = read_pieces(
        { { test::chat_reasoning_chunk("thinking"), 0ms }, { test::chat_content_chunk("{"), 60s } },
        recorder);
    EXPECT_TRUE(slow_start);

    // Here content has already arrived, so a gap of 21 seconds is enough to fail the read,
    // although the 60 seconds above were accepted.
    auto const stalled = read_pieces(
        { { test::chat_content_chunk("{\"steps\""), 0ms }, { test::chat_content_chunk(":"), 21s } },
        recorder);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is<StreamStalled>());

    // An error from the stream itself ends the read at once, and its text comes through with no
    // label put in front.
    auto const broken =
        read_pieces({ { test::chat_content_chunk("{"), 0ms }, { Error("connection reset"), 0ms } }, recorder);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().render(), "connection reset");
}

TEST(ChatClient, RunawayAnswerPassesThroughAsItsKind)
{
    // The instruction string is never closed and runs to 17000 letters, so no complete answer can
    // come out of it.
    std::string const huge = R"({"steps":[{"instruction":")" + std::string(17000, 'a');
    test::FakeHttpServer server(
        { test::sse_reply(test::cut_into_reads(test::chat_stream(huge, 1000, 1, 1), 4000)) });
    RecordingSink recorder;
    auto const answer = send_chat_request(make_client("DeepSeek", server), messages(), recorder.sink());
    ASSERT_FALSE(answer);
    // The kind has to survive the way up through send_chat_request, because callers tell errors
    // apart with is<>, not by their text. The single request below shows that a runaway answer is
    // not tried again.
    EXPECT_TRUE(answer.error().is<StreamRunaway>()) << answer.error().render();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ChatClient, AnswersReadAtTheEndOfTheStream)
{
    // The number in a chunk is the count of steps known when the piece went out. The first row
    // expects 2, since its caption is forwarded only after the whole answer has been parsed; a
    // caption sent live starts with 1. In the last row the text is no JSON, so it becomes one step
    // with the blanks at both ends cut off.
    struct Case {
        std::string content;
        std::vector<std::string> steps;
        std::vector<Chunk> chunks;
    };
    for (
        auto const& c : std::vector<Case> {
            // Blanks before the colons: nothing shows while it streams, so it is forwarded whole at the end.
            { R"({"steps":[{"instruction" : "Open the menu","checkpoint":true},{"instruction" :"b","checkpoint":true}],"state_summary":"s","needs_input":false})",
              { "Open the menu", "b" },
              { { "Open the menu", 2 } } },
            { "```json\n{\"steps\":[{\"instruction\" "
              ":\"Fenced\",\"checkpoint\":true}],\"state_summary\":\"s\",\"needs_input\":false}\n```",
              { "Fenced" },
              { { "Fenced", 1 } } },
            { "  You are already done here.  ",
              { "You are already done here." },
              { { "You are already done here.", 1 } } },
        }) {
        test::FakeHttpServer server({ test::sse_reply({ test::chat_stream(c.content, 4, 3, 4) }) });
        RecordingSink recorder;
        auto const answer = send_chat_request(make_client("Qwen", server), messages(), recorder.sink());
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_EQ(instructions(answer->response), c.steps);
        // Comparing the whole list shows that the caption was sent exactly once and in one piece.
        EXPECT_EQ(recorder.pieces(), c.chunks) << c.content;
    }
}

TEST(ChatClient, AnswerRecoveredFromTheReasoning)
{
    // All the text arrives as reasoning and the content stays empty. Words stand before the
    // object, which parse_chat_answer turns down, so the recovery has to get past "So: " to the
    // brace.
    std::string const stream = test::chat_reasoning_chunk("The user wants to save. So: ") +
                               test::chat_reasoning_chunk(TWO_STEPS) + test::chat_usage_chunk(70, 30) +
                               std::string(test::SSE_DONE);
    test::FakeHttpServer server({ test::sse_reply({ stream }) });
    RecordingSink recorder;
    log::CaptureScope capture;
    auto const answer = send_chat_request(make_client("DeepSeek", server), messages(), recorder.sink());
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(instructions(answer->response),
              (std::vector<std::string> { "Click the Save button", "Name the file" }));
    // Nothing is forwarded while reasoning streams in, so the caption comes as one piece with both
    // steps already known.
    EXPECT_EQ(recorder.pieces(), (std::vector<Chunk> { { "Click the Save button", 2 } }));
    EXPECT_EQ(answer->input_tokens, 70u);
    EXPECT_TRUE(capture.contains(log::Level::info, "DeepSeek: recovered answer from reasoning_content"));
    // A recovered answer is a full answer: the second try for empty ones must not start.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ChatClient, EmptyAnswerIsTriedOnceMore)
{
    // Without a brace there is nothing to recover from the reasoning, so the attempt counts as
    // empty although the stream itself ended properly. The text has 19 characters, the number
    // expected in the warning.
    std::string const empty = test::chat_reasoning_chunk("hmm, no braces here") +
                              test::chat_finish_chunk("stop") + test::chat_usage_chunk(500, 20) +
                              std::string(test::SSE_DONE);
    {
        // Both attempts get the same empty reply, so the second one also shows that there is no
        // third.
        test::FakeHttpServer server({ test::sse_reply({ empty }), test::sse_reply({ empty }) });
        RecordingSink recorder;
        log::CaptureScope capture;
        auto const answer = send_chat_request(make_client("Qwen", server), messages(), recorder.sink());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().render(), "Qwen returned an empty response");
        EXPECT_EQ(server.requests().size(), 2u);
        // The second try repeats the request unchanged.
        EXPECT_EQ(server.requests()[0].body, server.requests()[1].body);
        std::vector<std::string> warnings;
        // Level and target narrow the capture to this client's own warnings, so lines from
        // elsewhere cannot upset the exact list.
        for (auto const& line : capture.lines())
            if (line.level == log::Level::warn && line.target == "korivane_backend_lib::ai::deepseek")
                warnings.push_back(line.text);
        std::string const empty_line =
            "Qwen: empty answer — finish_reason=Some(\"stop\"), content_chars=0, reasoning_chars=19";
        // The order matters: each attempt reports its own empty answer, and the notice of the
        // second try stands between the two.
        EXPECT_EQ(warnings, (std::vector<std::string> {
                                empty_line, "Qwen: empty content from stream, retrying once", empty_line }));
    }
    {
        // The second attempt's answer comes with its own tokens; the empty attempt's are dropped.
        test::FakeHttpServer server({ test::sse_reply({ std::string(test::SSE_DONE) }),
                                      test::sse_reply({ test::chat_stream(TWO_STEPS, 10, 40, 2) }) });
        RecordingSink recorder;
        log::CaptureScope capture;
        auto const answer = send_chat_request(make_client("DeepSeek", server), messages(), recorder.sink());
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_EQ(answer->input_tokens, 40u);
        EXPECT_EQ(answer->output_tokens, 2u);
        EXPECT_TRUE(capture.contains(
            log::Level::warn,
            "DeepSeek: empty answer — finish_reason=None, content_chars=0, reasoning_chars=0"));
    }
}

TEST(ChatClient, RefusedRequestFailsAtOnce)
{
    test::FakeHttpServer server({ test::ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})") });
    RecordingSink recorder;
    auto const answer = send_chat_request(make_client("DeepSeek", server), messages(), recorder.sink());
    ASSERT_FALSE(answer);
    // The text joins the label, the status with its reason phrase and the reply's body as it came,
    // so the service's own message reaches the caller.
    EXPECT_EQ(answer.error().render(),
              R"(DeepSeek API error (401 Unauthorized): {"error":{"message":"bad key"}})");
    // A refusal is an error of its own and not an empty answer, so there is no second try.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ChatClient, StreamWithoutUsageOrEndMarker)
{
    // Ends without [DONE] and without usage.
    std::string stream;
    // The answer is complete only once both chunks are joined, and no marker says that it is. The
    // end of the body has to be enough for the parse to start.
    for (char const* delta : { R"({"steps":[{"instruction":"Hi",)",
                               R"("checkpoint":true}],"state_summary":"s","needs_input":false})" })
        stream += test::chat_content_chunk(delta);
    test::FakeHttpServer server({ test::sse_reply({ stream }) });
    RecordingSink recorder;
    auto const answer = send_chat_request(make_client("Custom", server), messages(), recorder.sink());
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(instructions(answer->response), std::vector<std::string> { "Hi" });
    // Missing usage gives zero counts and does not spoil the answer.
    EXPECT_EQ(answer->input_tokens, 0u);
    EXPECT_EQ(answer->output_tokens, 0u);
}

TEST(ChatClient, BrokenBodyIsTheTransfersError)
{
    test::ScriptedResponse cut = test::ScriptedResponse::text(200, test::chat_content_chunk("{\"steps\""));
    // The reply promises 100000 bytes and delivers one short chunk, so the body breaks off before
    // its declared end.
    cut.declared_length = 100000;
    test::FakeHttpServer server({ cut });
    RecordingSink recorder;
    auto const answer = send_chat_request(make_client("DeepSeek", server), messages(), recorder.sink());
    ASSERT_FALSE(answer);
    // A broken transfer must not pass for a stall, which means silence on a stream that is still
    // open. The request is also not sent again, though no usable answer came.
    EXPECT_FALSE(answer.error().is<StreamStalled>());
    EXPECT_EQ(server.requests().size(), 1u);
}

// The recorded streams call tools of their own and carry no text: what the reader assembles from
// them, read over the real transport whole and in small reads.
TEST(ChatStream, RecordedProviderStreams)
{
    // Holds what the reader must have assembled by the end of a recording: the calls in their
    // order and the two token counts.
    struct Expected {
        std::string file;
        std::vector<ChatToolCall> calls;
        std::uint64_t prompt;
        std::uint64_t completion;
    };
    for (auto const& c : std::vector<Expected> {
             { "openai_chat_tool_call.sse",
               { { "call_4XzlGBLtUe9dy3GVNV4jhq7h", "get_weather", R"({"city":"New York City"})" } },
               44,
               16 },
             { "openai_chat_parallel_tool_calls.sse",
               { { "call_JMW1whyEaYG438VE1OIflxA2", "GetWeatherArgs",
                   R"({"city": "Edinburgh", "country": "GB", "units": "c"})" },
                 { "call_DNYTawLBoN8fj3KN6qU9N1Ou", "get_stock_price",
                   R"({"ticker": "AAPL", "exchange": "NASDAQ"})" } },
               149,
               60 },
         }) {
        std::string const bytes = test::provider_stream(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        // The last size is the whole recording, which makes it a single read; the small ones cut
        // through lines and through the fragments of the arguments.
        for (std::size_t max_read : { std::size_t(1), std::size_t(7), bytes.size() }) {
            test::FakeHttpServer server(
                { test::piece_by_piece(test::sse_reply(test::cut_into_reads(bytes, max_read))) });
            auto const http = http::HttpClient::create();
            ASSERT_TRUE(http);
            // A plain HttpClient is enough, as only the reader is under test. The body "{}" has no
            // bearing on the result: the reply comes from the server's script.
            auto response = http->send(http->post(server.url("/v1/chat/completions")).body("{}"));
            ASSERT_TRUE(response) << response.error().render();
            RecordingSink recorder;
            // The response itself serves as the stream. The system clock fits here because the
            // bytes cross a real connection and no delays are scripted.
            auto const read = read_chat_stream(*response, "OpenAI", recorder.sink(), SystemClock::instance());
            ASSERT_TRUE(read) << read.error().render();
            // Stops on a wrong count, since the loop below indexes both lists. Parallel calls have
            // to stay separate entries and must not run together.
            ASSERT_EQ(read->tool_calls.size(), c.calls.size()) << c.file;
            for (std::size_t i = 0; i < c.calls.size(); ++i) {
                EXPECT_EQ(read->tool_calls[i].id, c.calls[i].id);
                EXPECT_EQ(read->tool_calls[i].name, c.calls[i].name);
                // Compared as raw text, so the blanks after the colons in the second recording
                // must survive the joining of the fragments.
                EXPECT_EQ(read->tool_calls[i].arguments, c.calls[i].arguments);
            }
            EXPECT_EQ(read->content, "");
            EXPECT_EQ(read->finish_reason, "tool_calls");
            EXPECT_EQ(read->prompt_tokens, c.prompt);
            EXPECT_EQ(read->completion_tokens, c.completion);
            // Arguments of other tools hold no instruction, so nothing may reach the caption.
            EXPECT_TRUE(recorder.pieces().empty());
        }
    }
}

} // namespace
} // namespace korivane

namespace korivane {
namespace {

TEST(ChatClient, ClientSettingsAndAKeyThatCannotBeAHeader)
{
    // A good reply is waiting, so the empty request list at the end shows that the client held the
    // request back, not that the server had no answer.
    test::FakeHttpServer server({ test::sse_reply({ test::chat_stream(TWO_STEPS, 50, 1, 1) }) });
    DeepSeekClient client = make_client("DeepSeek", server);
    EXPECT_EQ(client.http.options().timeout, std::chrono::milliseconds(90'000));
    // The key is not among the default headers. It is taken from the client when a request is
    // sent, which is why changing api_key further down has an effect.
    EXPECT_EQ(client.http.options().default_headers,
              (std::vector<http::Header> { { "Content-Type", "application/json" } }));
    // This address is filled in for DeepSeek as well, from openai_api_base and not from the
    // label's own base.
    EXPECT_EQ(client.responses_url, server.url("/v1/responses"));

    // A pasted key with a line break must never reach the request head.
    client.api_key = "sk-test\r\nX-Injected: 1";
    RecordingSink recorder;
    auto const answer = send_chat_request(client, messages(), recorder.sink());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ChatClient, OverTls)
{
    test::FakeHttpServer server({ test::sse_reply({ test::chat_stream(TWO_STEPS, 50, 5, 6) }) },
                                test::FakeHttpServer::Options { .tls = true });
    // The settings are written out because make_client has no way to pass a CA file.
    DeepSeekClientSettings settings;
    settings.label = "Custom";
    settings.api_key = "sk-test";
    settings.model = "local";
    settings.base_url = server.url("/v1");
    // Gives the client the certificate authority with which it can verify the fake server.
    settings.ca_file = server.ca_file();
    auto const client = DeepSeekClient::create(std::move(settings));
    ASSERT_TRUE(client) << client.error().render();
    // The scheme comes from the server's own address, so this confirms that the exchange below
    // really runs over TLS.
    EXPECT_TRUE(client->endpoint.starts_with("https://"));
    RecordingSink recorder;
    auto const answer = send_chat_request(*client, messages(), recorder.sink());
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(answer->output_tokens, 6u);
}

} // namespace
} // namespace korivane
