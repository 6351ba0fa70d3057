/*
 * Runs one guidance request against Gemini as a loop of streamed passes. Each pass sends the
 * conversation so far with the tools allowed at that point; the model either asks for a look,
 * whose result is appended to the conversation for the next pass, or gives the final answer.
 * gemini_tool_offer withdraws the look tools once the allowance is spent, which is what brings the
 * loop to an end. Final answers come from the navigate_step arguments or, failing those, from
 * plain text searched for known markers. Token counts are summed over the passes.
 */
#include "router/clients/gemini_client.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "ai/answer_reader.h"
#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/gemini_contents.h"
#include "router/clients/gemini_stream.h"
#include "router/clients/navigate_step_schema.h"
#include "router/look_tools.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::gemini" };

constexpr std::string_view LOOK_UNAVAILABLE = "that tool is not available for this screen";
constexpr std::string_view DEFAULT_SUMMARY = "Continuing task...";

// Each field has two spellings, with a bare key and with a JSON-quoted key. The bare marker does
// not match inside the quoted form, because there a quote stands between the name and the colon.
// Matching is exact, including the single space after the colon.
constexpr std::string_view PLAIN_INSTRUCTION = "instruction: \"";
constexpr std::string_view QUOTED_INSTRUCTION = "\"instruction\": \"";
constexpr std::string_view PLAIN_CHECKPOINT = "checkpoint: false";
constexpr std::string_view QUOTED_CHECKPOINT = "\"checkpoint\": false";
constexpr std::string_view PLAIN_NEEDS_INPUT = "needs_input: true";
constexpr std::string_view QUOTED_NEEDS_INPUT = "\"needs_input\": true";
constexpr std::string_view PLAIN_ROLE = "target_role: \"";
constexpr std::string_view QUOTED_ROLE = "\"target_role\": \"";
constexpr std::string_view PLAIN_SUMMARY = "state_summary: \"";
constexpr std::string_view QUOTED_SUMMARY = "\"state_summary\": \"";

json::Value tools_member(json::Value declarations)
{
    return json::Value::array({ json::Value { { "function_declarations", std::move(declarations) } } });
}

// Mode ANY makes the model reply with a function call, chosen from the allowed names, instead of
// free text.
json::Value tool_config(std::vector<std::string> const& allowed)
{
    return json::Value { { "functionCallingConfig",
                           { { "allowedFunctionNames", allowed }, { "mode", "ANY" } } } };
}

// 1 allows reading text only, 2 allows both tools, and every other value allows inspecting only.
std::vector<std::string> inspect_tool_names(std::uint8_t inspect_tools)
{
    if (inspect_tools == 1)
        return { std::string(LOOK_READ_TEXT) };
    if (inspect_tools == 2)
        return { std::string(LOOK_INSPECT), std::string(LOOK_READ_TEXT) };
    return { std::string(LOOK_INSPECT) };
}

// The value after the first marker found (the plain one first), up to the next double quote; none
// when neither marker is there or the value is not closed. The marker found decides: a plain
// marker without its closing quote does not fall back to the quoted one.
std::optional<std::string_view> marked_value(std::string_view text, std::string_view plain,
                                             std::string_view quoted)
{
    std::size_t at = text.find(plain);
    std::size_t start = 0;
    if (at != std::string_view::npos) {
        start = at + plain.size();
    } else {
        at = text.find(quoted);
        if (at == std::string_view::npos)
            return std::nullopt;
        start = at + quoted.size();
    }
    std::size_t const end = text.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    // For the text instruction: "Open" the marker is found at 0 and is 14 characters long, so
    // start is 14, end is 18 and the value is Open.
    return text.substr(start, end - start);
}

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// Turns every way a look can fail into an error outcome for the model, so the request goes on to
// another pass instead of ending.
GeminiLookOutcome run_look_call(GeminiClient const& client, GeminiLookCall const& call,
                                LookContext const& context)
{
    // The runner is optional, and calling an empty std::function would throw. The name is checked
    // too, so only look tools reach the runner.
    if (!client.run_look || !is_look_tool(call.name))
        return GeminiLookOutcome { .kind = GeminiLookOutcome::Kind::error,
                                   .text = std::string(LOOK_UNAVAILABLE) };
    try {
        return client.run_look(call.name, call.args.value_or(json::Value::object()), context);
    } catch (std::exception const& error) {
        // A look that breaks must not take the request with it: the model is told and answers.
        LOG.warn("[looks] gemini {} failed: {}", call.name, error.what());
        return GeminiLookOutcome { .kind = GeminiLookOutcome::Kind::error,
                                   .text = std::string(LOOK_UNAVAILABLE) };
    }
}

// On success the body is still unread, and the caller streams it. A bad status is turned into an
// error here, with the response text in the message.
Result<http::Response> send_pass(GeminiClient const& client, json::Value const& body,
                                 std::stop_token const& stop)
{
    // The alt=sse parameter asks for server-sent events, the format the caller's SseReader takes.
    std::string const url =
        fmt::format("{}/v1beta/models/{}:streamGenerateContent?alt=sse", client.base_url, client.model);
    auto request = client.http.post(url);
    request.header("x-goog-api-key", client.api_key).json(body).stop_on(stop);
    http::Response response = TRY(client.http.send(request));
    if (!response.is_success()) {
        int const status = response.status();
        std::string const text = TRY(response.text());
        return fail("Gemini API error ({}): {}", http::status_text(status), text);
    }
    return response;
}

} // namespace

// Gathers the look settings into one value, used both for choosing the tools to offer and for
// carrying out a look.
LookContext GeminiClient::look_context() const
{
    return LookContext {
        .frame = look_frame,
        .recall = look_screens,
        .recall_max = recall_limit,
        .ui_tree = look_tree,
        .inspect_tools = inspect_tools,
        .inspect_mode = inspect_mode,
    };
}

// Settings are taken by value so that their strings can be moved into the client. base_url is kept
// as given, and send_pass puts "/v1beta" directly behind it.
Result<GeminiClient> create_gemini_client(GeminiClientSettings settings)
{
    http::HttpOptions options {
        .default_headers = { { "content-type", "application/json" } },
        .timeout = settings.timeout,
    };
    http::HttpClient http = TRY(http::HttpClient::create(std::move(options)));
    return GeminiClient {
        .api_key = std::move(settings.api_key),
        .model = std::move(settings.model),
        .reasoning_effort = std::move(settings.reasoning_effort),
        .thinking_budget = settings.thinking_budget,
        .http = std::move(http),
        .base_url = std::move(settings.base_url),
    };
}

// An effort takes precedence over a budget, which is then not sent at all. "xhigh" becomes "high";
// "none" becomes "minimal" for a model whose name contains "flash-lite" and "low" for others;
// another value such as "medium" passes unchanged. The description tells the log what was chosen.
GeminiThinking gemini_thinking_config(std::optional<std::string> const& reasoning_effort,
                                      std::optional<std::int32_t> thinking_budget, std::string_view model)
{
    auto const level = [](std::string const& value) {
        return GeminiThinking {
            json::Value { { "thinkingConfig", { { "thinkingLevel", value } } } },
            "thinkingLevel=" + value,
        };
    };
    if (!reasoning_effort) {
        if (!thinking_budget)
            return GeminiThinking { std::nullopt, "provider default (no thinkingConfig sent)" };
        return GeminiThinking {
            json::Value { { "thinkingConfig", { { "thinkingBudget", *thinking_budget } } } },
            fmt::format("thinkingBudget={}", *thinking_budget),
        };
    }
    std::string const& effort = *reasoning_effort;
    if (effort == "max" || effort == "xhigh")
        return level("high");
    if (effort == "none" || effort == "minimal")
        return level(contains(model, "flash-lite") ? "minimal" : "low");
    return level(effort);
}

// Decides the tools for one pass from the number of looks already made. Nothing is returned when
// no look is on offer and none was made, and the caller then keeps the navigate_step-only tools
// already in the body.
std::optional<GeminiToolOffer> gemini_tool_offer(json::Value const& navigate_step_declaration,
                                                 json::Value const& declarations,
                                                 std::vector<std::string> const& look_names,
                                                 unsigned look_calls, std::uint8_t inspect_mode,
                                                 bool frame_present, std::uint8_t inspect_tools)
{
    bool const offered = !look_names.empty() && look_calls < LOOK_CALLS_PER_ANSWER;
    if (offered) {
        // On the first pass in this mode, with a frame to look at, navigate_step is declared but
        // not allowed, so the model has to inspect before it can answer. After one look this
        // condition no longer holds.
        if (look_calls == 0 && inspect_mode == 3 && frame_present)
            return GeminiToolOffer { declarations, inspect_tool_names(inspect_tools) };
        std::vector<std::string> allowed { "navigate_step" };
        allowed.insert(allowed.end(), look_names.begin(), look_names.end());
        return GeminiToolOffer { declarations, std::move(allowed) };
    }
    // The allowance is used up, so navigate_step is the only tool left and the model is made to
    // answer.
    if (look_calls > 0)
        return GeminiToolOffer { json::Value::array({ navigate_step_declaration }), { "navigate_step" } };
    return std::nullopt;
}

// Wraps a look's outcome as the part that answers the model's call. A failure goes under "error",
// all else under "result"; pictures are added as inline JPEG parts beside their text.
json::Value gemini_function_response(std::string_view name, std::optional<json::Value> const& id,
                                     GeminiLookOutcome const& outcome)
{
    json::Value response { { "name", std::string(name) } };
    if (outcome.kind == GeminiLookOutcome::Kind::error) {
        response["response"] = json::Value { { "error", outcome.text } };
    } else {
        response["response"] = json::Value { { "result", outcome.text } };
    }
    if (outcome.kind == GeminiLookOutcome::Kind::pictures) {
        json::Value parts = json::Value::array();
        for (auto const& picture : outcome.pictures)
            parts.push_back({ { "inlineData", { { "data", picture }, { "mimeType", "image/jpeg" } } } });
        response["parts"] = std::move(parts);
    }
    // The id is sent back only when the call had one, so that the model can match the response to
    // its call.
    if (id)
        response["id"] = *id;
    return json::Value { { "functionResponse", std::move(response) } };
}

// Builds an answer with exactly one step, which the caller relies on when it takes the first step.
// For instruction: "Click Save" checkpoint: false, the step says Click Save, is no checkpoint, and
// the summary is the default one.
NavigateStepResponse gemini_answer_from_text(std::string_view answer_text)
{
    std::string_view const text = unicode::trim(answer_text);
    GuidanceStep step;
    // Without a usable marker the whole trimmed text becomes the instruction.
    step.instruction = std::string(marked_value(text, PLAIN_INSTRUCTION, QUOTED_INSTRUCTION).value_or(text));
    // A step is a checkpoint unless the text says otherwise in one of the two spellings.
    step.checkpoint = !contains(text, PLAIN_CHECKPOINT) && !contains(text, QUOTED_CHECKPOINT);
    if (auto const role = marked_value(text, PLAIN_ROLE, QUOTED_ROLE)) {
        // marked_value strips the quotes, so they are put back for the parser. A role it does not
        // accept leaves the step's default role.
        if (auto parsed = target_role_from_text(fmt::format("\"{}\"", *role)))
            step.target_role = *parsed;
    }

    NavigateStepResponse answer;
    answer.steps.push_back(std::move(step));
    answer.state_summary =
        std::string(marked_value(text, PLAIN_SUMMARY, QUOTED_SUMMARY).value_or(DEFAULT_SUMMARY));
    answer.needs_input = contains(text, PLAIN_NEEDS_INPUT) || contains(text, QUOTED_NEEDS_INPUT);
    return answer;
}

Result<ModelAnswer> send_gemini_request(GeminiClient const& client, std::vector<json::Value> const& contents,
                                        StreamSink& sink)
{
    json::Value navigate_step = build_gemini_navigate_step_declaration();
    // This has to happen before navigate_step is copied into the body and the declarations below,
    // or those copies would lack the property.
    if (client.expected_result)
        add_expected_result_property(navigate_step);

    // The contents are filled in at the start of each pass. The tools set here stay in force when
    // gemini_tool_offer returns nothing.
    json::Value body {
        { "contents", json::Value::array() },
        { "systemInstruction",
          { { "parts",
              json::Value::array({ { { "text", build_system_prompt(client.expected_result).str() } } }) } } },
        { "tools", tools_member(json::Value::array({ navigate_step })) },
        { "toolConfig", tool_config({ "navigate_step" }) },
    };
    GeminiThinking const thinking =
        gemini_thinking_config(client.reasoning_effort, client.thinking_budget, client.model);
    if (thinking.generation_config)
        body["generationConfig"] = *thinking.generation_config;
    log_gemini_reasoning(thinking.description);

    // Taken once, so all passes of this request work with the same look settings.
    LookContext const context = client.look_context();
    std::vector<std::string> const look_names = offered_look_tools(context, client.inspect_tools);
    if (!look_names.empty())
        LOG.info("[looks] gemini declared: {}", fmt::join(look_names, ", "));

    json::Value declarations = json::Value::array({ navigate_step });
    for (auto const& look : build_look_tools(client.inspect_mode, look_names, client.recall_limit)) {
        declarations.push_back(json::Value {
            { "description", look.description }, { "name", look.name }, { "parameters", look.parameters } });
    }

    // A working copy that grows by two entries per look; the caller's contents stay as they were.
    json::Value pass_contents = json::Value::array();
    for (auto const& content : contents)
        pass_contents.push_back(content);
    unsigned look_calls = 0;
    // Every pass is a request of its own with its own usage, so the counts are added up.
    GeminiUsage totals;

    for (;;) {
        // The same condition as in gemini_tool_offer, and the two must stay in step: a look is
        // carried out only in a pass that offered one. It is computed before look_calls is raised
        // below.
        bool const looks_offered = !look_names.empty() && look_calls < LOOK_CALLS_PER_ANSWER;
        body["contents"] = pass_contents;
        if (auto offer =
                gemini_tool_offer(navigate_step, declarations, look_names, look_calls, client.inspect_mode,
                                  context.frame != nullptr, client.inspect_tools)) {
            body["tools"] = tools_member(std::move(offer->declarations));
            body["toolConfig"] = tool_config(offer->allowed);
        }

        http::Response response = TRY(send_pass(client, body, sink.stop));
        SseReader events(response);
        GeminiPass pass = TRY(read_gemini_stream(events, look_names, sink, SystemClock::instance()));
        if (pass.usage) {
            totals.prompt += pass.usage->prompt;
            totals.cached += pass.usage->cached;
            totals.candidates += pass.usage->candidates;
            totals.thoughts += pass.usage->thoughts;
        }

        bool const no_arguments = unicode::trim(pass.args_text).empty();
        // Arguments for navigate_step win over a look call in the same pass. A look call without
        // arguments is not carried out either.
        if (no_arguments && looks_offered && pass.look_call && pass.look_call->args) {
            GeminiLookCall const& call = *pass.look_call;
            // A look can take a while (read_text recognises a region): not for a cancelled exchange.
            if (sink.stop.stop_requested())
                return std::unexpected(exchange_cancelled_error());
            // Counted before the look runs, so a failed look uses up the allowance too. This
            // bounds the loop: with an allowance of 3 there are at most 4 passes.
            ++look_calls;
            GeminiLookOutcome const outcome = run_look_call(client, call, context);
            if (outcome.record) {
                LOG.info("[inspect] gemini {} {}: [{}] turns [{}]", outcome.record->tool, look_calls,
                         fmt::join(outcome.record->region, ", "), fmt::join(outcome.record->turns, ", "));
            }
            // The model's own parts go back first and the function response follows, because the
            // response must come directly after the call it answers.
            pass_contents.push_back(json::Value { { "parts", pass.model_parts }, { "role", "model" } });
            pass_contents.push_back(json::Value {
                { "parts", json::Value::array({ gemini_function_response(call.name, call.id, outcome) }) },
                { "role", "user" },
            });
            continue;
        }

        NavigateStepResponse answer;
        if (!no_arguments) {
            // Arguments that do not parse end the request with an error that quotes them; there is
            // no fallback to the plain text.
            auto parsed = navigate_step_response_from_text(pass.args_text);
            if (!parsed)
                return fail("Failed to parse Gemini tool JSON: {}\n{}", parsed.error(), pass.args_text);
            answer = std::move(*parsed);
        } else if (!pass.answer_text.empty()) {
            answer = gemini_answer_from_text(pass.answer_text);
            // The whole instruction is sent to the sink as one piece, with a step count of 1.
            forward_stream_chunk(sink, answer.steps.front().instruction, 1);
        } else {
            // Also reached when the model asked for a look that was not carried out and wrote no
            // text.
            return fail(std::string(GEMINI_EMPTY_RESPONSE));
        }
        return ModelAnswer { std::move(answer), totals.prompt, totals.output() };
    }
}

} // namespace korivane
