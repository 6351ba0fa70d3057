/*
 * Runs the Responses API client against a fake HTTP server and checks both sides: the requests it
 * sends, and the answers, errors, captions and log lines it produces. send_responses_request posts
 * the conversation and reads the event stream; a look call is answered through run_look and
 * chained to the previous response, until a navigate_step call supplies the answer. Some tests
 * call read_responses_stream directly, mostly on a scripted stream with a manual clock, so long
 * waits cost no real time. Replies are scripted, so a test must list one for each request it
 * expects.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/expected_result.h"
#include "router/clients/chat_messages.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/responses_client.h"
#include "router/clients/responses_input.h"
#include "router/look_tools.h"
#include "router/stream_watchdog.h"
#include "support/fake_http_server.h"
#include "support/fake_openai_streams.h"
#include "support/look_contexts.h"
#include "support/provider_streams.h"
#include "support/recording_stream_sink.h"
#include "support/scripted_stream.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using json::Value;
using test::RecordingSink;
using Chunk = test::CaptionPiece;

// With two steps, a test can check that the caption carries the first instruction only while the
// parsed answer keeps both.
constexpr char const* ANSWER = R"({"steps":[{"instruction":"Click the Save button","checkpoint":true},)"
                               R"({"instruction":"Name the file","checkpoint":true}],"goal":"save",)"
                               R"("state_summary":"saving","needs_input":false})";

// The label appears in the error and log texts that the tests compare, so changing it breaks them.
// The base address is given without a path; the client adds /v1/responses itself. Without an
// effort the request has no reasoning member.
DeepSeekClient make_client(test::FakeHttpServer const& server,
                           std::optional<std::string> effort = std::nullopt)
{
    DeepSeekClientSettings settings;
    settings.label = "OpenAI";
    settings.api_key = "sk-test";
    settings.model = "gpt-test";
    settings.openai_api_base = server.url("");
    settings.reasoning_effort = std::move(effort);
    auto client = DeepSeekClient::create(std::move(settings));
    EXPECT_TRUE(client) << client.error().render();
    return std::move(*client);
}

// Gives equal messages on each call, so a test can call it again to work out the input it expects
// in the request.
std::vector<Value> messages()
{
    return build_chat_messages("Save my work", "QUJD", std::nullopt, {}, false);
}

// The order matters: the expected-result property is added while the tool still has its nested
// form, and flattening comes last.
Value flat_tool(bool expected_result = false)
{
    Value tool = build_navigate_step_tool();
    if (expected_result)
        add_expected_result_property(tool);
    return flat_navigate_step_tool(tool);
}

// Forces one given function. The plain string "required", used in other requests, demands a call
// but leaves the choice of tool to the model.
Value named_choice(std::string_view name)
{
    return Value { { "name", name }, { "type", "function" } };
}

// Keeps the order of the requests, so in the look tests index i is the i-th pass of the loop. A
// body that is not valid JSON throws, which fails the test.
std::vector<Value> request_bodies(test::FakeHttpServer const& server)
{
    std::vector<Value> bodies;
    for (auto const& request : server.requests())
        bodies.push_back(nlohmann::json::parse(request.body));
    return bodies;
}

std::vector<std::string> instructions(NavigateStepResponse const& answer)
{
    std::vector<std::string> out;
    for (auto const& step : answer.steps)
        out.push_back(step.instruction);
    return out;
}

TEST(ResponsesClient, RequestWithoutLooksIsOneForcedNavigateStepCall)
{
    // Reads of 1 and 7 bytes split event lines and escaped quotes in the middle, while 1,000,000
    // is more than the stream holds. The result must not depend on where the reads fall.
    for (std::size_t max_read : { std::size_t(1), std::size_t(7), std::size_t(1000000) }) {
        std::string const stream =
            test::responses_call_stream("resp_1", "navigate_step", "call_1", ANSWER, 7, 1000, 60) +
            std::string(test::SSE_DONE);
        test::FakeHttpServer server(
            { test::piece_by_piece(test::sse_reply(test::cut_into_reads(stream, max_read))) });
        DeepSeekClient client = make_client(server);
        // The flag shows in the tool schema: the expected body below uses flat_tool(true),
        // although the messages were built with false.
        client.expected_result = true;
        RecordingSink recorder;

        auto const answer = send_responses_request(client, messages(), "gpt-test", recorder.sink());
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_EQ(instructions(answer->response),
                  (std::vector<std::string> { "Click the Save button", "Name the file" }));
        EXPECT_EQ(answer->input_tokens, 1000u);
        EXPECT_EQ(answer->output_tokens, 60u);
        EXPECT_EQ(recorder.caption(), "Click the Save button");
        // More than one piece means that the caption was forwarded in parts as the arguments came
        // in, not as one string at the end.
        EXPECT_GT(recorder.pieces().size(), 1u);

        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/v1/responses");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
        ResponsesInput const input = build_responses_input(messages());
        // Comparing the whole body also covers what must be left out: a request without looks has
        // no parallel_tool_calls, previous_response_id or reasoning member.
        Value const expected {
            { "input", input.input },
            { "instructions", input.instructions },
            { "model", "gpt-test" },
            { "stream", true },
            { "tool_choice", named_choice("navigate_step") },
            { "tools", Value::array({ flat_tool(true) }) },
        };
        EXPECT_EQ(Value::parse(requests[0].body), expected);
        // Members reach the wire in byte order; the flat tool's too.
        std::string const& wire = requests[0].body;
        // The order is checked on the raw body, because equality of parsed objects does not depend
        // on member order. The six positions must rise from "input" to "tools".
        std::vector<std::size_t> positions;
        for (auto key :
             { "\"input\"", "\"instructions\"", "\"model\"", "\"stream\"", "\"tool_choice\"", "\"tools\"" })
            positions.push_back(wire.rfind(key));
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << wire.substr(0, 200);
        std::string const tool = Value::parse(wire)["tools"][0].dump();
        EXPECT_LT(tool.find("\"description\""), tool.find("\"name\""));
        // The schema inside "parameters" has members of its own, so the tail of the tool is
        // searched from the right to find the outermost "type".
        EXPECT_LT(tool.rfind("\"parameters\""), tool.rfind("\"type\":\"function\""));
    }
}

TEST(ResponsesClient, ReasoningEffortIsSentAsConfiguredAndLoggedOncePerChange)
{
    std::string const stream = test::responses_call_stream("resp_1", "navigate_step", "c", ANSWER, 50, 1, 1);
    std::vector<test::ScriptedResponse> script;
    // One reply for each of the four efforts in the loop, and one for the last request, which has
    // no effort.
    for (int i = 0; i < 5; ++i)
        script.push_back(test::sse_reply({ stream }));
    test::FakeHttpServer server(std::move(script));
    log::CaptureScope capture;
    // Each request gets a new client, yet the repeated xhigh-one is logged once, so the last
    // logged value outlives the client. Going back to xhigh-one after low-two is a change and is
    // logged again; with the final default, five requests give four lines. The first value must
    // differ from the one an earlier test in the same process logged last, and no other test here
    // sets an effort.
    for (auto effort : { "xhigh-one", "xhigh-one", "low-two", "xhigh-one" }) {
        RecordingSink recorder;
        ASSERT_TRUE(
            send_responses_request(make_client(server, effort), messages(), "gpt-test", recorder.sink()));
    }
    RecordingSink recorder;
    ASSERT_TRUE(send_responses_request(make_client(server), messages(), "gpt-test", recorder.sink()));

    auto const bodies = request_bodies(server);
    EXPECT_EQ(bodies[0]["reasoning"], (Value { { "effort", "xhigh-one" } }));
    EXPECT_FALSE(bodies[4].contains("reasoning"));
    std::vector<std::string> lines;
    for (auto const& text : capture.texts())
        if (text.starts_with("[reasoning] openai"))
            lines.push_back(text);
    EXPECT_EQ(lines,
              (std::vector<std::string> { "[reasoning] openai reasoning.effort=xhigh-one",
                                          "[reasoning] openai reasoning.effort=low-two",
                                          "[reasoning] openai reasoning.effort=xhigh-one",
                                          "[reasoning] openai provider default (no reasoning field sent)" }));
}

// Holds copies of what run_look receives, since the arguments come as a reference and the name as
// a view, and neither need outlive the callback.
struct LookCall {
    Value arguments;
    std::string name;
};

// Three passes: an inspect call, a recall call, then navigate_step. Each later request names the
// response before it by id and sends just the look's output. With inspect_tools at 2, the third
// request offers navigate_step alone, so the model has to answer.
TEST(ResponsesClient, LookLoopChainsEachLookToThePreviousResponse)
{
    // The instruction key is here because the caption is taken from a key of that name; in a look
    // call it must be ignored.
    std::string const inspect_args = R"({"x0":0,"y0":0,"x1":500,"y1":500,"instruction":"not a caption"})";
    test::FakeHttpServer server({
        test::sse_reply(test::cut_into_reads(
            test::responses_call_stream("resp_1", "inspect", "call_a", inspect_args, 5, 1000, 10), 9)),
        // Arguments that are not JSON still run the look, with an empty object.
        test::sse_reply(
            { test::responses_call_stream("resp_2", "recall", "call_b", "{turn: 2", 3, 1200, 20) }),
        test::sse_reply(
            { test::responses_call_stream("resp_3", "navigate_step", "call_c", ANSWER, 8, 1300, 30) }),
    });
    DeepSeekClient client = make_client(server);
    client.look_context = test::look_context_with(true, 2, 3);
    client.look_context.inspect_tools = 2;
    client.look_context.inspect_mode = 1;
    std::vector<LookCall> calls;
    // The lambda holds client and calls by reference, so both must stay in place until the request
    // returns. Each outcome pairs the pictures and caption meant for the model with a record of
    // name, region and turns, which the log lines checked at the end print.
    client.run_look = [&](Value const& arguments, std::string_view name, LookContext const& context) {
        EXPECT_EQ(context.frame, client.look_context.frame);
        calls.push_back({ arguments, std::string(name) });
        if (name == "inspect")
            return LookCallOutcome { LookCallPictures { { "SU5TUA==" }, "the region" },
                                     LookCallRecord { "inspect", { 0, 0, 960, 540 }, {} } };
        return LookCallOutcome { LookCallPictures { { "T05F", "VFdP" }, "turns 1 and 2" },
                                 LookCallRecord { "recall", {}, { 1, 2 } } };
    };
    RecordingSink recorder;
    log::CaptureScope capture;

    auto const answer = send_responses_request(client, messages(), "gpt-test", recorder.sink());
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(instructions(answer->response).front(), "Click the Save button");
    // Tokens add up over the passes: 1000 + 1200 + 1300 = 3500 in, and 10 + 20 + 30 = 60 out.
    EXPECT_EQ(answer->input_tokens, 3500u);
    EXPECT_EQ(answer->output_tokens, 60u);
    // The look calls' arguments never reach the caption.
    EXPECT_EQ(recorder.caption(), "Click the Save button");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "inspect");
    EXPECT_EQ(calls[0].arguments, Value::parse(inspect_args));
    EXPECT_EQ(calls[1].name, "recall");
    EXPECT_EQ(calls[1].arguments, Value::object());

    auto const bodies = request_bodies(server);
    ASSERT_EQ(bodies.size(), 3u);
    Value tool_list = Value::array({ flat_tool() });
    // The look tools follow navigate_step in this order, which is also the order in the "[looks]"
    // log line.
    std::vector<std::string> const names { "inspect", "read_text", "recall", "ui_tree" };
    for (auto const& declaration : build_look_tools(1, names, 1))
        tool_list.push_back(Value { { "description", declaration.description },
                                    { "name", declaration.name },
                                    { "parameters", declaration.parameters },
                                    { "type", "function" } });
    // While looks are on offer the model must call some tool, and parallel calls are turned off
    // because the next request answers a single call id.
    for (int i : { 0, 1 }) {
        EXPECT_EQ(bodies[i]["tools"], tool_list);
        EXPECT_EQ(bodies[i]["tool_choice"], "required");
        EXPECT_EQ(bodies[i]["parallel_tool_calls"], false);
    }
    EXPECT_EQ(bodies[0]["input"], Value(build_responses_input(messages()).input));
    EXPECT_FALSE(bodies[0].contains("previous_response_id"));
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
    // For inspect only the picture goes back; its caption "the region" is not sent. The call_id
    // ties the output to the call that asked for it.
    EXPECT_EQ(
        bodies[1]["input"],
        Value::array({ { { "call_id", "call_a" },
                         { "output", Value::array({ { { "image_url", "data:image/jpeg;base64,SU5TUA==" },
                                                      { "type", "input_image" } } }) },
                         { "type", "function_call_output" } } }));
    EXPECT_EQ(bodies[2]["previous_response_id"], "resp_2");
    // For recall the caption goes first as a text part, then the pictures in the order the look
    // gave them.
    EXPECT_EQ(
        bodies[2]["input"],
        Value::array({ { { "call_id", "call_b" },
                         { "output", Value::array({ { { "text", "turns 1 and 2" }, { "type", "input_text" } },
                                                    { { "image_url", "data:image/jpeg;base64,T05F" },
                                                      { "type", "input_image" } },
                                                    { { "image_url", "data:image/jpeg;base64,VFdP" },
                                                      { "type", "input_image" } } }) },
                         { "type", "function_call_output" } } }));
    EXPECT_EQ(bodies[2]["tools"], Value::array({ flat_tool() }));
    EXPECT_EQ(bodies[2]["tool_choice"], named_choice("navigate_step"));
    EXPECT_FALSE(bodies[2].contains("parallel_tool_calls"));
    // Later requests carry only the look's output, never the conversation again.
    EXPECT_EQ(bodies[2]["instructions"], bodies[0]["instructions"]);
    std::string const wire = server.requests()[2].body;
    EXPECT_EQ(wire.find("\"parallel_tool_calls\""), std::string::npos);
    EXPECT_LT(wire.find("\"previous_response_id\""), wire.find("\"stream\""));
    std::string const item = bodies[2]["input"][0].dump();
    EXPECT_LT(item.find("\"call_id\""), item.find("\"output\""));

    EXPECT_TRUE(
        capture.contains(log::Level::info, "[looks] OpenAI declared: inspect, read_text, recall, ui_tree"));
    EXPECT_TRUE(capture.contains(log::Level::info, "[inspect] OpenAI inspect 1: [0, 0, 960, 540] turns []"));
    // A record without a region prints as four zeros. The number after the tool name counts looks
    // across all tools, so inspect is 1 and recall is 2.
    EXPECT_TRUE(capture.contains(log::Level::info, "[inspect] OpenAI recall 2: [0, 0, 0, 0] turns [1, 2]"));
    int raw_usage_lines = 0;
    // Each match adds 1, and the three responses give three lines.
    for (auto const& text : capture.texts())
        raw_usage_lines += text.starts_with("[tokens] responses-api raw usage (once): ");
    EXPECT_EQ(raw_usage_lines, 3);
}

TEST(ResponsesClient, FirstToolChoiceInInspectFirstMode)
{
    struct Case {
        bool frame;
        Value first_choice;
    };
    // In mode 3 the first request forces read_text if there is a frame, and otherwise falls back
    // to "required". The scripted first call matches what each request allows: read_text with a
    // frame, recall without one.
    for (auto const& c :
         std::vector<Case> { { true, named_choice("read_text") }, { false, Value("required") } }) {
        test::FakeHttpServer server({
            test::sse_reply({ test::responses_call_stream("resp_1", c.frame ? "read_text" : "recall",
                                                          "call_a", "{}", 5, 1, 1) }),
            test::sse_reply(
                { test::responses_call_stream("resp_2", "navigate_step", "call_b", ANSWER, 50, 1, 1) }),
        });
        DeepSeekClient client = make_client(server);
        client.look_context = test::look_context_with(c.frame, 1, 0);
        client.look_context.inspect_tools = 1;
        client.look_context.inspect_mode = 3;
        RecordingSink recorder;
        log::CaptureScope capture;
        auto const answer = send_responses_request(client, messages(), "gpt-test", recorder.sink());
        ASSERT_TRUE(answer) << answer.error().render();
        auto const bodies = request_bodies(server);
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(bodies[0]["tool_choice"], c.first_choice);
        // The forced choice lasts for one request; after it the model is free to pick among the
        // tools again.
        EXPECT_EQ(bodies[1]["tool_choice"], "required");
        // Without a look runner the model is told the tool cannot serve it, and the loop goes on.
        EXPECT_EQ(bodies[1]["input"][0]["output"], std::string(LOOK_UNAVAILABLE));
    }
}

// A text outcome goes out as a bare string, pictures as an array of parts. The same pictures give
// one part for inspect and two for recall, because only recall sends the caption.
TEST(ResponsesClient, LookCallOutputShapes)
{
    LookCallOutcome const text { std::string("no earlier screen"), std::nullopt };
    EXPECT_EQ(look_call_output(text, "recall"), Value("no earlier screen"));
    LookCallOutcome const pictures { LookCallPictures { { "QQ==" }, "caption" }, std::nullopt };
    EXPECT_EQ(
        look_call_output(pictures, "inspect"),
        Value::array({ { { "image_url", "data:image/jpeg;base64,QQ==" }, { "type", "input_image" } } }));
    EXPECT_EQ(
        look_call_output(pictures, "recall"),
        Value::array({ { { "text", "caption" }, { "type", "input_text" } },
                       { { "image_url", "data:image/jpeg;base64,QQ==" }, { "type", "input_image" } } }));
}

TEST(ResponsesClient, LookCallWithoutAResponseIdFailsHere)
{
    std::string const stream = test::responses_function_call_added("inspect", "call_a") +
                               test::responses_arguments_delta("{}") +
                               test::sse_data(R"({"type":"response.completed","response":{"usage":{}}})");
    // The stream has no created event and its completed event has no id, but the next request
    // would need that id as previous_response_id. The second reply is there so that a follow-up
    // sent anyway would be served and counted, not fail for want of a reply.
    test::FakeHttpServer server({ test::sse_reply({ stream }), test::sse_reply({ stream }) });
    DeepSeekClient client = make_client(server);
    client.look_context = test::look_context_with(true, 0, 0);
    RecordingSink recorder;
    auto const answer = send_responses_request(client, messages(), "gpt-test", recorder.sink());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().render(),
              "OpenAI Responses API stream gave no response id, so the inspect result cannot be sent back");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ResponsesClient, ErrorTexts)
{
    // Both calls carry complete, valid arguments, so the failure comes from there being two of
    // them and not from either one.
    std::string const two_calls = test::responses_created("resp_1") +
                                  test::responses_function_call_added("navigate_step", "call_1") +
                                  test::responses_arguments_delta(ANSWER) +
                                  test::responses_function_call_added("navigate_step", "call_2") +
                                  test::responses_arguments_delta(ANSWER);
    struct Case {
        test::ScriptedResponse reply;
        std::string error;
    };
    // Each error is a prefix, since the schema failures go on with further detail. The stream
    // error prints the whole event with its keys sorted: type, code, message comes in, and code,
    // message, type goes out. Text after a complete object, here " extra", is refused and not cut
    // off.
    for (
        auto const& c : std::vector<Case> {
            { test::ScriptedResponse::text(401, "Incorrect API key"),
              "OpenAI Responses API error (401 Unauthorized): Incorrect API key" },
            { test::sse_reply(
                  { test::responses_created("r") +
                    test::sse_data(R"({"type":"error","code":"server_error","message":"boom"})") }),
              R"(OpenAI Responses API stream error: {"code":"server_error","message":"boom","type":"error"})" },
            { test::sse_reply({ test::responses_created("r") + test::responses_completed("r", 1, 1) }),
              "OpenAI: Responses API stream produced no function_call_arguments" },
            { test::sse_reply({ test::responses_call_stream("r", "navigate_step", "c",
                                                            std::string(ANSWER) + " extra", 20, 1, 1) }),
              "OpenAI: function_call arguments didn't match the schema: " },
            { test::sse_reply({ two_calls }), "OpenAI: function_call arguments didn't match the schema: " },
        }) {
        test::FakeHttpServer server({ c.reply });
        RecordingSink recorder;
        log::CaptureScope capture;
        auto const answer =
            send_responses_request(make_client(server), messages(), "gpt-test", recorder.sink());
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().render().starts_with(c.error)) << answer.error().render();
        // None of these failures is retried, and none writes a "[stream]" line; the tests further
        // down expect that line when a stream stalls, breaks or runs away.
        EXPECT_EQ(server.requests().size(), 1u);
        for (auto const& text : capture.texts())
            EXPECT_FALSE(text.starts_with("[stream]")) << text;
    }
}

// Reads one pass without HTTP or the look loop. Delays in the entries are measured on the manual
// clock, so a gap of 21 s takes no real time. The recorder belongs to the caller, which can still
// look at the captions after the read has ended.
Result<ResponsesPass> read_pieces(std::vector<test::ScriptedStream<std::string>::Entry> entries,
                                  RecordingSink& recorder)
{
    ManualClock clock;
    test::ScriptedStream<std::string> stream(clock, std::move(entries));
    return read_responses_stream(stream, "OpenAI", recorder.sink(), clock);
}

// The end marker in the middle does not stop the reading: the delta after it is still joined on.
// The message item that follows must not replace the call's name or id. Of the two completed
// events the later usage stands, 3 and 4, with nothing left of -5 and 7, and its missing id leaves
// resp_9 in place.
TEST(ResponsesStream, PassStateEndMarkerAndTwoCalls)
{
    RecordingSink recorder;
    auto const pass = read_pieces(
        test::pieces(
            { test::responses_created("resp_9") +
                  test::responses_function_call_added("navigate_step", "call_1") +
                  test::responses_arguments_delta("{\"steps\":[{\"instruc") +
                  test::responses_arguments_delta("tion\":\"Op") + "data: [DONE]\n" +
                  test::responses_arguments_delta("en\""),
              test::sse_data(R"({"type":"response.output_item.added","item":{"type":"message"}})") +
                  test::sse_data(
                      R"({"type":"response.completed","response":{"id":"resp_9","usage":{"input_tokens":-5,"output_tokens":7}}})") +
                  test::sse_data(
                      R"({"type":"response.completed","response":{"usage":{"input_tokens":3,"output_tokens":4}}})") }),
        recorder);
    ASSERT_TRUE(pass) << pass.error().render();
    EXPECT_EQ(pass->response_id, "resp_9");
    EXPECT_EQ(pass->call_name, "navigate_step");
    EXPECT_EQ(pass->call_id, "call_1");
    EXPECT_EQ(pass->args_text, "{\"steps\":[{\"instruction\":\"Open\"");
    EXPECT_EQ(pass->input_tokens, 3u);
    EXPECT_EQ(pass->output_tokens, 4u);
    // Forwarding starts with the delta that completes the key and its opening quote.
    EXPECT_EQ(recorder.pieces(), (std::vector<Chunk> { { "Op", 1 }, { "en", 1 } }));
}

TEST(ResponsesStream, FailuresAreLoggedWithTheTally)
{
    struct Case {
        std::vector<test::ScriptedStream<std::string>::Entry> entries;
        std::string prefix;
        bool stalled;
    };
    // The arguments so far, {"steps", are 8 characters long, which is the count that both log
    // lines report.
    std::string const started = test::responses_created("r") +
                                test::responses_function_call_added("navigate_step", "c") +
                                test::responses_arguments_delta("{\"steps\"");
    // In the first case the next delta is due after 21 s, past the limit of 20 s, so the read
    // fails at 20000 ms without it. In the second the transport error comes after 5 ms, and its
    // own text takes the place of stream_stalled.
    for (auto const& c : std::vector<Case> {
             { { { started, 0ms }, { test::responses_arguments_delta(":"), 21s } },
               "[stream] OpenAI failed after 20000 ms: stream_stalled; answer 8 chars, last grew 20000 ms "
               "ago; ",
               true },
             { { { started, 0ms }, { Error("connection reset"), 5ms } },
               "[stream] OpenAI failed after 5 ms: connection reset; answer 8 chars, last grew 5 ms ago; ",
               false },
         }) {
        RecordingSink recorder;
        log::CaptureScope capture;
        auto const pass = read_pieces(c.entries, recorder);
        ASSERT_FALSE(pass);
        EXPECT_EQ(pass.error().is<StreamStalled>(), c.stalled);
        std::vector<std::string> lines;
        // The failure must be logged as a warning and just once, so the level is checked along
        // with the text.
        for (auto const& line : capture.lines())
            if (line.level == log::Level::warn && line.text.starts_with("[stream] OpenAI failed"))
                lines.push_back(line.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.prefix)) << lines[0];
        // The tally is sorted by event name, while the last event goes by arrival: the delta came
        // last although "output_item.added" sorts after it. The number of bytes stands between the
        // two checked parts and is not compared.
        EXPECT_TRUE(lines[0].ends_with(
            "bytes; events {\"response.created\": 1, \"response.function_call_arguments.delta\": 1, "
            "\"response.output_item.added\": 1}; last event response.function_call_arguments.delta"))
            << lines[0];
    }

    // Before the first argument byte there is no stall limit.
    RecordingSink recorder;
    // The gap of 80 s is four times the limit that ended the stalled case. A pass that completes
    // without a call is no error at this level; send_responses_request is what turns it into one.
    EXPECT_TRUE(read_pieces(
        { { test::responses_created("r"), 0ms }, { test::responses_completed("r", 1, 1), 80s } }, recorder));
}

TEST(ResponsesClient, RunawayArgumentsPassThroughAsTheirKind)
{
    // The instruction never gets its closing quote, and the arguments grow to 26 + 17000 = 17026
    // characters, enough for the reader to give up on them.
    std::string const huge = R"({"steps":[{"instruction":")" + std::string(17000, 'a');
    test::FakeHttpServer server({ test::sse_reply(test::cut_into_reads(
        test::responses_call_stream("r", "navigate_step", "c", huge, 1000, 1, 1), 5000)) });
    RecordingSink recorder;
    log::CaptureScope capture;
    auto const answer = send_responses_request(make_client(server), messages(), "gpt-test", recorder.sink());
    ASSERT_FALSE(answer);
    // The error keeps its type on the way through the client, so a caller can tell a runaway from
    // other failures without reading the text.
    EXPECT_TRUE(answer.error().is<StreamRunaway>()) << answer.error().render();
    bool logged = false;
    for (auto const& text : capture.texts())
        logged = logged || text.starts_with("[stream] OpenAI failed after");
    EXPECT_TRUE(logged);
}

// The recorded streams, read over the real transport whole and in small reads.
TEST(ResponsesStream, RecordedProviderStreams)
{
    // An empty response_id means that the id is not compared, not that it must be empty.
    // client_error is a prefix, used in the second half of the loop, where the same bytes go
    // through the whole client.
    struct Expected {
        std::string file;
        std::string call_name;
        std::string call_id;
        std::string arguments;
        std::string text;
        std::string response_id;
        std::uint64_t input;
        std::uint64_t output;
        std::string client_error;
    };
    for (auto const& c : std::vector<Expected> {
             { "openai_responses_function_call.sse", "get_weather_at_location",
               "call_0UFGPwrziw5rbinYp7rthrTb", R"({"location":"San Francisco, CA"})", "",
               "resp_0c25e60be926327b0069305eb9ac6c8195833249c070ef4e7e", 74, 20,
               "OpenAI: function_call arguments didn't match the schema: " },
             { "openai_responses_text.sse", "", "", "", "Hello! How can I assist you today?", "", 11, 10,
               "OpenAI: Responses API stream produced no function_call_arguments" },
         }) {
        std::string const bytes = test::provider_stream(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        for (std::size_t max_read : { std::size_t(1), std::size_t(7), bytes.size() }) {
            // Two replies, because each round makes two requests: a direct post whose response is
            // read by read_responses_stream, and then one made by the client.
            test::FakeHttpServer server(
                { test::piece_by_piece(test::sse_reply(test::cut_into_reads(bytes, max_read))),
                  test::piece_by_piece(test::sse_reply(test::cut_into_reads(bytes, max_read))) });
            auto const http = http::HttpClient::create();
            ASSERT_TRUE(http);
            // The body can be a bare {} because the fake server answers from its script.
            auto response = http->send(http->post(server.url("/v1/responses")).body("{}"));
            ASSERT_TRUE(response) << response.error().render();
            RecordingSink recorder;
            auto const pass =
                read_responses_stream(*response, "OpenAI", recorder.sink(), SystemClock::instance());
            // Both recordings are good passes at this level, even the one with text and no call;
            // they fail only once the client looks for a navigate_step answer in them.
            ASSERT_TRUE(pass) << pass.error().render();
            EXPECT_EQ(pass->call_name, c.call_name);
            EXPECT_EQ(pass->call_id, c.call_id);
            EXPECT_EQ(pass->args_text, c.arguments);
            EXPECT_EQ(pass->text, c.text);
            EXPECT_EQ(pass->input_tokens, c.input);
            EXPECT_EQ(pass->output_tokens, c.output);
            if (!c.response_id.empty()) {
                EXPECT_EQ(pass->response_id, c.response_id);
            }

            // The whole client, given a call that is not navigate_step, fails with the matching text.
            auto const answer =
                send_responses_request(make_client(server), messages(), "gpt-test", recorder.sink());
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().render().starts_with(c.client_error)) << answer.error().render();
        }
    }
}

} // namespace
} // namespace korivane
