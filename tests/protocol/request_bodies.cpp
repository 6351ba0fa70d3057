// Writes the request bodies our clients put on the wire for a table of cases, one JSON file per
// request, so that the providers' own SDK types can check their member names and nesting. Each
// body is taken from a real request sent to a local stand-in server, look passes included.
//
//   protocol_request_bodies <output folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/expected_result.h"
#include "router/clients/anthropic_client.h"
#include "router/clients/anthropic_messages.h"
#include "router/clients/chat_client.h"
#include "router/clients/chat_messages.h"
#include "router/clients/gemini_client.h"
#include "router/clients/gemini_contents.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/ollama_client.h"
#include "router/clients/ollama_messages.h"
#include "router/clients/responses_client.h"
#include "support/fake_gemini_server.h"
#include "support/fake_http_server.h"
#include "support/fake_model_streams.h"
#include "support/fake_openai_streams.h"
#include "support/recording_stream_sink.h"

namespace korivane {
namespace {

using json::Value;
using test::FakeHttpServer;

constexpr char const* ANSWER = R"({"steps":[{"instruction":"Click Save","checkpoint":true}],)"
                               R"("state_summary":"saving","needs_input":false})";

struct Inputs {
    std::string name;
    std::vector<HistoryMessage> history;
    std::optional<std::string> context;
    std::optional<std::string> screenshot;
    bool expected_result = false;
};

std::vector<Inputs> const CASES {
    { "bare", {}, std::nullopt, std::nullopt, false },
    { "history",
      { { "Open the file menu", false }, { R"({"steps":[]})", true } },
      std::nullopt,
      std::nullopt,
      false },
    { "context", {}, "Excel — Book1.xlsx", std::nullopt, false },
    { "empty_context", {}, "", "QUJD", false },
    { "screenshot", {}, std::nullopt, "QUJD", false },
    { "expected_result", {}, std::nullopt, "QUJD", true },
    { "everything",
      { { "Where is the save button?", false }, { "Top left.", true }, { "Done", false } },
      "Word — Report.docx",
      "QUJD",
      true },
};

std::optional<std::string_view> view(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

class Writer {
public:
    explicit Writer(std::filesystem::path folder) : m_folder(std::move(folder))
    {
        std::filesystem::create_directories(m_folder);
    }

    // Every request the server received, as <provider>-<case>-<n>.json.
    void take(std::string const& provider, std::string const& name,
              std::vector<test::RecordedRequest> const& requests)
    {
        if (requests.empty()) {
            std::fprintf(stderr, "%s %s: no request was sent\n", provider.c_str(), name.c_str());
            m_failed = true;
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::ofstream out(m_folder / (provider + "-" + name + "-" + std::to_string(i + 1) + ".json"));
            out << requests[i].body;
        }
    }
    void write(std::string const& file_name, Value const& value)
    {
        std::ofstream out(m_folder / file_name);
        out << value.dump();
    }
    void fail(std::string const& what)
    {
        std::fprintf(stderr, "%s\n", what.c_str());
        m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    std::filesystem::path m_folder;
    bool m_failed = false;
};

template<typename T>
void check(Writer& writer, std::string const& what, Result<T> const& result)
{
    if (!result)
        writer.fail(what + ": " + result.error().render());
}

void anthropic_bodies(Writer& writer)
{
    for (auto const& c : CASES) {
        FakeHttpServer server({ test::anthropic_stream_reply(
            { { test::anthropic_tool_stream({ ANSWER }, { .input_tokens = 10, .output_tokens = 5 }) } }) });
        auto client =
            new_anthropic_client("sk-ant-test", "claude-sonnet-4-5", { .api_origin = server.url("") });
        check(writer, "anthropic client", client);
        if (!client)
            continue;
        client->expected_result = c.expected_result;
        test::RecordingSink recorder;
        check(writer, "anthropic " + c.name,
              send_anthropic_request(
                  *client,
                  build_anthropic_messages("Save my work", view(c.screenshot), view(c.context), c.history),
                  recorder.sink()));
        writer.take("anthropic", c.name, server.requests());
    }
}

void ollama_bodies(Writer& writer)
{
    for (auto const& c : CASES) {
        FakeHttpServer server(
            { test::ollama_stream_reply({ { test::ollama_answer_stream({ ANSWER }, 10, 5) } }) });
        auto client = new_ollama_client("llava", server.url(""));
        check(writer, "ollama client", client);
        if (!client)
            continue;
        client->expected_result = c.expected_result;
        test::RecordingSink recorder;
        check(writer, "ollama " + c.name,
              send_ollama_request(*client,
                                  build_ollama_messages("Save my work", view(c.screenshot), view(c.context),
                                                        c.history, c.expected_result),
                                  recorder.sink()));
        writer.take("ollama", c.name, server.requests());
    }
    // The resend in plain JSON mode after a server refuses the schema.
    FakeHttpServer server(
        { test::ollama_schema_refusal(400),
          test::ollama_stream_reply({ { test::ollama_answer_stream({ ANSWER }, 10, 5) } }) });
    auto client = new_ollama_client("llava", server.url(""));
    if (client) {
        test::RecordingSink recorder;
        check(writer, "ollama json mode",
              send_ollama_request(*client,
                                  build_ollama_messages("Save my work", "QUJD", std::nullopt, {}, false),
                                  recorder.sink()));
        writer.take("ollama", "json_mode", server.requests());
    }
}

Value answer_args()
{
    return Value::parse(ANSWER);
}

GeminiClient gemini_client(Writer& writer, std::string const& base_url, GeminiClientSettings settings = {})
{
    settings.api_key = "AIza-test";
    settings.model = "gemini-2.5-flash";
    settings.base_url = base_url;
    auto client = create_gemini_client(std::move(settings));
    check(writer, "gemini client", client);
    return std::move(*client);
}

void gemini_bodies(Writer& writer)
{
    for (auto const& c : CASES) {
        test::FakeGeminiServer server({ test::gemini_stream_reply({ test::gemini_parts_event(
            { test::gemini_call_part("navigate_step", answer_args()) }, test::gemini_usage(10, 5)) }) });
        GeminiClient client = gemini_client(writer, server.base_url(), { .reasoning_effort = "low" });
        client.expected_result = c.expected_result;
        test::RecordingSink recorder;
        check(writer, "gemini " + c.name,
              send_gemini_request(
                  client,
                  build_gemini_contents("Save my work", view(c.screenshot), view(c.context), c.history),
                  recorder.sink()));
        writer.take("gemini", c.name, server.requests());
    }
    // Two look passes (pictures, then a text result), then the answer, with a thinking budget.
    test::FakeGeminiServer server({
        test::gemini_stream_reply({ test::gemini_parts_event(
            { test::gemini_text_part("Which screen?", true),
              test::gemini_call_part("recall", Value { { "turn", 1 } }, "call-1", "c2lnbmF0dXJl") },
            test::gemini_usage(120, 10)) }),
        test::gemini_stream_reply({ test::gemini_parts_event(
            { test::gemini_call_part("ui_tree", Value::object(), std::nullopt, "c2lnMg==") },
            test::gemini_usage(130, 10)) }),
        test::gemini_stream_reply({ test::gemini_parts_event(
            { test::gemini_call_part("navigate_step", answer_args()) }, test::gemini_usage(150, 40)) }),
    });
    GeminiClient client = gemini_client(writer, server.base_url(), { .thinking_budget = 512 });
    client.expected_result = true;
    client.look_screens =
        std::make_shared<std::vector<RecallScreen> const>(std::vector<RecallScreen> { { "UElD", 1 } });
    client.look_tree = std::make_shared<LookTree const>(LookTree { { UiTreeNode {} } });
    client.run_look = [](std::string_view name, Value const&, LookContext const&) {
        if (name == "recall")
            return GeminiLookOutcome { GeminiLookOutcome::Kind::pictures,
                                       "turn 1",
                                       { "UElD" },
                                       GeminiLookOutcome::Record { "recall", {}, { 1 } } };
        return GeminiLookOutcome { GeminiLookOutcome::Kind::text, "[1] Button \"OK\"" };
    };
    test::RecordingSink recorder;
    check(writer, "gemini looks",
          send_gemini_request(client, build_gemini_contents("Save my work", "QUJD", "Notes", {}),
                              recorder.sink()));
    writer.take("gemini", "looks", server.requests());
}

DeepSeekClient openai_compatible_client(Writer& writer, std::string label, FakeHttpServer const& server,
                                        std::optional<std::string> effort = std::nullopt)
{
    DeepSeekClientSettings settings;
    settings.label = std::move(label);
    settings.api_key = "sk-test";
    settings.model = "model-test";
    settings.base_url = server.url("/v1");
    settings.deepseek_api_base = server.url("");
    settings.openai_api_base = server.url("");
    settings.reasoning_effort = std::move(effort);
    auto client = DeepSeekClient::create(std::move(settings));
    check(writer, "chat client", client);
    return std::move(*client);
}

void chat_bodies(Writer& writer)
{
    struct Variant {
        std::string label;
        std::optional<std::string> effort;
    };
    for (auto const& variant : std::vector<Variant> { { "DeepSeek", std::nullopt },
                                                      { "Qwen", "high" },
                                                      { "Qwen", "none" },
                                                      { "Custom", std::nullopt } }) {
        for (auto const& c : CASES) {
            FakeHttpServer server({ test::sse_reply({ test::chat_stream(ANSWER, 9, 10, 5) }) });
            DeepSeekClient client = openai_compatible_client(writer, variant.label, server, variant.effort);
            client.expected_result = c.expected_result;
            test::RecordingSink recorder;
            auto const messages =
                variant.label == "Custom"
                    ? build_text_chat_messages("Save my work", view(c.screenshot), view(c.context), c.history,
                                               c.expected_result)
                    : build_chat_messages("Save my work", view(c.screenshot), view(c.context), c.history,
                                          c.expected_result);
            std::string const name =
                variant.label + (variant.effort ? "_" + *variant.effort : "") + "-" + c.name;
            check(writer, "chat " + name, send_chat_request(client, messages, recorder.sink()));
            writer.take("chat", name, server.requests());
        }
    }
}

void responses_bodies(Writer& writer)
{
    for (auto const& c : CASES) {
        FakeHttpServer server({ test::sse_reply(
            { test::responses_call_stream("resp_1", "navigate_step", "call_1", ANSWER, 9, 10, 5) +
              std::string(test::SSE_DONE) }) });
        DeepSeekClient client = openai_compatible_client(writer, "OpenAI", server, "low");
        client.expected_result = c.expected_result;
        test::RecordingSink recorder;
        check(writer, "responses " + c.name,
              send_responses_request(client,
                                     build_chat_messages("Save my work", view(c.screenshot), view(c.context),
                                                         c.history, c.expected_result),
                                     "gpt-5-mini", recorder.sink()));
        writer.take("responses", c.name, server.requests());
    }
    // A look with pictures, a look with a text answer, then the answer, each chained to the last.
    FakeHttpServer server({
        test::sse_reply({ test::responses_call_stream("resp_1", "inspect", "call_a",
                                                      R"({"x0":0,"y0":0,"x1":500,"y1":500})", 5, 100, 10) }),
        test::sse_reply({ test::responses_call_stream("resp_2", "ui_tree", "call_b", "{}", 3, 120, 20) }),
        test::sse_reply(
            { test::responses_call_stream("resp_3", "navigate_step", "call_c", ANSWER, 8, 130, 30) }),
    });
    DeepSeekClient client = openai_compatible_client(writer, "OpenAI", server);
    client.expected_result = true;
    client.look_context.frame = std::make_shared<RgbaFrame const>();
    auto tree = std::make_shared<LookTree>();
    tree->elements.resize(2);
    client.look_context.ui_tree = tree;
    client.look_context.inspect_tools = 2;
    client.look_context.inspect_mode = 1;
    client.run_look = [](Value const&, std::string_view name, LookContext const&) {
        if (name == "inspect")
            return LookCallOutcome { LookCallPictures { { "SU5TUA==" }, "the region" },
                                     LookCallRecord { "inspect", { 0, 0, 960, 540 }, {} } };
        return LookCallOutcome { std::string("[1] Button \"OK\""), std::nullopt };
    };
    test::RecordingSink recorder;
    check(writer, "responses looks",
          send_responses_request(client, build_chat_messages("Save my work", "QUJD", "Notes", {}, true),
                                 "gpt-5-mini", recorder.sink()));
    writer.take("responses", "looks", server.requests());
}

// The five forms of the answer schema, each as built and with the expected-result addition, as
// schema-<form>-<plain|expected>.json.
void schema_forms(Writer& writer)
{
    for (bool expected : { false, true }) {
        auto const finish = [&](Value value) {
            if (expected)
                add_expected_result_property(value);
            return value;
        };
        std::string const suffix = expected ? "-expected.json" : "-plain.json";
        Value const chat_tool = finish(build_navigate_step_tool());
        writer.write("schema-chat_tool" + suffix, chat_tool);
        writer.write("schema-flat_tool" + suffix, flat_navigate_step_tool(chat_tool));
        writer.write("schema-anthropic_tool" + suffix, finish(build_anthropic_navigate_step_tool()));
        writer.write("schema-gemini_declaration" + suffix, finish(build_gemini_navigate_step_declaration()));
        writer.write("schema-ollama_format" + suffix, finish(build_ollama_format_schema()));
    }
}

} // namespace
} // namespace korivane

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: protocol_request_bodies <output folder>\n");
        return 2;
    }
    korivane::Writer writer(argv[1]);
    korivane::anthropic_bodies(writer);
    korivane::ollama_bodies(writer);
    korivane::gemini_bodies(writer);
    korivane::chat_bodies(writer);
    korivane::responses_bodies(writer);
    korivane::schema_forms(writer);
    return writer.failed() ? 1 : 0;
}
