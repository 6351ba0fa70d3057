/*
 * Carries a guidance request through the streamed Responses interface and repeats it while the
 * model asks for a look. send_responses_request builds the body once, then loops: it posts, lets
 * read_responses_stream read the answer, runs the look that was called and posts its result
 * chained to the previous response. handle_event folds each decoded event into a ResponsesPass. A
 * pass is new for each request, so the token totals, the look counter and the previous response's
 * id live outside it, in the loop. The loop succeeds on the first pass whose call is not an
 * offered look; that call's arguments become the answer.
 */
#include "router/clients/responses_client.h"

#include <fmt/ranges.h>

#include "ai/expected_result.h"
#include "router/clients/gemini_contents.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/responses_input.h"
#include "router/look_tools.h"
#include "router/stream_watchdog.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/line_splitter.h"
#include "util/log.h"
#include "util/sse.h"
#include "util/unicode.h"

namespace korivane {

namespace {

using json::member;
using json::non_negative_integer;
using json::text_member;

constexpr log::Target LOG { "korivane_backend_lib::ai::deepseek" };

// A count that is missing or not a non-negative integer reads as 0, so odd usage data lowers the
// totals instead of failing the answer.
std::uint64_t count_or_zero(json::Value const& object, char const* key)
{
    return non_negative_integer(member(object, key)).value_or(0);
}

// The name sits beside the type here; the chat form would nest it in a "function" object.
json::Value named_tool_choice(std::string_view name)
{
    return json::Value { { "name", name }, { "type", "function" } };
}

// Handles one event; an "error" event ends the call.
Result<void> handle_event(json::Value const& event, std::string_view type, std::string_view label,
                          ResponsesPass& pass, StreamSink& sink)
{
    if (type == "error")
        return fail("{} Responses API stream error: {}", label, event.dump());
    // The id is taken as soon as the response is announced and again on completion. A completed
    // event without an id leaves the earlier one in place.
    if (type == "response.created") {
        if (std::string const* id = text_member(member(event, "response"), "id"))
            pass.response_id = *id;
    } else if (type == "response.completed") {
        json::Value const* response = member(event, "response");
        if (std::string const* id = text_member(response, "id"))
            pass.response_id = *id;
        json::Value const* usage = response ? member(*response, "usage") : nullptr;
        if (usage && usage->is_object()) {
            // Assigned, not added: these are the counts of one response, and the caller does the
            // summing over requests.
            pass.input_tokens = count_or_zero(*usage, "input_tokens");
            pass.output_tokens = count_or_zero(*usage, "output_tokens");
            // The flag belongs to the pass, so the line is written at most once per request, and
            // an answer with looks can log it several times.
            if (!pass.usage_logged) {
                pass.usage_logged = true;
                LOG.info("[tokens] responses-api raw usage (once): {}", usage->dump());
            }
        }
    } else if (type == "response.output_item.added") {
        json::Value const* item = member(event, "item");
        std::string const* item_type = text_member(item, "type");
        // Items of other types leave the name and id alone, so a message item that follows the
        // call does not erase them.
        if (item_type && *item_type == "function_call") {
            std::string const* name = text_member(item, "name");
            std::string const* call_id = text_member(item, "call_id");
            // A missing member empties the field, so an earlier call's id is not paired with the
            // new call's name.
            pass.call_name = name ? *name : std::string();
            pass.call_id = call_id ? *call_id : std::string();
        }
    } else if (type == "response.function_call_arguments.delta") {
        if (std::string const* delta = text_member(&event, "delta")) {
            // The caption is given the whole text so far, not the delta. The look test relies on
            // call_name, so the output_item.added event has to come before the arguments.
            pass.args_text += *delta;
            // A look call's arguments are regions and turn numbers, not a caption.
            if (!is_look_tool(pass.call_name))
                pass.caption.on_text(pass.args_text, sink);
        }
    } else if (type == "response.output_text.delta") {
        if (std::string const* delta = text_member(&event, "delta"))
            pass.text += *delta;
    }
    // An event type not named above changes nothing in the pass; the caller has already counted it
    // in the tally.
    return {};
}

// The numbers 0, 0, 640, 360 give "[0, 0, 640, 360]", and an empty list gives "[]".
std::string join_numbers(auto const& numbers)
{
    return fmt::format("[{}]", fmt::join(numbers, ", "));
}

// The picture must already be the base64 text of a JPEG: only the data URL prefix is added.
json::Value picture_entry(std::string const& picture)
{
    return json::Value { { "image_url", "data:image/jpeg;base64," + picture }, { "type", "input_image" } };
}

} // namespace

// The result is a JSON string for a text reply and a JSON array for pictures. A failed look
// arrives as text too, so the model reads the reason.
json::Value look_call_output(LookCallOutcome const& outcome, std::string_view tool_name)
{
    if (auto const* text = std::get_if<std::string>(&outcome.reply))
        return json::Value(*text);
    auto const& pictures = std::get<LookCallPictures>(outcome.reply);
    json::Value output = json::Value::array();
    // Only recall's caption says something the pictures do not: which turns they show.
    if (tool_name == LOOK_RECALL)
        output.push_back(json::Value { { "text", pictures.caption }, { "type", "input_text" } });
    // The pictures keep their order because recall's caption lists the turns in that same order.
    for (auto const& picture : pictures.pictures)
        output.push_back(picture_entry(picture));
    return output;
}

// Pieces of the body need not match events: one piece may hold several lines or part of one, and
// the splitter keeps the unfinished rest. The loop ends when the body ends, not at the end marker.
// An error from handle_event is returned at once, without the tally warning.
Result<ResponsesPass> read_responses_stream(Stream<std::string>& body, std::string_view label,
                                            StreamSink& sink, Clock const& clock)
{
    ResponsesPass pass;
    StreamTally tally(clock.steady_now());
    LineSplitter lines { LineSplitter::LineEnds::line_feed };
    GrowthClock growth;
    while (true) {
        // Taken before each wait, so that growth from the previous piece counts in the next
        // watchdog check. Only the arguments are measured; other events and plain text do not
        // count as growth.
        growth.observe(pass.args_text.size(), clock);
        auto next = next_event_with_watchdog(body, label, growth.last_len, growth.last_growth, clock);
        if (!next) {
            log_stream_failure(tally, label, next.error(), pass.args_text.size(), growth.last_growth, clock);
            return std::unexpected(next.error());
        }
        // Two levels: the outer result tells a failure, the inner optional the end of the body.
        if (!*next)
            break;
        std::string const& piece = **next;
        tally.bytes += piece.size();
        lines.feed(piece);
        while (auto line = lines.next_line()) {
            // Whole lines are decoded, not pieces, so a character split between two pieces is
            // joined again first. A malformed byte does not end the stream.
            std::optional<std::string> const payload = sse_data_payload(unicode::from_utf8_lossy(*line));
            if (!payload)
                continue;
            // The lines after the end marker wait in the splitter for the next piece.
            if (*payload == SSE_DONE_PAYLOAD)
                break;
            auto event = json::parse(*payload);
            // A payload that is not JSON is skipped and does not appear in the tally.
            if (!event)
                continue;
            std::string const* type = text_member(&*event, "type");
            // An event without a type is tallied as "?" and matches no branch of handle_event.
            std::string_view const event_type = type ? std::string_view(*type) : std::string_view("?");
            record_stream_event(tally, event_type);
            TRY(handle_event(*event, event_type, label, pass, sink));
        }
    }
    return pass;
}

Result<ModelAnswer> send_responses_request(DeepSeekClient const& client,
                                           std::vector<json::Value> const& messages, std::string_view model,
                                           StreamSink& sink)
{
    std::string_view const label = client.label;
    ResponsesInput input = build_responses_input(messages);

    json::Value chat_tool = build_navigate_step_tool();
    // The property goes into the chat form before flattening, so that the flat tool sent below
    // carries it.
    if (client.expected_result)
        add_expected_result_property(chat_tool);
    json::Value const flat_tool = flat_navigate_step_tool(chat_tool);

    json::Value body {
        { "input", std::move(input.input) },
        { "instructions", std::move(input.instructions) },
        { "model", model },
        { "stream", true },
        { "tool_choice", named_tool_choice("navigate_step") },
        { "tools", json::Value::array({ flat_tool }) },
    };
    if (client.reasoning_effort) {
        body["reasoning"] = { { "effort", *client.reasoning_effort } };
        log_openai_reasoning("reasoning.effort=" + *client.reasoning_effort);
    } else {
        log_openai_reasoning("provider default (no reasoning field sent)");
    }

    // The call's own references: the router may replace the client's context for the next request.
    LookContext const look = client.look_context;
    std::vector<std::string> const look_names = offered_look_tools(look, look.inspect_tools);
    // navigate_step stays first in the list with the looks, so the model can answer without using
    // up its looks.
    json::Value tool_list = json::Value::array({ flat_tool });
    for (auto const& declaration : build_look_tools(look.inspect_mode, look_names, look.recall_max))
        tool_list.push_back(json::Value { { "description", declaration.description },
                                          { "name", declaration.name },
                                          { "parameters", declaration.parameters },
                                          { "type", "function" } });
    if (!look_names.empty())
        LOG.info("[looks] {} declared: {}", label, fmt::join(look_names, ", "));

    std::uint64_t total_input = 0;
    std::uint64_t total_output = 0;
    unsigned look_calls = 0;
    std::optional<std::string> previous_response_id;
    json::Value follow_up_input;

    while (true) {
        // Once the looks are used up, the plain body forces navigate_step, which ends the loop.
        // With two looks allowed, the third request is the last.
        bool const looks_offered = !look_names.empty() && look_calls < LOOK_CALLS_PER_ANSWER;
        // A copy each round: the look settings below must not stay in the body for the request
        // that no longer offers looks.
        json::Value request_body = body;
        if (looks_offered) {
            request_body["tools"] = tool_list;
            // In mode 3 with a frame, the first request forces the first offered look. Later
            // requests, and the other modes, demand some tool but leave the choice to the model.
            request_body["tool_choice"] = look_calls == 0 && look.inspect_mode == 3 && look.frame
                                              ? named_tool_choice(look_names.front())
                                              : json::Value("required");
            // A pass holds one call name and id and runs all arguments together, so it can serve
            // one call per response.
            request_body["parallel_tool_calls"] = false;
        }
        if (previous_response_id) {
            request_body["previous_response_id"] = *previous_response_id;
            // The input is only the look's result, since the chained response stands for the
            // earlier messages. The instructions and tools are sent again from the body.
            request_body["input"] = follow_up_input;
        }

        auto request = client.http.post(client.responses_url);
        request.bearer_auth(client.api_key)
            .header("Content-Type", "application/json")
            .json(request_body)
            .stop_on(sink.stop);
        http::Response response = TRY(client.http.send(request));
        if (!response.is_success()) {
            std::string const text = TRY(response.text());
            return fail("{} Responses API error ({}): {}", label, http::status_text(response.status()), text);
        }

        ResponsesPass const pass = TRY(read_responses_stream(response, label, sink, *client.clock));
        // Added before the kind of call is known, so look requests count too: passes of 1200 and
        // 1500 input tokens report 2700.
        total_input += pass.input_tokens;
        total_output += pass.output_tokens;

        // A look name counts only while looks are offered. After the limit it is treated as the
        // answer, so the loop cannot run on.
        bool const look_call = looks_offered && std::find(look_names.begin(), look_names.end(),
                                                          pass.call_name) != look_names.end();
        if (!look_call) {
            // Part of the instruction may already have reached the sink while streaming, so the
            // shown amount goes along with the full arguments.
            NavigateStepResponse answer =
                TRY(stream_function_arguments(label, pass.args_text, pass.caption.shown, sink));
            return ModelAnswer { std::move(answer), total_input, total_output };
        }

        // The look's result can only reach the model as a continuation of that response; without
        // its id the provider would be sent an empty one and refuse it with a confusing message.
        if (pass.response_id.empty())
            return fail("{} Responses API stream gave no response id, so the {} result cannot be sent back",
                        label, pass.call_name);

        // A look can take a while (read_text recognises a region): not for a cancelled exchange.
        if (sink.stop.stop_requested())
            return std::unexpected(exchange_cancelled_error());
        // Counted before the look runs, so a failed look uses up one of the allowed calls as well.
        ++look_calls;
        // Arguments that are not JSON become an empty object: a region look then covers the whole
        // screen, and recall finds no turn.
        json::Value arguments = json::Value::object();
        if (auto parsed = json::parse(pass.args_text))
            arguments = std::move(*parsed);
        // Without a runner the model is told that looking is unavailable, and the exchange goes
        // on.
        LookCallOutcome const outcome = client.run_look
                                            ? client.run_look(arguments, pass.call_name, look)
                                            : LookCallOutcome { std::string(LOOK_UNAVAILABLE), std::nullopt };
        if (outcome.record)
            LOG.info("[inspect] {} {} {}: {} turns {}", label, outcome.record->label, look_calls,
                     join_numbers(outcome.record->region), join_numbers(outcome.record->turns));

        // The call_id ties this output to the call that the model made in the chained response.
        follow_up_input = json::Value::array({ json::Value {
            { "call_id", pass.call_id },
            { "output", look_call_output(outcome, pass.call_name) },
            { "type", "function_call_output" },
        } });
        previous_response_id = pass.response_id;
    }
}

} // namespace korivane
