/*
 * Exercises the Gemini client from its pure helpers up to whole requests over HTTP. The helper
 * tests run tables of inputs through the thinking setting, the tool offer, the plain-text fallback
 * and the function response. The request tests script replies into a fake server, build a client
 * on its address, send the shared contents and compare the answer, the emitted chunks and the
 * bodies the server recorded. When a reply asks for a look, the client runs it, adds the call and
 * its result to the contents and sends again, so one answer may use up several scripted replies in
 * order.
 */
#include <gtest/gtest.h>

#include "ai/system_prompt.h"
#include "router/clients/gemini_client.h"
#include "router/clients/gemini_contents.h"
#include "router/clients/navigate_step_schema.h"
#include "router/stream_watchdog.h"
#include "support/fake_gemini_server.h"
#include "support/file_contents.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::FakeGeminiServer;
using test::gemini_call_part;
using test::gemini_parts_event;
using test::gemini_stream_reply;
using test::gemini_text_part;
using test::gemini_usage;
using Kind = GeminiLookOutcome::Kind;

constexpr std::string_view MODEL = "gemini-2.5-flash";
constexpr std::string_view KEY = "AIza-test-key";

// Arguments of a complete navigate_step call with one step, so that a test varies just the
// instruction it later looks for. The summary "Editor open" differs from the plain-text default
// "Continuing task...", which shows which route an answer took.
json::Value answer_args(std::string_view instruction)
{
    return json::Value {
        { "goal", "Save the file" },
        { "needs_input", false },
        { "state_summary", "Editor open" },
        { "steps", json::Value::array({ { { "checkpoint", true }, { "instruction", instruction } } }) },
    };
}

// Key, base URL and timeout are overwritten whatever the caller passes; the model is filled in
// only when it is empty. Tests therefore set just the fields they are about, such as
// thinking_budget, and change the returned client for the rest.
GeminiClient make_client(std::string const& base_url, GeminiClientSettings settings = {})
{
    settings.api_key = std::string(KEY);
    if (settings.model.empty())
        settings.model = std::string(MODEL);
    settings.base_url = base_url;
    settings.timeout = 5s;
    auto client = create_gemini_client(std::move(settings));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// Collects what one request streams out. The callback captures this, so the object has to stay
// where it was constructed: a copied or moved sink would still write into the first object's
// chunks.
struct Request {
    StreamSink sink;
    std::vector<std::string> chunks;

    Request()
    {
        sink.effects.emit = [this](std::string_view event, std::string payload) {
            // Payloads of other events are dropped, so chunks holds just the streamed answer text
            // in the order it was emitted.
            if (event == "stream_chunk")
                chunks.push_back(std::move(payload));
        };
    }
};

// Built once and shared by the request tests, both as the input and as the expected start of the
// contents sent. It has to stay const, since a test that changed it would alter what the later
// ones compare against.
std::vector<json::Value> const CONTENTS = build_gemini_contents("save my file", "QUJD", std::nullopt, {});

// The picture data and the number 1 match the recall calls below, which ask for turn 1. Having a
// screen here is what makes the client offer the recall tool.
std::shared_ptr<std::vector<RecallScreen> const> one_earlier_screen()
{
    return std::make_shared<std::vector<RecallScreen> const>(std::vector<RecallScreen> { { "UElD", 1 } });
}

// Keeps the order of the JSON array, so the comparisons below check the order of the names as well
// as their presence.
std::vector<std::string> allowed_names(json::Value const& body)
{
    return body["toolConfig"]["functionCallingConfig"]["allowedFunctionNames"]
        .get<std::vector<std::string>>();
}

// Reads what the model is told exists, as opposed to what it may call now. The two lists can
// differ: in inspect-first mode a tool can be declared but not allowed.
std::vector<std::string> declared_names(json::Value const& body)
{
    std::vector<std::string> names;
    for (auto const& declaration : body["tools"][0]["function_declarations"])
        names.push_back(declaration["name"].get<std::string>());
    return names;
}

// --- pure pieces ---

TEST(GeminiThinking, EffortAndBudgetChooseTheConfiguration)
{
    struct Case {
        std::optional<std::string> effort;
        std::optional<std::int32_t> budget;
        std::string model;
        // Empty means that no generation config may be produced at all, which is different from an
        // empty object.
        std::optional<std::string> body;
        std::string description;
    };
    // A given effort wins over a budget: "max" with 500 sends the level high and no
    // thinkingBudget. The model matters too: "minimal" stays minimal for gemini-2.5-flash-lite but
    // becomes low for gemini-2.5-flash. A budget without an effort is passed on as it is,
    // including -1.
    for (auto const& c : std::vector<Case> {
             { std::nullopt, std::nullopt, "gemini-2.5-flash", std::nullopt,
               "provider default (no thinkingConfig sent)" },
             { std::nullopt, 1024, "gemini-2.5-flash", R"({"thinkingConfig":{"thinkingBudget":1024}})",
               "thinkingBudget=1024" },
             { std::nullopt, -1, "gemini-2.5-flash", R"({"thinkingConfig":{"thinkingBudget":-1}})",
               "thinkingBudget=-1" },
             { "max", 500, "gemini-3-pro", R"({"thinkingConfig":{"thinkingLevel":"high"}})",
               "thinkingLevel=high" },
             { "xhigh", std::nullopt, "gemini-3-pro", R"({"thinkingConfig":{"thinkingLevel":"high"}})",
               "thinkingLevel=high" },
             { "minimal", std::nullopt, "gemini-2.5-flash-lite",
               R"({"thinkingConfig":{"thinkingLevel":"minimal"}})", "thinkingLevel=minimal" },
             { "minimal", std::nullopt, "gemini-2.5-flash", R"({"thinkingConfig":{"thinkingLevel":"low"}})",
               "thinkingLevel=low" },
             { "none", 64, "gemini-3-flash", R"({"thinkingConfig":{"thinkingLevel":"low"}})",
               "thinkingLevel=low" },
             { "medium", 64, "gemini-3-flash", R"({"thinkingConfig":{"thinkingLevel":"medium"}})",
               "thinkingLevel=medium" },
             // Compared byte for byte: another spelling goes through as it is.
             { "Max", std::nullopt, "gemini-3-flash", R"({"thinkingConfig":{"thinkingLevel":"Max"}})",
               "thinkingLevel=Max" },
         }) {
        auto const thinking = gemini_thinking_config(c.effort, c.budget, c.model);
        std::string const name = c.effort.value_or("<none>") + "/" + c.model;
        EXPECT_EQ(thinking.description, c.description) << name;
        if (c.body) {
            // Stops here when the config is missing, because the next line dereferences it.
            ASSERT_TRUE(thinking.generation_config) << name;
            EXPECT_EQ(thinking.generation_config->dump(), *c.body) << name;
        } else {
            EXPECT_FALSE(thinking.generation_config) << name;
        }
    }
}

// Covers two separate limits. After two looks both the declarations and the allowed names shrink
// to navigate_step, while inspect-first mode narrows just the allowed names and leaves the
// declarations whole.
TEST(GeminiToolOffer, FollowsTheLookBudgetAndTheInspectFirstMode)
{
    json::Value const navigate = json::Value { { "name", "navigate_step" } };
    json::Value const all =
        json::Value::array({ navigate, { { "name", "inspect" } }, { { "name", "recall" } } });
    std::vector<std::string> const looks { "inspect", "recall" };
    struct Case {
        std::string name;
        std::vector<std::string> look_names;
        unsigned look_calls;
        std::uint8_t mode;
        bool frame;
        // Chooses what inspect-first mode allows on the first pass: 0 gives inspect alone, 2 gives
        // inspect and read_text.
        std::uint8_t inspect_tools;
        // Empty means no offer is made, and the request then goes out with its own tools.
        std::optional<std::vector<std::string>> allowed;
        json::Value declared;
    };
    // Mode 3 narrows the choice only while look_calls is 0 and a frame exists. With one look done,
    // or with no frame, navigate_step is allowed again, so the model is not forced to call inspect
    // when there is nothing to inspect.
    for (auto const& c : std::vector<Case> {
             { "first pass offers everything", looks, 0, 1, true, 0,
               std::vector<std::string> { "navigate_step", "inspect", "recall" }, all },
             { "second pass too", looks, 1, 1, true, 0,
               std::vector<std::string> { "navigate_step", "inspect", "recall" }, all },
             { "after two looks only the answer", looks, 2, 1, true, 0,
               std::vector<std::string> { "navigate_step" }, json::Value::array({ navigate }) },
             { "inspect first: only the inspect tool", looks, 0, 3, true, 0,
               std::vector<std::string> { "inspect" }, all },
             { "inspect first, both tools", looks, 0, 3, true, 2,
               std::vector<std::string> { "inspect", "read_text" }, all },
             { "inspect first: the second pass may answer", looks, 1, 3, true, 0,
               std::vector<std::string> { "navigate_step", "inspect", "recall" }, all },
             { "inspect first without a frame",
               { "recall" },
               0,
               3,
               false,
               0,
               std::vector<std::string> { "navigate_step", "recall" },
               all },
             { "nothing to look at: the request's own tools",
               {},
               0,
               3,
               true,
               0,
               std::nullopt,
               json::Value() },
         }) {
        auto const offer =
            gemini_tool_offer(navigate, all, c.look_names, c.look_calls, c.mode, c.frame, c.inspect_tools);
        if (!c.allowed) {
            EXPECT_FALSE(offer) << c.name;
            // The remaining checks dereference the offer, so a case that expects none has to end
            // here.
            continue;
        }
        ASSERT_TRUE(offer) << c.name;
        EXPECT_EQ(offer->allowed, *c.allowed) << c.name;
        EXPECT_EQ(offer->declarations, c.declared) << c.name;
    }
}

// Each text must give exactly one step, whatever it holds. Values left out fall back to checkpoint
// true, needs_input false, no role and the summary "Continuing task...".
TEST(GeminiPlainText, MarkersMakeAOneStepAnswer)
{
    struct Case {
        std::string text;
        std::string instruction;
        bool checkpoint;
        bool needs_input;
        std::optional<TargetRole> role;
        std::string summary;
    };
    // A marker counts only with its closing quote: the text instruction: "Save the file has none,
    // so the whole text becomes the instruction, marker included. An unknown role such as "knob"
    // costs just the role, and the instruction "Turn it" is kept. Text of nothing but whitespace
    // still gives a step, with an empty instruction.
    for (auto const& c : std::vector<Case> {
             { "instruction: \"Save\"", "Save", true, false, std::nullopt, "Continuing task..." },
             { "  Click the blue button.\n", "Click the blue button.", true, false, std::nullopt,
               "Continuing task..." },
             { "instruction: \"Save the file", "instruction: \"Save the file", true, false, std::nullopt,
               "Continuing task..." },
             { R"({"instruction": "Open File", "checkpoint": false, "target_role": "button", )"
               R"("state_summary": "Menu open", "needs_input": true})",
               "Open File", false, true, TargetRole::button, "Menu open" },
             { "instruction: \"Press it\" target_role: \"button\" checkpoint: false needs_input: true "
               "state_summary: \"ok\"",
               "Press it", false, true, TargetRole::button, "ok" },
             { "instruction: \"Turn it\" target_role: \"knob\"", "Turn it", true, false, std::nullopt,
               "Continuing task..." },
             { "target_role: \"button", "target_role: \"button", true, false, std::nullopt,
               "Continuing task..." },
             // Escaped quotes are not recognised: the value ends at the backslash's quote.
             { R"(instruction: "Type \"hi\"")", "Type \\", true, false, std::nullopt, "Continuing task..." },
             { " \n\t ", "", true, false, std::nullopt, "Continuing task..." },
         }) {
        auto const answer = gemini_answer_from_text(c.text);
        ASSERT_EQ(answer.steps.size(), 1u) << c.text;
        GuidanceStep expected_step;
        expected_step.instruction = c.instruction;
        expected_step.checkpoint = c.checkpoint;
        expected_step.target_role = c.role;
        // Compared as a whole, so a field not set here must keep its default. If the parser began
        // to fill another one, this test would notice.
        NavigateStepResponse expected;
        expected.steps.push_back(expected_step);
        expected.state_summary = c.summary;
        expected.needs_input = c.needs_input;
        EXPECT_EQ(answer, expected) << c.text;
    }
}

// The outcome's kind decides the shape: text goes under result, an error under error, and pictures
// add an inlineData part for each image beside the result text. The id appears only when the call
// had one, since the reply has to echo it to be matched with its call.
TEST(GeminiFunctionResponse, CarriesTheOutcomeAndTheCallsId)
{
    struct Case {
        std::string name;
        GeminiLookOutcome outcome;
        std::optional<json::Value> id;
        std::string expected;
    };
    for (
        auto const& c : std::vector<Case> {
            { "text",
              { Kind::text, "3 lines", {}, std::nullopt },
              std::nullopt,
              R"({"functionResponse":{"name":"recall","response":{"result":"3 lines"}}})" },
            { "error with id",
              { Kind::error, "there is no earlier screen with that turn number", {}, std::nullopt },
              json::Value("c-7"),
              R"({"functionResponse":{"id":"c-7","name":"recall",)"
              R"("response":{"error":"there is no earlier screen with that turn number"}}})" },
            { "pictures in order",
              { Kind::pictures, "turn 1, turn 2", { "AAA", "BBB" }, std::nullopt },
              std::nullopt,
              R"({"functionResponse":{"name":"recall","parts":[{"inlineData":{"data":"AAA","mimeType":"image/jpeg"}},)"
              R"({"inlineData":{"data":"BBB","mimeType":"image/jpeg"}}],"response":{"result":"turn 1, turn 2"}}})" },
        }) {
        // Compares the serialised text, so key order counts as well: id comes before name, and
        // parts before response.
        EXPECT_EQ(gemini_function_response("recall", c.id, c.outcome).dump(), c.expected) << c.name;
    }
}

// --- whole requests against the fake service ---

TEST(GeminiRequest, AnswersInOnePassWithCaptionAndTokens)
{
    // Both events report 1200 input tokens and the answer must say 1200, not 2400, so usage inside
    // one reply is not added up. The last event's 80 and 30 together give the 110 output tokens.
    FakeGeminiServer server({ gemini_stream_reply({
        gemini_parts_event({ gemini_text_part("Looking at the toolbar", true) }, gemini_usage(1200, 0)),
        gemini_parts_event(
            { gemini_call_part("navigate_step", answer_args("Click Save"), std::nullopt, "sig") },
            gemini_usage(1200, 80, 30)),
    }) });
    GeminiClient client = make_client(server.base_url());
    Request request;

    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(answer->response.steps.at(0).instruction, "Click Save");
    EXPECT_EQ(answer->response.state_summary, "Editor open");
    EXPECT_EQ(answer->input_tokens, 1200u);
    EXPECT_EQ(answer->output_tokens, 110u);
    // One chunk and no more: the thought "Looking at the toolbar" must not reach the user as
    // answer text.
    EXPECT_EQ(request.chunks, (std::vector<std::string> { R"({"delta":"Click Save","steps_seen":1})" }));

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The full target is compared, which also proves that the key travels in the header below and
    // not in the URL.
    EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), std::string(KEY));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");

    json::Value const body = server.body(0);
    json::Value expected_tools = json::Value::array({ build_gemini_navigate_step_declaration() });
    EXPECT_EQ(body["contents"], json::Value(CONTENTS));
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], build_system_prompt(false).str());
    EXPECT_EQ(body["tools"][0]["function_declarations"], expected_tools);
    // With no looks available the model is still held to a function call: mode ANY with
    // navigate_step as the one allowed name.
    EXPECT_EQ(body["toolConfig"].dump(),
              R"({"functionCallingConfig":{"allowedFunctionNames":["navigate_step"],"mode":"ANY"}})");
    // Neither effort nor budget was set, so the member is left out altogether and the provider's
    // default applies.
    EXPECT_FALSE(body.contains("generationConfig"));
    // The members of every object go out in ascending key order.
    EXPECT_EQ(requests[0].body, body.dump());
}

TEST(GeminiRequest, ExpectedResultAndThinkingReachTheBody)
{
    FakeGeminiServer server({ gemini_stream_reply({ gemini_parts_event(
        { gemini_call_part("navigate_step", answer_args("Click Save")) }, gemini_usage(10, 5)) }) });
    GeminiClient client = make_client(server.base_url(), { .thinking_budget = -1 });
    // Set on the finished client, not in the settings. The flag has to reach two places, the
    // system prompt and the parameter schema of the declaration, and both are checked below.
    client.expected_result = true;
    Request request;
    ASSERT_TRUE(send_gemini_request(client, CONTENTS, request.sink).has_value());

    json::Value const body = server.body(0);
    EXPECT_EQ(body["generationConfig"].dump(), R"({"thinkingConfig":{"thinkingBudget":-1}})");
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], build_system_prompt(true).str());
    EXPECT_TRUE(body["tools"][0]["function_declarations"][0]["parameters"].dump().find("expected_result") !=
                std::string::npos);
}

TEST(GeminiRequest, ALookCallIsAnsweredAndTheSignatureSentBack)
{
    json::Value const recall_args { { "turn", 1 } };
    // Two replies for two passes: the first asks for a look, the second answers. The call id and
    // the signature in the first one have to come back unchanged in the second request.
    FakeGeminiServer server({
        gemini_stream_reply({
            gemini_parts_event({ gemini_text_part("Which screen was it?", true) }),
            gemini_parts_event({ gemini_call_part("recall", recall_args, "call-1", "c2lnbmF0dXJl") },
                               gemini_usage(120, 10)),
        }),
        gemini_stream_reply({ gemini_parts_event(
            { gemini_call_part("navigate_step", answer_args("Click Save")) }, gemini_usage(150, 40)) }),
    });
    GeminiClient client = make_client(server.base_url());
    client.look_screens = one_earlier_screen();
    std::vector<std::string> calls;
    client.run_look = [&](std::string_view name, json::Value const& args, LookContext const& context) {
        calls.push_back(std::string(name) + " " + args.dump());
        // The look has to receive the client's own screens, otherwise it would search in something
        // the model was not offered.
        EXPECT_EQ(context.recall, client.look_screens);
        // The last member is the record for the log. Its box is left empty and its turns hold 1,
        // which gives the "[0, 0, 0, 0] turns [1]" in the line checked below.
        return GeminiLookOutcome {
            Kind::pictures, "turn 1", { "UElD" }, GeminiLookOutcome::Record { "recall", {}, { 1 } }
        };
    };
    Request request;
    // Must be in place before the request is sent, since the log lines are written while it runs.
    log::CaptureScope logs;

    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(answer->response.steps.at(0).instruction, "Click Save");
    // Tokens are added up over the passes: 120 + 150 = 270 in and 10 + 40 = 50 out.
    EXPECT_EQ(answer->input_tokens, 270u);
    EXPECT_EQ(answer->output_tokens, 50u);
    EXPECT_EQ(calls, (std::vector<std::string> { R"(recall {"turn":1})" }));
    EXPECT_TRUE(logs.contains(log::Level::info, "[looks] gemini declared: recall"));
    EXPECT_TRUE(logs.contains(log::Level::info, "[inspect] gemini recall 1: [0, 0, 0, 0] turns [1]"));

    ASSERT_EQ(server.requests().size(), 2u);
    json::Value const first = server.body(0);
    EXPECT_EQ(declared_names(first), (std::vector<std::string> { "navigate_step", "recall" }));
    EXPECT_EQ(allowed_names(first), (std::vector<std::string> { "navigate_step", "recall" }));

    json::Value const second = server.body(1);
    json::Value expected_contents = json::Value(CONTENTS);
    // The model turn without its thought, the call with its signature unchanged.
    expected_contents.push_back(json::Value::parse(
        R"({"parts":[{"functionCall":{"args":{"turn":1},"id":"call-1","name":"recall"},"thoughtSignature":"c2lnbmF0dXJl"}],"role":"model"})"));
    // The result goes back under the user role, right after the model's call and with the same id
    // "call-1".
    expected_contents.push_back(json::Value::parse(
        R"({"parts":[{"functionResponse":{"id":"call-1","name":"recall","parts":[{"inlineData":{"data":"UElD","mimeType":"image/jpeg"}}],"response":{"result":"turn 1"}}}],"role":"user"})"));
    EXPECT_EQ(second["contents"], expected_contents);
    // One look is used up and two are allowed, so the second pass still offers recall beside the
    // answer.
    EXPECT_EQ(allowed_names(second), (std::vector<std::string> { "navigate_step", "recall" }));
}

UiTreeNode ok_button()
{
    UiTreeNode node;
    node.role = "Button";
    node.name = "OK";
    return node;
}

// Runs the look budget to its end. The third request must leave the model no choice but to answer,
// which is what keeps a model that goes on looking from looping.
TEST(GeminiRequest, AfterTwoLooksOnlyTheAnswerIsOffered)
{
    auto const look_reply = [](std::string_view name) {
        return gemini_stream_reply({ gemini_parts_event(
            { gemini_call_part(name, json::Value { { "turn", 1 } }) }, gemini_usage(10, 1)) });
    };
    // The replies are used in order, one per request: two looks of different kinds, then the
    // answer. Both kinds draw on the same budget.
    FakeGeminiServer server(
        { look_reply("recall"), look_reply("ui_tree"),
          gemini_stream_reply({ gemini_parts_event({ gemini_call_part("navigate_step", answer_args("Done")) },
                                                   gemini_usage(10, 1)) }) });
    GeminiClient client = make_client(server.base_url());
    client.look_screens = one_earlier_screen();
    // Having a tree is what puts ui_tree on offer, as the screens do for recall.
    client.look_tree = std::make_shared<LookTree const>(LookTree { { ok_button() } });
    std::vector<std::string> calls;
    client.run_look = [&](std::string_view name, json::Value const&, LookContext const&) {
        calls.emplace_back(name);
        return GeminiLookOutcome { Kind::text, "ok" };
    };
    Request request;

    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(calls, (std::vector<std::string> { "recall", "ui_tree" }));
    // Three passes of 10 input tokens each.
    EXPECT_EQ(answer->input_tokens, 30u);
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(allowed_names(server.body(1)),
              (std::vector<std::string> { "navigate_step", "recall", "ui_tree" }));
    json::Value const third = server.body(2);
    EXPECT_EQ(declared_names(third), (std::vector<std::string> { "navigate_step" }));
    EXPECT_EQ(allowed_names(third), (std::vector<std::string> { "navigate_step" }));
    // Each look adds two entries, the model's call and the user's result, so two looks add four.
    // Earlier looks stay in the contents and are not replaced.
    EXPECT_EQ(third["contents"].size(), CONTENTS.size() + 4);
}

// Sends the inspect-first rule through a real request: the first body declares three tools but
// allows one, and the second allows all three again.
TEST(GeminiRequest, InspectFirstModeAllowsOnlyTheInspectToolFirst)
{
    FakeGeminiServer server({
        gemini_stream_reply(
            { gemini_parts_event({ gemini_call_part("inspect", json::Value { { "x0", 0 } }) }) }),
        gemini_stream_reply(
            { gemini_parts_event({ gemini_call_part("navigate_step", answer_args("Done")) }) }),
    });
    GeminiClient client = make_client(server.base_url());
    // The inspect tool needs a frame to work on. Without one, mode 3 would not narrow the first
    // pass.
    client.look_frame = std::make_shared<RgbaFrame const>(RgbaFrame::filled(64, 64, OPAQUE_BLACK));
    client.look_screens = one_earlier_screen();
    client.inspect_mode = 3;
    Request request;

    // Without looks plugged in the model is told that the tool is not available, and answers.
    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    // The scripted events carry no usage, and missing usage counts as zero rather than as an
    // error.
    EXPECT_EQ(answer->input_tokens, 0u);
    EXPECT_EQ(declared_names(server.body(0)),
              (std::vector<std::string> { "navigate_step", "inspect", "recall" }));
    EXPECT_EQ(allowed_names(server.body(0)), (std::vector<std::string> { "inspect" }));
    EXPECT_EQ(allowed_names(server.body(1)),
              (std::vector<std::string> { "navigate_step", "inspect", "recall" }));
    EXPECT_EQ(
        server.body(1)["contents"].back()["parts"][0].dump(),
        R"({"functionResponse":{"name":"inspect","response":{"error":"that tool is not available for this screen"}}})");
}

TEST(GeminiRequest, LookCallsThatAreNotRun)
{
    // Returned by a look that must not run; its text would make a wrong call easy to spot in a
    // failure.
    GeminiLookOutcome const never { Kind::text, "should not run" };
    {
        // With an answer in the same pass the look is dropped.
        FakeGeminiServer server({ gemini_stream_reply(
            { gemini_parts_event({ gemini_call_part("recall", json::Value { { "turn", 1 } }),
                                   gemini_call_part("navigate_step", answer_args("Click Save")) }) }) });
        GeminiClient client = make_client(server.base_url());
        client.look_screens = one_earlier_screen();
        bool ran = false;
        client.run_look = [&](auto, auto const&, auto const&) {
            ran = true;
            return never;
        };
        Request request;
        auto answer = send_gemini_request(client, CONTENTS, request.sink);
        ASSERT_TRUE(answer.has_value()) << answer.error().render();
        EXPECT_EQ(answer->response.steps.at(0).instruction, "Click Save");
        EXPECT_FALSE(ran);
        // A second request would mean that the look had been answered although the step was
        // already there.
        EXPECT_EQ(server.requests().size(), 1u);
    }
    {
        // A look call without arguments is no answer either.
        FakeGeminiServer server(
            { gemini_stream_reply({ gemini_parts_event({ gemini_call_part("recall", std::nullopt) }) }) });
        GeminiClient client = make_client(server.base_url());
        client.look_screens = one_earlier_screen();
        Request request;
        auto answer = send_gemini_request(client, CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().render(), GEMINI_EMPTY_RESPONSE);
        // The call is not answered and not retried: the request ends after one pass with the
        // empty-response error.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(GeminiRequest, PlainTextBecomesAOneStepAnswer)
{
    // The recorded reply of the real service, in small reads.
    std::string const bytes =
        test::read_file(std::filesystem::path(KORIVANE_PROVIDER_STREAMS_DIR) / "gemini_text.sse");
    // A missing or empty recording fails here instead of showing up later as a puzzling empty
    // answer.
    ASSERT_FALSE(bytes.empty());
    // Small reads cut the stream at arbitrary places, so the client has to keep an unfinished
    // event until the rest of it arrives.
    FakeGeminiServer server({ test::gemini_reply_in_small_reads(bytes) });
    GeminiClient client = make_client(server.base_url());
    Request request;

    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    ASSERT_EQ(answer->response.steps.size(), 1u);
    EXPECT_EQ(answer->response.steps[0].instruction, "The capital of Wyoming is **Cheyenne**.");
    EXPECT_EQ(answer->response.state_summary, "Continuing task...");
    EXPECT_EQ(answer->input_tokens, 7u);
    EXPECT_EQ(answer->output_tokens, 10u);
    // The text is emitted as a single chunk although it arrived in many reads, with steps_seen 1
    // for the one step made from it.
    EXPECT_EQ(request.chunks, (std::vector<std::string> {
                                  R"({"delta":"The capital of Wyoming is **Cheyenne**.","steps_seen":1})" }));
}

TEST(GeminiRequest, ThoughtsAloneAreNoAnswer)
{
    // The recorded call of a function we do not offer, after thought summaries.
    std::string const bytes =
        test::read_file(std::filesystem::path(KORIVANE_PROVIDER_STREAMS_DIR) / "gemini_function_call.sse");
    ASSERT_FALSE(bytes.empty());
    FakeGeminiServer server({ test::ScriptedResponse::text(200, bytes) });
    GeminiClient client = make_client(server.base_url());
    Request request;
    auto answer = send_gemini_request(client, CONTENTS, request.sink);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().render(), GEMINI_EMPTY_RESPONSE);
    // Thought summaries were in the stream, but nothing of them may be shown, even when no answer
    // follows.
    EXPECT_TRUE(request.chunks.empty());
}

// Each block has its own server and request, so no scripted reply or recorded body carries over
// from one failure to the next.
TEST(GeminiRequest, ErrorTexts)
{
    {
        FakeGeminiServer server({ test::ScriptedResponse::text(429, "quota") });
        Request request;
        auto answer = send_gemini_request(make_client(server.base_url()), CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        // The error joins the status code, its standard phrase and the untouched body. A code
        // without a known phrase, like 599 below, gets a placeholder in that position.
        EXPECT_EQ(answer.error().render(), "Gemini API error (429 Too Many Requests): quota");
    }
    {
        FakeGeminiServer server({ test::ScriptedResponse::text(599, R"({"error":{"code":599}})") });
        Request request;
        auto answer = send_gemini_request(make_client(server.base_url()), CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().render(),
                  R"(Gemini API error (599 <unknown status code>): {"error":{"code":599}})");
    }
    {
        // The step has no instruction, so it is valid JSON but not a valid answer. The keys are
        // already in ascending order here; otherwise the arguments quoted at the end of the error
        // would not match this string.
        std::string const args = R"({"goal":"g","steps":[{"checkpoint":true}]})";
        FakeGeminiServer server({ gemini_stream_reply(
            { gemini_parts_event({ gemini_call_part("navigate_step", json::Value::parse(args)) }) }) });
        Request request;
        auto answer = send_gemini_request(make_client(server.base_url()), CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        std::string const text = answer.error().render();
        EXPECT_TRUE(text.starts_with("Failed to parse Gemini tool JSON: ")) << text;
        EXPECT_TRUE(text.ends_with("\n" + args)) << text;
    }
    {
        // A blocked answer: usage, no candidates.
        FakeGeminiServer server(
            { gemini_stream_reply({ json::Value { { "promptFeedback", { { "blockReason", "SAFETY" } } },
                                                  { "usageMetadata", gemini_usage(9, 0) } } }) });
        Request request;
        auto answer = send_gemini_request(make_client(server.base_url()), CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().render(), GEMINI_EMPTY_RESPONSE);
    }
    {
        // A key with a line break cannot smuggle headers into the request: it is refused unsent.
        FakeGeminiServer server({ test::ScriptedResponse::text(200, "") });
        GeminiClient client = make_client(server.base_url());
        // Replaces the key after the client was built, so the refusal has to come from sending,
        // not from create_gemini_client.
        client.api_key = "AIza\r\nx-evil: 1";
        Request request;
        auto answer = send_gemini_request(client, CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        // The refusal may say that the key is unusable but must not repeat it, since error texts
        // can end up on screen or in logs.
        EXPECT_EQ(answer.error().render().find("AIza"), std::string::npos) << answer.error().render();
        EXPECT_TRUE(server.requests().empty());
    }
    {
        // Nothing listens: the transport's own error.
        std::string base_url;
        {
            // The inner scope ends the server before the request is made; what remains is an
            // address where nothing answers.
            FakeGeminiServer gone({});
            base_url = gone.base_url();
        }
        Request request;
        auto answer = send_gemini_request(make_client(base_url), CONTENTS, request.sink);
        ASSERT_FALSE(answer.has_value());
        // The "Gemini" prefix marks what the service itself replied. A failed connection never got
        // that far, so its error must not carry it.
        EXPECT_FALSE(answer.error().render().starts_with("Gemini")) << answer.error().render();
    }
}

TEST(GeminiRequest, ARunawayAnswerEndsWithItsKind)
{
    // The first event alone holds 16001 characters of text, far beyond a normal answer. The second
    // shows that more was still to come when the client gave up.
    FakeGeminiServer server({ gemini_stream_reply({
        gemini_parts_event({ gemini_text_part(std::string(16001, 'x')) }),
        gemini_parts_event({ gemini_text_part("more") }),
    }) });
    Request request;
    auto answer = send_gemini_request(make_client(server.base_url()), CONTENTS, request.sink);
    ASSERT_FALSE(answer.has_value());
    // Checked by type and not by text, so callers can tell a runaway answer from other failures
    // without reading the message.
    EXPECT_TRUE(answer.error().is<StreamRunaway>()) << answer.error().render();
}

// The last logged thinking setting is remembered across requests, and a line is written when it
// changes. Two requests with the same budget must therefore leave one line.
TEST(GeminiRequest, TheSameThinkingSettingIsLoggedOnce)
{
    auto const reply = [] {
        return gemini_stream_reply(
            { gemini_parts_event({ gemini_call_part("navigate_step", answer_args("A")) }) });
    };
    // Two requests are sent, so two replies have to be scripted, even though they are the same.
    FakeGeminiServer server({ reply(), reply() });
    // A budget no other test uses, so that the process-wide slot starts elsewhere.
    GeminiClient client = make_client(server.base_url(), { .thinking_budget = 777 });
    log::CaptureScope logs;
    for (int i = 0; i < 2; ++i) {
        // A fresh request for each pass, so that the second does not start with the chunks or
        // stream state of the first.
        Request request;
        ASSERT_TRUE(send_gemini_request(client, CONTENTS, request.sink).has_value());
    }
    auto const texts = logs.texts();
    // std::count compares whole strings, so the log text has to match exactly. The expected 1
    // rules out both a repeated line and a missing one.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[reasoning] gemini thinkingBudget=777"), 1);
}

} // namespace
} // namespace korivane
