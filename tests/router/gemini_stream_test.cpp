/*
 * Feeds server-sent events to read_gemini_stream and checks the pass it returns: answer and
 * thought text, the look call, step arguments, token usage and the parts of the model turn.
 * Recorded replies travel through an HTTP client from a fake server, once whole and once in small
 * reads. The other cases use a scripted stream on a manual clock, which puts malformed events,
 * waits and errors at exact points. A recorder behind the sink catches what is emitted during the
 * read.
 */
#include <gtest/gtest.h>

#include "router/clients/gemini_stream.h"
#include "router/stream_watchdog.h"
#include "support/fake_gemini_server.h"
#include "support/file_contents.h"
#include "support/scripted_stream.h"
#include "util/http.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStream;
using Entry = ScriptedStream<SseEvent>::Entry;

// ASSERT macros cannot be used in a function that returns a value, so a missing or empty recording
// is reported here and the empty bytes still go back to the caller.
std::string fixture(std::string_view name)
{
    std::string bytes = test::read_file(std::filesystem::path(KORIVANE_PROVIDER_STREAMS_DIR) / name);
    EXPECT_FALSE(bytes.empty()) << "missing recorded stream " << name;
    return bytes;
}

// Keeps emitted events as name and payload pairs, in order. The callback holds this object's
// address, so a recorder must stay where it was built: a copy would still write into the first
// one's list.
struct SinkRecorder {
    StreamSink sink;
    std::vector<std::pair<std::string, std::string>> events;

    SinkRecorder()
    {
        sink.effects.emit = [this](std::string_view event, std::string payload) {
            events.emplace_back(std::string(event), std::move(payload));
        };
    }
};

// Reads one reply over the real transport from the fake server.
Result<GeminiPass> read_over_http(test::ScriptedResponse reply, std::vector<std::string> const& look_names,
                                  StreamSink& sink)
{
    // Locals are destroyed in reverse order, so the server outlives the client, the response and
    // the reader.
    test::FakeGeminiServer server({ std::move(reply) });
    auto http = http::HttpClient::create({ .timeout = 5s });
    if (!http)
        return std::unexpected(http.error());
    http::Response response = TRY(http->send(http->post(server.base_url() + "/v1beta/models/m")));
    SseReader events(response);
    return read_gemini_stream(events, look_names, sink, SystemClock::instance());
}

struct RecordedCase {
    std::string file;
    std::vector<std::string> look_names;
    // Empty when the recording holds no call; the text parts are then checked instead of the call
    // fields.
    std::optional<std::string> call_name;
    // Compared with dumped JSON, so the keys stand in alphabetical order, denominator before
    // numerator.
    std::string call_args;
    bool call_signed;
    std::string text;
    // Only the length is compared, in bytes, not the thought text itself.
    std::size_t thought_bytes;
    // The order is prompt, cached, candidates, thoughts: the first recording has 38 prompt tokens,
    // none cached, 6 for candidates and 168 for thoughts.
    GeminiUsage usage;
};

std::vector<RecordedCase> const RECORDED {
    { "gemini_function_call.sse", { "now" }, "now", "{}", true, "", 765, { 38, 0, 6, 168 } },
    { "gemini_text.sse",
      {},
      std::nullopt,
      "",
      false,
      "The capital of Wyoming is **Cheyenne**.\n",
      0,
      { 7, 0, 10, 0 } },
    { "gemini_function_call_args.sse",
      { "customDivide" },
      "customDivide",
      R"({"denominator":2,"numerator":10})",
      false,
      "",
      0,
      { 17, 0, 6, 0 } },
};

// A failed ASSERT leaves only this helper, not the test, so the caller goes on with the next read.
// It still keeps the lines after it from using an empty optional or a missing part.
void expect_assembled(GeminiPass const& pass, RecordedCase const& c, std::string const& how)
{
    std::string const where = c.file + " " + how;
    EXPECT_EQ(pass.answer_text, c.text) << where;
    EXPECT_EQ(pass.thought_text.size(), c.thought_bytes) << where;
    EXPECT_TRUE(pass.args_text.empty()) << where;
    // Compared as an optional, so a pass without usage fails the check and is never dereferenced.
    EXPECT_EQ(pass.usage, std::optional<GeminiUsage>(c.usage)) << where;
    if (!c.call_name) {
        EXPECT_FALSE(pass.look_call) << where;
        // Each event's text part, as sent.
        std::string joined;
        for (auto const& part : pass.model_parts)
            joined += part["text"].get<std::string>();
        EXPECT_EQ(joined, c.text) << where;
        return;
    }
    ASSERT_TRUE(pass.look_call) << where;
    EXPECT_EQ(pass.look_call->name, *c.call_name) << where;
    ASSERT_TRUE(pass.look_call->args) << where;
    EXPECT_EQ(pass.look_call->args->dump(), c.call_args) << where;
    // Thought parts stay out of the model turn; the call stands in it with its signature.
    ASSERT_EQ(pass.model_parts.size(), 1u) << where;
    EXPECT_EQ(pass.model_parts[0]["functionCall"]["name"], *c.call_name) << where;
    EXPECT_EQ(pass.model_parts[0].contains("thoughtSignature"), c.call_signed) << where;
}

TEST(GeminiStream, RecordedStreamsAssembleWholeAndInSmallReads)
{
    for (auto const& c : RECORDED) {
        // The same bytes must give the same result both ways. Small reads can cut a line or an
        // event in the middle, so the second run also tests what is carried from one read to the
        // next.
        std::string const bytes = fixture(c.file);
        {
            SinkRecorder recorder;
            auto pass = read_over_http(test::ScriptedResponse::text(200, bytes), c.look_names, recorder.sink);
            ASSERT_TRUE(pass.has_value()) << c.file << ": " << pass.error().render();
            expect_assembled(*pass, c, "whole");
        }
        {
            SinkRecorder recorder;
            auto pass = read_over_http(test::gemini_reply_in_small_reads(bytes), c.look_names, recorder.sink);
            ASSERT_TRUE(pass.has_value()) << c.file << ": " << pass.error().render();
            expect_assembled(*pass, c, "in small reads");
        }
    }
}

TEST(GeminiStream, RecordedSignatureSurvivesUnchanged)
{
    std::string const bytes = fixture("gemini_function_call.sse");
    std::string const key = "\"thoughtSignature\": \"";
    auto const at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    // Takes the raw characters up to the next quote. This equals the parsed value as long as the
    // signature contains no JSON escape.
    std::string const signature =
        bytes.substr(at + key.size(), bytes.find('"', at + key.size()) - at - key.size());

    SinkRecorder recorder;
    auto pass = read_over_http(test::gemini_reply_in_small_reads(bytes), { "now" }, recorder.sink);
    ASSERT_TRUE(pass.has_value()) << pass.error().render();
    ASSERT_EQ(pass->model_parts.size(), 1u);
    EXPECT_EQ(pass->model_parts[0]["thoughtSignature"], signature);
}

SseEvent event(json::Value const& data)
{
    return SseEvent { "message", data.dump(), "" };
}

// Only the two instructions vary. The dumped text can be compared with args_text, and parsed again
// it serves as the arguments of a call.
std::string args_with(std::string_view first, std::string_view second)
{
    return json::Value {
        { "steps", json::Value::array({ { { "checkpoint", true }, { "instruction", first } },
                                        { { "checkpoint", true }, { "instruction", second } } }) },
        { "goal", "g" },
        { "needs_input", false },
        { "state_summary", "s" }
    }.dump();
}

TEST(GeminiStream, CaptionFollowsTheNavigateStepArguments)
{
    ManualClock clock;
    auto const args = [](std::string_view first, std::string_view second) {
        return json::Value::parse(args_with(first, second));
    };
    // Each navigate_step event brings the whole arguments again, so the reader has to find what is
    // new. "Open the" is the first delta, and "Open the File menu" then gives only " File menu".
    // The caption follows the first step's instruction while steps_seen counts both steps; the
    // change of the second from "x" to "Save" adds no delta of its own.
    ScriptedStream<SseEvent> stream(
        clock, { { event(test::gemini_parts_event({ test::gemini_text_part("planning", true) })) },
                 { event(test::gemini_parts_event(
                     { test::gemini_call_part("navigate_step", args("Open the", "x")) })) },
                 { event(test::gemini_parts_event(
                     { test::gemini_call_part("navigate_step", args("Open the File menu", "Save")) })) } });
    SinkRecorder recorder;
    // The list of look names is empty, as navigate_step is recognised without being in it.
    auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
    ASSERT_TRUE(pass.has_value()) << pass.error().render();
    // The later arguments replace the earlier ones; joined, the two objects would not be valid
    // JSON.
    EXPECT_EQ(pass->args_text, args_with("Open the File menu", "Save"));
    EXPECT_EQ(recorder.sink.streamed_text, "Open the File menu");
    // Two events, not three: the thought part emits nothing.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].second, R"({"delta":"Open the","steps_seen":2})");
    EXPECT_EQ(recorder.events[1].second, R"({"delta":" File menu","steps_seen":2})");
}

TEST(GeminiStream, PartsAreSortedIntoCallsTextsAndTheModelTurn)
{
    ManualClock clock;
    // The first event is not JSON and is passed over without ending the read. Later, unknown_tool
    // is not among the look names and the last call's name is a number, so neither changes the
    // look call, yet both still replace the call part of the model turn.
    ScriptedStream<SseEvent> stream(
        clock,
        {
            { SseEvent { "message", "not json", "" } },
            { event(test::gemini_parts_event({ test::gemini_text_part("hmm", true) })) },
            { event(test::gemini_parts_event(
                { test::gemini_call_part("recall", json::Value { { "turn", 1 } }, "call-1", "sig") })) },
            // A later call of the pass replaces the first; one without args stays without.
            { event(test::gemini_parts_event({ test::gemini_call_part("inspect", std::nullopt) })) },
            { event(test::gemini_parts_event({ test::gemini_call_part("unknown_tool", json::Value::object()),
                                               { { "functionCall", { { "name", 5 } } } },
                                               test::gemini_text_part("Hello "),
                                               test::gemini_text_part("world") })) },
        });
    SinkRecorder recorder;
    std::vector<std::string> const looks { "inspect", "recall" };
    auto pass = read_gemini_stream(stream, looks, recorder.sink, clock);
    ASSERT_TRUE(pass.has_value()) << pass.error().render();
    EXPECT_EQ(pass->answer_text, "Hello world");
    EXPECT_EQ(pass->thought_text, "hmm");
    EXPECT_TRUE(pass->args_text.empty());
    // Nothing of recall is carried over to the look call, neither its arguments nor "call-1".
    EXPECT_EQ(pass->look_call, (GeminiLookCall { "inspect", std::nullopt, std::nullopt }));
    // One call part (the latest, with the first one's signature) where the first stood, then the texts.
    ASSERT_EQ(pass->model_parts.size(), 3u);
    // The signature came with recall and was handed on through inspect and unknown_tool to this
    // call, as none of them had its own.
    EXPECT_EQ(pass->model_parts[0].dump(), R"({"functionCall":{"name":5},"thoughtSignature":"sig"})");
    EXPECT_EQ(pass->model_parts[1]["text"], "Hello ");
    EXPECT_FALSE(pass->usage);
    EXPECT_TRUE(recorder.events.empty());
}

// A server can send nesting deep enough to overflow the stack of anything that copies or dumps it
// level by level: such an event is skipped whole, and the answer goes on.
TEST(GeminiStream, DeeplyNestedEventsAreSkipped)
{
    constexpr std::size_t DEPTH = 100'000;
    // Built as plain text, 200,000 brackets long, because making or dumping it as a json::Value
    // could itself recurse too deep.
    std::string const deep_part = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    std::string const head = R"({"candidates":[{"content":{"parts":[{"x":)";
    std::string const tail = R"(}]}}],"usageMetadata":{"promptTokenCount":1,"x":)" + deep_part + "}}";
    ManualClock clock;
    // The first event is too deep in both a part and its usage, the second in its usage alone. The
    // promptTokenCount of 1 is lost with its event, which is why usage stays unset below.
    ScriptedStream<SseEvent> stream(
        clock, { { SseEvent { "message", head + deep_part + tail, "" } },
                 { SseEvent { "message", R"({"usageMetadata":)" + deep_part + "}", "" } },
                 { event(test::gemini_parts_event({ test::gemini_text_part("still here") })) } });
    SinkRecorder recorder;
    auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
    ASSERT_TRUE(pass.has_value()) << pass.error().render();
    EXPECT_EQ(pass->answer_text, "still here");
    EXPECT_EQ(pass->model_parts.size(), 1u);
    EXPECT_FALSE(pass->usage);
}

// Parts that add no text still take memory: they count against the runaway limit by their size.
TEST(GeminiStream, PartsWithoutTextCountAgainstTheRunawayLimit)
{
    ManualClock clock;
    std::vector<Entry> entries;
    // One event is under 1,000 bytes as JSON, so the size has to add up over events: the 300 data
    // characters alone come to 18,000 in 60 events. None of these parts adds answer or thought
    // text.
    json::Value parts = json::Value::array();
    for (int i = 0; i < 200; ++i)
        parts.push_back(json::Value::object());
    parts.push_back(test::gemini_call_part("recall", json::Value { { "turn", 1 } }));
    parts.push_back({ { "inlineData", { { "data", std::string(300, 'A') } } } });
    for (int i = 0; i < 60; ++i)
        entries.push_back({ event(test::gemini_parts_event(parts)) });
    ScriptedStream<SseEvent> stream(clock, std::move(entries));
    SinkRecorder recorder;
    std::vector<std::string> const looks { "recall" };
    auto pass = read_gemini_stream(stream, looks, recorder.sink, clock);
    ASSERT_FALSE(pass.has_value());
    EXPECT_TRUE(pass.error().is<StreamRunaway>()) << pass.error().render();
}

TEST(GeminiStream, TheLastUsageOfAPassCounts)
{
    ManualClock clock;
    // Usage is replaced, not summed: the prompt count ends as 120, not 220. Output adds thoughts
    // to candidates, 40 + 5 = 45, and the negative cached count becomes 0. Both reports are
    // logged, so the first one's numbers still show.
    ScriptedStream<SseEvent> stream(
        clock, { { event(json::Value { { "usageMetadata", test::gemini_usage(100, 20) } }) },
                 { event(json::Value { { "usageMetadata",
                                         { { "promptTokenCount", 120 },
                                           { "candidatesTokenCount", 40 },
                                           { "thoughtsTokenCount", 5 },
                                           { "cachedContentTokenCount", -3 } } } }) } });
    SinkRecorder recorder;
    log::CaptureScope logs;
    auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
    ASSERT_TRUE(pass.has_value()) << pass.error().render();
    EXPECT_EQ(pass->usage, (GeminiUsage { 120, 0, 40, 5 }));
    EXPECT_EQ(pass->usage->output(), 45u);
    EXPECT_TRUE(logs.contains(log::Level::info, "[tokens] gemini in=100 out=20 cached=0"));
    EXPECT_TRUE(logs.contains(log::Level::info, "[tokens] gemini in=120 out=45 cached=0"));
}

TEST(GeminiStream, WaitsWithoutLimitUntilTheAnswerGrowsThenStalls)
{
    ManualClock clock;
    // The stream and the reader share one clock, so the reader sees the scripted waits. 60 seconds
    // go with the first text, when no answer has grown yet, then 19 and 21 with the later ones. A
    // stall gives an error, not the text gathered so far.
    ScriptedStream<SseEvent> stream(
        clock, { { event(test::gemini_parts_event({ test::gemini_text_part("Click") })), 60s },
                 { event(test::gemini_parts_event({ test::gemini_text_part(" Save") })), 19s },
                 { event(test::gemini_parts_event({ test::gemini_text_part(" now") })), 21s } });
    SinkRecorder recorder;
    auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
    ASSERT_FALSE(pass.has_value());
    EXPECT_TRUE(pass.error().is<StreamStalled>()) << pass.error().render();
}

TEST(GeminiStream, RunawayAndStreamErrorsEndTheReadUnchanged)
{
    ManualClock clock;
    {
        // Nearly all the text comes in one event, so the limit has to go by size and not by the
        // number of events.
        ScriptedStream<SseEvent> stream(
            clock, { { event(test::gemini_parts_event({ test::gemini_text_part(std::string(16001, 'a')) })) },
                     { event(test::gemini_parts_event({ test::gemini_text_part("more") })) } });
        SinkRecorder recorder;
        auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
        ASSERT_FALSE(pass.has_value());
        EXPECT_TRUE(pass.error().is<StreamRunaway>()) << pass.error().render();
    }
    {
        // Some text was already read, but it is not returned as a short answer. The error must
        // equal the scripted one, so it is passed on without added context.
        ScriptedStream<SseEvent> stream(
            clock, { { event(test::gemini_parts_event({ test::gemini_text_part("a") })) },
                     { Error("connection reset") } });
        SinkRecorder recorder;
        auto pass = read_gemini_stream(stream, {}, recorder.sink, clock);
        ASSERT_FALSE(pass.has_value());
        EXPECT_EQ(pass.error(), Error("connection reset"));
    }
}

} // namespace
} // namespace korivane
