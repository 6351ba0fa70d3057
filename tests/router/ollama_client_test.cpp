/*
 * Drives the Ollama client against a scripted HTTP server and checks both what it sends and what
 * it makes of the streamed reply. send_ollama_request posts the messages with a JSON schema, reads
 * the newline-separated JSON lines, passes the first instruction to a sink as it grows, and
 * finally parses the collected text into steps. Text that is not blank but holds no usable steps
 * becomes a single step of its own. RecordingSink keeps the caption pieces, so a test can compare
 * what was shown on the way with the final answer. The last test calls read_ollama_stream alone,
 * below that parsing.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/expected_result.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/ollama_client.h"
#include "router/clients/ollama_messages.h"
#include "router/stream_watchdog.h"
#include "support/fake_model_streams.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::CaptionPiece;
using test::FakeHttpServer;
using test::RecordingSink;
using test::ScriptedResponse;

constexpr std::string_view NO_OUTPUT =
    "Ollama returned no output (the server replied but the model generated nothing). This usually means the "
    "model stalled under the JSON-schema constraint or is still loading — retry, or try a different vision "
    "model.";

// Builds a well-formed answer with one checkpoint step per instruction. Its state summary is "s",
// which differs from the "Continuing task..." of the raw-text fallback, so a test can tell which
// path produced an answer.
std::string answer_json(std::vector<std::string> const& instructions)
{
    // Starting from an array keeps an empty list as [] rather than null.
    json::Value steps = json::Value::array();
    for (auto const& instruction : instructions)
        steps.push_back({ { "instruction", instruction }, { "checkpoint", true } });
    return json::Value {
        { "steps", steps }, { "goal", "" }, { "state_summary", "s" }, { "needs_input", false }
    }.dump();
}

// The suffix goes after the server's address, for the trailing-slash test. The default of five
// seconds replaces the client's own 120, so a hanging test ends sooner.
OllamaClient client_for(FakeHttpServer const& server, std::string_view suffix = "",
                        std::chrono::milliseconds timeout = 5s)
{
    auto made = new_ollama_client("llava", server.url("") + std::string(suffix), timeout);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

// Fixed arguments give equal messages on each call, which lets tests rebuild the expected request
// body and compare it as text.
std::vector<json::Value> request_messages()
{
    return build_ollama_messages("Save the file", "QUJD", "Editor", {}, false);
}

TEST(OllamaClient, GuidanceRequestStreamsTheCaptionAndCountsTokens)
{
    // The first piece ends inside the first instruction's key, the second completes it and starts
    // the value, the third ends the value and begins the second step.
    std::vector<std::string> const contents {
        R"({"steps":[{"instruc)",
        R"(tion":"点)",
        R"(击保存","checkpoint":true},{"instruction":"确认","checkpoint":false}],"goal":"","state_summary":"s","needs_input":false})",
    };
    std::string const stream = test::ollama_answer_stream(contents, 321, 45);
    // The stream arrives in one read, byte by byte, and in mixed small reads that cut through the
    // JSON lines. The results must not differ, because caption pieces follow the content lines and
    // not the network reads.
    for (auto const& sizes :
         std::vector<std::vector<std::size_t>> { { stream.size() }, { 1 }, { 1, 2, 3, 4, 5, 6, 7 } }) {
        FakeHttpServer server(
            { test::piece_by_piece(test::ollama_stream_reply(test::cut_into_reads(stream, sizes))) });
        RecordingSink recording;
        auto const answer = send_ollama_request(client_for(server), request_messages(), recording.sink());
        ASSERT_TRUE(answer.has_value()) << answer.error().render();
        // The first content adds no piece because its key is unfinished. The number is how many
        // steps have begun: 1 while the first is still being written, then 2 because the third
        // content also opens the next step. The text of that second step does not reach the sink.
        EXPECT_EQ(recording.pieces(), (std::vector<CaptionPiece> { { "点", 1 }, { "击保存", 2 } }));
        ASSERT_EQ(answer->response.steps.size(), 2u);
        EXPECT_EQ(answer->response.steps[0].instruction, "点击保存");
        EXPECT_EQ(answer->response.steps[1].instruction, "确认");
        EXPECT_EQ(answer->input_tokens, 321u);
        EXPECT_EQ(answer->output_tokens, 45u);

        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/chat");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
        // No expected_result was set, so the schema goes out without that extra property.
        EXPECT_EQ(requests[0].body,
                  build_ollama_body("llava", request_messages(), build_ollama_format_schema()).dump());
    }
}

TEST(OllamaClient, BuiltWithItsContentTypeAndTheLongerTimeOut)
{
    // No time-out is passed, so the default of 120 seconds checked below applies.
    auto const made = new_ollama_client("llava", "http://localhost:11434");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->model, "llava");
    EXPECT_EQ(made->base_url, "http://localhost:11434");
    EXPECT_FALSE(made->expected_result);
    EXPECT_EQ(made->client.options().timeout, std::chrono::milliseconds(120s));
    EXPECT_EQ(made->client.options().default_headers,
              (std::vector<http::Header> { { "content-type", "application/json" } }));
}

TEST(OllamaClient, TrailingSlashesOfTheBaseUrlAllReachTheSameAddress)
{
    // All trailing slashes go, not just one, while a path such as /ollama in front of them stays.
    EXPECT_EQ(ollama_chat_url("http://localhost:11434"), "http://localhost:11434/api/chat");
    EXPECT_EQ(ollama_chat_url("http://localhost:11434/"), "http://localhost:11434/api/chat");
    EXPECT_EQ(ollama_chat_url("http://localhost:11434///"), "http://localhost:11434/api/chat");
    EXPECT_EQ(ollama_chat_url("http://host/ollama/"), "http://host/ollama/api/chat");
    // The same check through a real request: a slash left over would show up as //api/chat in the
    // target.
    for (std::string_view suffix : { "", "/", "///" }) {
        FakeHttpServer server({ test::ollama_stream_reply(
            { { test::ollama_answer_stream({ answer_json({ "Go" }) }, 1, 1) } }) });
        RecordingSink recording;
        ASSERT_TRUE(send_ollama_request(client_for(server, suffix), request_messages(), recording.sink())
                        .has_value());
        EXPECT_EQ(server.requests().at(0).target, "/api/chat") << suffix;
    }
}

TEST(OllamaClient, RefusedSchemaIsAskedOnceMoreInPlainJsonMode)
{
    std::string const warning =
        "Ollama rejected the JSON-schema format (status 400 Bad Request); retrying with "
        "format=json. Update Ollama for structured-output support.";
    {
        // One refusal of the schema, then an answer: the client logs a warning and repeats the
        // same messages with format set to the word json.
        FakeHttpServer server({ test::ollama_schema_refusal(400),
                                test::ollama_stream_reply(
                                    { { test::ollama_answer_stream({ answer_json({ "Go" }) }, 9, 3) } }) });
        auto client = client_for(server);
        // Set so that the first request carries the extended schema; the retry has no schema at
        // all and so nothing to extend.
        client.expected_result = true;
        RecordingSink recording;
        // Has to exist before the request is sent, or the warning would be missed.
        log::CaptureScope logs;
        auto const answer = send_ollama_request(client, request_messages(), recording.sink());
        ASSERT_TRUE(answer.has_value()) << answer.error().render();
        EXPECT_EQ(answer->response.steps.at(0).instruction, "Go");
        EXPECT_TRUE(logs.contains(log::Level::warn, warning));

        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        json::Value schema = build_ollama_format_schema();
        add_expected_result_property(schema);
        EXPECT_EQ(requests[0].body, build_ollama_body("llava", request_messages(), schema).dump());
        EXPECT_EQ(requests[1].body, build_ollama_body("llava", request_messages(), "json").dump());
        EXPECT_EQ(requests[1].target, "/api/chat");
    }
    {
        // The third reply would succeed, so two requests and an error prove that the client
        // retries once and then stops. A 404 leads to that retry too, and the error then shows the
        // status and the body unchanged.
        std::string const body = R"({"error":"model \"llava\" not found, try pulling it first"})";
        FakeHttpServer server({ ScriptedResponse::text(404, body), ScriptedResponse::text(404, body),
                                test::ollama_stream_reply(
                                    { { test::ollama_answer_stream({ answer_json({ "Go" }) }, 1, 1) } }) });
        RecordingSink recording;
        auto const answer = send_ollama_request(client_for(server), request_messages(), recording.sink());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().render(), "Ollama API error (404 Not Found): " + body);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// What a whole streamed answer turns into, from its first byte to the answer handed back.
TEST(OllamaClient, AnswerTextsErrorsAndFallbacks)
{
    // Two steps in one piece of content, which is why the cases built on it expect the caption
    // number 2 with only the first instruction.
    std::string const object = answer_json({ "Click Save", "Confirm" });
    std::string const prose = "I cannot see a Save button on this screen.";
    // Valid JSON without a step is treated like prose: its whole text becomes the instruction.
    std::string const no_steps = R"({"steps":[],"goal":"","state_summary":"s","needs_input":false})";
    struct Case {
        char const* name;
        std::string body;
        // Either the error, or the first step, its state summary, the tokens and the caption.
        std::optional<std::string> error;
        // These defaults let an error row end after its message; the loop then leaves the rest
        // unread.
        std::string first_instruction {};
        std::string state_summary {};
        std::uint64_t input = 0, output = 0;
        std::vector<CaptionPiece> pieces {};
    };
    // An error line ends the answer even after a caption was shown, but only when its value is a
    // string. Counts come from the last line that has usable ones: 10 and 11 replace 8 and 9,
    // while the 99s that follow are ignored because that line has no newline. A line nested 200
    // deep is skipped whole, its counts included. Where the text has no JSON object, the fallback
    // trims it and shows it as one piece with number 1.
    std::vector<Case> const cases {
        { "an error line after content was shown",
          test::ollama_content_line(R"({"steps":[{"instruction":"Click)") + R"({"error":"out of memory"})"
                                                                            "\n",
          "Ollama error: out of memory" },
        { "an error that is no text is ignored",
          R"({"error":42})"
          "\n" +
              test::ollama_answer_stream({ object }, 1, 2),
          std::nullopt,
          "Click Save",
          "s",
          1,
          2,
          { { "Click Save", 2 } } },
        { "white space only", test::ollama_answer_stream({ " \n", "\t " }, 5, 0), std::string(NO_OUTPUT) },
        { "counts without content", test::ollama_done_line(3, 0), std::string(NO_OUTPUT) },
        { "a fenced object",
          test::ollama_answer_stream({ "```json\n", object, "\n```" }, 4, 5),
          std::nullopt,
          "Click Save",
          "s",
          4,
          5,
          { { "Click Save", 2 } } },
        { "prose around an object",
          test::ollama_answer_stream({ "Sure! Here it is: ", object, " Good luck." }, 0, 0),
          std::nullopt,
          "Click Save",
          "s",
          0,
          0,
          { { "Click Save", 2 } } },
        { "ill-formed bytes become U+FFFD",
          "{\"message\":{\"content\":\"Click \xff here\"}}\n",
          std::nullopt,
          "Click \xEF\xBF\xBD here",
          "Continuing task...",
          0,
          0,
          { { "Click \xEF\xBF\xBD here", 1 } } },
        { "plain prose becomes one checkpoint step",
          test::ollama_answer_stream({ "  " + prose + "\n" }, 6, 7),
          std::nullopt,
          prose,
          "Continuing task...",
          6,
          7,
          { { prose, 1 } } },
        { "an empty step list falls back to the raw text",
          test::ollama_answer_stream({ no_steps }, 0, 0),
          std::nullopt,
          no_steps,
          "Continuing task...",
          0,
          0,
          { { no_steps, 1 } } },
        { "blank and torn lines are skipped",
          "\n   \n{\"message\":{\"content\":\n" + test::ollama_answer_stream({ object }, 8, 9),
          std::nullopt,
          "Click Save",
          "s",
          8,
          9,
          { { "Click Save", 2 } } },
        { "the last counts win; an unfinished last line is not read",
          test::ollama_answer_stream({ object }, 8, 9) + test::ollama_done_line(10, 11) +
              R"({"prompt_eval_count":99,"eval_count":99})",
          std::nullopt,
          "Click Save",
          "s",
          10,
          11,
          { { "Click Save", 2 } } },
        { "a line nested past the reader's limit is skipped",
          test::ollama_answer_stream({ object }, 8, 9) + R"({"prompt_eval_count":99,"eval_count":99,"x":)" +
              std::string(200, '[') + std::string(200, ']') + "}\n",
          std::nullopt,
          "Click Save",
          "s",
          8,
          9,
          { { "Click Save", 2 } } },
        { "negative and fractional counts are ignored",
          test::ollama_answer_stream({ object }, 8, 9) + R"({"prompt_eval_count":-1,"eval_count":2.5})"
                                                         "\n",
          std::nullopt,
          "Click Save",
          "s",
          8,
          9,
          { { "Click Save", 2 } } },
        { "a key in neither streamed form shows the instruction at the end",
          test::ollama_answer_stream({ R"({"steps":[{"instruction" : "Click Save","checkpoint":true}],)",
                                       R"("goal":"","state_summary":"s","needs_input":false})" },
                                     0, 0),
          std::nullopt,
          "Click Save",
          "s",
          0,
          0,
          { { "Click Save", 1 } } },
    };
    for (auto const& c : cases) {
        FakeHttpServer server({ test::ollama_stream_reply(test::cut_into_reads(c.body, { 3, 5 })) });
        RecordingSink recording;
        auto const answer = send_ollama_request(client_for(server), request_messages(), recording.sink());
        if (c.error) {
            ASSERT_FALSE(answer.has_value()) << c.name;
            EXPECT_EQ(answer.error().render(), *c.error) << c.name;
            // An error answer has no steps or counts to compare.
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().render();
        ASSERT_FALSE(answer->response.steps.empty()) << c.name;
        EXPECT_EQ(answer->response.steps[0].instruction, c.first_instruction) << c.name;
        // Holds on both paths: answer_json marks each step as a checkpoint, and so does the
        // raw-text fallback.
        EXPECT_TRUE(answer->response.steps[0].checkpoint) << c.name;
        EXPECT_EQ(answer->response.state_summary, c.state_summary) << c.name;
        EXPECT_EQ(answer->input_tokens, c.input) << c.name;
        EXPECT_EQ(answer->output_tokens, c.output) << c.name;
        EXPECT_EQ(recording.pieces(), c.pieces) << c.name;
    }
}

TEST(OllamaClient, FallbackAnswerCarriesOnlyTheModelsText)
{
    FakeHttpServer server({ test::ollama_stream_reply(
        { { test::ollama_answer_stream({ "```\nno json here\n```" }, 1, 1) } }) });
    RecordingSink recording;
    auto const answer = send_ollama_request(client_for(server), request_messages(), recording.sink());
    ASSERT_TRUE(answer.has_value());
    // Filled by hand from defaults, so the comparison also fails if the fallback puts something
    // into another field. The fences stay in the instruction, as there is no object inside them to
    // take out.
    NavigateStepResponse expected;
    expected.steps.push_back(GuidanceStep {});
    expected.steps[0].instruction = "```\nno json here\n```";
    expected.steps[0].checkpoint = true;
    expected.state_summary = "Continuing task...";
    EXPECT_EQ(navigate_step_response_to_value(answer->response), navigate_step_response_to_value(expected));
}

TEST(OllamaClient, NotWatchedLongAnswersAreReadWholeAndOnlyTheTimeOutEndsASilence)
{
    // One content line of more than 20000 bytes needs at least five reads of 4096, so the reader
    // has to keep a partial line across reads.
    std::string const long_instruction(20000, 'a');
    FakeHttpServer long_server({ test::ollama_stream_reply(test::cut_into_reads(
        test::ollama_answer_stream({ answer_json({ long_instruction }) }, 1, 1), { 4096 })) });
    RecordingSink long_sink;
    auto const long_answer =
        send_ollama_request(client_for(long_server), request_messages(), long_sink.sink());
    ASSERT_TRUE(long_answer.has_value()) << long_answer.error().render();
    EXPECT_EQ(long_answer->response.steps.at(0).instruction, long_instruction);

    // The server goes silent in the middle of the instruction. No stall watchdog acts here, so the
    // client's 500 ms time-out ends the request, and its error must be a different kind from
    // StreamStalled. The piece shown before the silence stays with the sink.
    FakeHttpServer silent_server({ test::ollama_stream_reply(
        { { test::ollama_content_line(R"({"steps":[{"instruction":"Cli)") }, { "", 0ms, true } }) });
    RecordingSink silent_sink;
    auto const silent =
        send_ollama_request(client_for(silent_server, "", 500ms), request_messages(), silent_sink.sink());
    ASSERT_FALSE(silent.has_value());
    EXPECT_FALSE(silent.error().is<StreamStalled>());
    EXPECT_NE(silent.error().render(), "stream_stalled");
    EXPECT_EQ(silent_sink.pieces(), (std::vector<CaptionPiece> { { "Cli", 1 } }));
}

// The recorded streams were not written for a guidance answer, so what the reading layer gathers
// is checked directly.
TEST(OllamaStream, RecordedProviderStreamsAssembleWholeAndInSmallReads)
{
    struct Case {
        char const* file;
        std::string text;
        std::uint64_t input, output;
        std::string error;
    };
    // An empty text is a success at this level; it is send_ollama_request that turns it into the
    // no-output error.
    std::vector<Case> const cases {
        { "ollama_chat.ndjson", "The", 26, 282, "" },
        // Tool calls are never offered to Ollama: such an answer carries no text.
        { "ollama_chat_tool_call.ndjson", "", 169, 15, "" },
        // A generate stream writes "response", which a chat answer does not read; its error line ends it.
        { "ollama_generate_error_midstream.ndjson", "", 0, 0,
          "Ollama error: an error was encountered while running the model" },
    };
    for (auto const& c : cases) {
        std::string const bytes = test::provider_stream(c.file);
        // Stops early and prints the path, since an empty recording would otherwise look like a
        // fault in the reader.
        ASSERT_FALSE(bytes.empty()) << "missing " << (test::provider_streams_dir() / c.file);
        for (auto const& sizes :
             std::vector<std::vector<std::size_t>> { { bytes.size() }, { 1, 2, 3, 4, 5, 6, 7 } }) {
            FakeHttpServer server(
                { test::piece_by_piece(test::ollama_stream_reply(test::cut_into_reads(bytes, sizes))) });
            // read_ollama_stream takes a response that is already open, so a plain HTTP client
            // fetches it and no Ollama request is built.
            auto http = http::HttpClient::create({ .timeout = 5s });
            ASSERT_TRUE(http.has_value());
            auto response = http->send(http->post(server.url("/api/chat")).body("{}"));
            ASSERT_TRUE(response.has_value());
            RecordingSink recording;
            auto const result = read_ollama_stream(*response, recording.sink());
            // The first size tells the two runs apart: the whole length or 1.
            std::string const where = std::string(c.file) + " in reads of " + std::to_string(sizes.front());
            // Not even "The" reaches the sink here: showing plain prose as a caption is a later
            // step, done after the stream has been read.
            EXPECT_TRUE(recording.pieces().empty()) << where;
            if (!c.error.empty()) {
                ASSERT_FALSE(result.has_value()) << where;
                EXPECT_EQ(result.error().render(), c.error) << where;
                continue;
            }
            ASSERT_TRUE(result.has_value()) << where << ": " << result.error().render();
            EXPECT_EQ(result->text, c.text) << where;
            EXPECT_EQ(result->input_tokens, c.input) << where;
            EXPECT_EQ(result->output_tokens, c.output) << where;
        }
    }
}

} // namespace
} // namespace korivane
