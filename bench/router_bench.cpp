// One guidance request routed through the Anthropic client to a fake server on loopback, the answer
// a scripted stream of about 2,000 tokens. BM_RawTransfer reads the same bytes from the same kind of
// server with the bare HTTP client; the difference between the two per-request times is what the
// router and the client add (history, message building, event parsing, caption, watchdog, usage
// booking with its ledger save). Target: under 5 ms per request. book_usage_alone shows the ledger
// save's share, which depends on how fast the disk under TMPDIR flushes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/fake/fake_ocr_engine.h"
#include "platform/fake/fake_trash.h"
#include "router/ai_router.h"
#include "router/route_request.h"
#include "support/fake_model_streams.h"
#include "support/temp_dir.h"
#include "util/http.h"

namespace {

using namespace korivane;

// Requests per measurement; each one takes its own scripted reply.
constexpr int REQUESTS = 300;
// About four bytes of answer per token.
constexpr std::size_t ANSWER_BYTES = 8000;
constexpr std::size_t DELTA_BYTES = 16;

// A guidance answer of ANSWER_BYTES, cut into deltas of DELTA_BYTES as a model streams it.
std::vector<std::string> answer_deltas()
{
    std::string answer = R"({"steps": [)";
    for (int i = 0; answer.size() < ANSWER_BYTES - 200; ++i) {
        if (i > 0)
            answer += ", ";
        answer +=
            R"({"instruction": "Click the \"Export\" button in the top-right corner of the toolbar, step )" +
            std::to_string(i) +
            R"(", "target_text": "Export", "target_role": "button", "checkpoint": false})";
    }
    answer +=
        R"(], "goal": "Export the report as PDF", "state_summary": "The report is open", "needs_input": false})";
    std::vector<std::string> deltas;
    for (std::size_t at = 0; at < answer.size(); at += DELTA_BYTES)
        deltas.push_back(answer.substr(at, DELTA_BYTES));
    return deltas;
}

std::string answer_stream()
{
    test::AnthropicUsageScript const usage { .input_tokens = 3000, .output_tokens = 2000 };
    return test::anthropic_tool_stream(answer_deltas(), usage);
}

// One network read per event, as the provider sends them.
std::vector<test::ScriptedResponse> script(std::string const& stream)
{
    std::vector<test::BodyPiece> pieces;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t const end = stream.find("\n\n", at);
        std::size_t const next = end == std::string::npos ? stream.size() : end + 2;
        pieces.push_back({ stream.substr(at, next - at) });
        at = next;
    }
    return std::vector<test::ScriptedResponse>(REQUESTS, test::anthropic_stream_reply(pieces));
}

void raw_transfer(benchmark::State& state)
{
    test::FakeHttpServer server(script(answer_stream()));
    auto http = http::HttpClient::create({ .default_headers = { { "content-type", "application/json" } },
                                           .timeout = std::chrono::seconds(90),
                                           .connect_timeout = std::nullopt,
                                           .ca_file = std::nullopt });
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = http->send(http->post(server.url("/v1/messages")).body("{}"));
        if (!response) {
            state.SkipWithError(response.error().render().c_str());
            return;
        }
        auto body = response->bytes();
        bytes += body ? body->size() : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(raw_transfer)->Iterations(REQUESTS)->Unit(benchmark::kMillisecond)->UseRealTime();

void route_anthropic_request(benchmark::State& state)
{
    test::FakeHttpServer server(script(answer_stream()));
    test::TempDir dir;
    FakeTrash trash;
    FakeOcrEngine ocr;
    std::filesystem::create_directories(dir.path() / "sessions");
    AiConfig config = default_ai_config();
    config.api_provider = "anthropic";
    config.anthropic_api_key = "sk-ant-bench";
    UsageLedger ledger = new_usage_ledger();
    ledger.path = dir.path() / "usage.json";
    ProviderEndpoints endpoints;
    endpoints.anthropic_origin = server.url("");
    AiRouter router =
        create_router(std::move(config), std::move(ledger), SessionStore(dir.path() / "sessions", trash),
                      nullptr, ocr, std::move(endpoints));
    Session session;
    for (int i = 0; i < 12; ++i) {
        Turn turn;
        turn.role = i % 2 == 0 ? "user" : "assistant";
        turn.content = "Turn " + std::to_string(i) + " of a conversation about exporting the report";
        session.conversation.push_back(std::move(turn));
    }
    router.session_store.set_current_session(std::move(session));

    std::size_t caption_bytes = 0;
    for (auto _ : state) {
        StreamSink sink;
        // The panel's event is built and handed over as the application does; the overlay and the
        // side jobs are left out, as they run off the request's task.
        sink.effects.emit = [&caption_bytes](std::string_view, std::string payload) {
            caption_bytes += payload.size();
        };
        auto answer = route_request(router, "Export the report as PDF", "QUJD", std::nullopt, sink);
        if (!answer) {
            state.SkipWithError(answer.error().render().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer->steps.size());
    }
    state.counters["caption_bytes"] = static_cast<double>(caption_bytes);
}
BENCHMARK(route_anthropic_request)->Iterations(REQUESTS)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ledger's share of a request: record_usage saves usage.json atomically, flushed to the disk.
void book_usage_alone(benchmark::State& state)
{
    test::TempDir dir;
    UsageLedger ledger = new_usage_ledger();
    ledger.path = dir.path() / "usage.json";
    for (auto _ : state)
        record_usage(ledger, "anthropic", "claude-bench", 3000, 2000);
}
BENCHMARK(book_usage_alone)->Iterations(REQUESTS)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
