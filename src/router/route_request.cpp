/*
 * Carries one model request from the session's history to a booked answer or an error.
 * route_request records the history on the router, hands the client its look material and then
 * loops around dispatch, which builds the messages in the active provider's form and sends them.
 * An answer goes through book_usage before it is returned; a failure is either sent once more or
 * returned with its URLs redacted. The look material has to be set before dispatch, because it
 * travels as state of the client and not as an argument.
 */
#include "router/route_request.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "ai/redact.h"
#include "router/clients/anthropic_messages.h"
#include "router/clients/chat_messages.h"
#include "router/clients/gemini_contents.h"
#include "router/clients/ollama_messages.h"
#include "router/clients/relay_messages.h"
#include "router/stream_watchdog.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::router" };

// The one chat model of DeepSeek's that reads pictures.
constexpr std::string_view DEEPSEEK_VISION_MODEL = "deepseek-flash";

// Owns nothing: the texts and the history vector belong to route_request and its caller and must
// outlive the last dispatch. The same inputs serve the resend, so dispatch only reads them.
struct RequestInputs {
    std::string_view user_text;
    std::optional<std::string_view> picture;
    std::optional<std::string_view> context;
    std::vector<HistoryMessage> const& history;
    bool expected_result = false;
};

// Overwrites each look field, an empty frame included, because the client outlives the request and
// would otherwise offer the previous request's material.
void set_look_context(GeminiClient& client, LookContext context)
{
    client.look_frame = std::move(context.frame);
    client.look_screens = std::move(context.recall);
    client.recall_limit = context.recall_max;
    client.look_tree = std::move(context.ui_tree);
    client.inspect_tools = context.inspect_tools;
    client.inspect_mode = context.inspect_mode;
}

// Goes by `kind` and not by the type held: DeepSeek, Qwen and Custom hold the same client type as
// OpenAI, and a test of the type would give them the look material too. For the remaining kinds
// the context is dropped.
void refresh_look_context(ProviderClient& client, LookContext context)
{
    if (client.kind == ProviderKind::gemini)
        set_look_context(std::get<GeminiClient>(client.client), std::move(context));
    else if (client.kind == ProviderKind::openai)
        std::get<DeepSeekClient>(client.client).look_context = std::move(context);
}

// Builds the messages anew on each call, so a resend starts from the same inputs as the first try.
// `kind` and the variant must agree, since std::get throws std::bad_variant_access on a mismatch.
Result<ModelAnswer> dispatch(ProviderClient& client, RequestInputs const& in, StreamSink& sink)
{
    switch (client.kind) {
    case ProviderKind::anthropic:
        return send_anthropic_request(
            std::get<AnthropicClient>(client.client),
            build_anthropic_messages(in.user_text, in.picture, in.context, in.history), sink);
    case ProviderKind::gemini:
        return send_gemini_request(std::get<GeminiClient>(client.client),
                                   build_gemini_contents(in.user_text, in.picture, in.context, in.history),
                                   sink);
    case ProviderKind::ollama:
        return send_ollama_request(
            std::get<OllamaClient>(client.client),
            build_ollama_messages(in.user_text, in.picture, in.context, in.history, in.expected_result),
            sink);
    case ProviderKind::deepseek: {
        auto const& chat = std::get<DeepSeekClient>(client.client);
        // The model name is compared as a whole, so a longer name that merely begins with the
        // vision model's still takes the text form.
        auto messages =
            chat.model == DEEPSEEK_VISION_MODEL
                ? build_chat_messages(in.user_text, in.picture, in.context, in.history, in.expected_result)
                : build_text_chat_messages(in.user_text, in.picture, in.context, in.history,
                                           in.expected_result);
        return send_chat_request(chat, std::move(messages), sink);
    }
    case ProviderKind::openai:
    case ProviderKind::qwen:
    case ProviderKind::custom:
        return send_chat_request(
            std::get<DeepSeekClient>(client.client),
            build_chat_messages(in.user_text, in.picture, in.context, in.history, in.expected_result), sink);
    case ProviderKind::managed: {
        // The pointer is used unchecked, which relies on the managed kind going together with a
        // relay client in the variant.
        ManagedClient& relay = *client.managed();
        // A sign-in failure is no stream fault: it comes back without a kind, so it is not resent.
        if (auto signed_in = relay.ensure_relay_session(); !signed_in)
            return std::unexpected(Error(signed_in.error().render()));
        return relay.send_relay_request(
            build_relay_messages(in.user_text, in.picture, in.context, in.history, in.expected_result), sink);
    }
    }
    // Reached only if `kind` holds a value outside the enumerators, since every case above
    // returns.
    return fail("unknown provider");
}

// Decides by the error's kind, never by its wording. An error rebuilt from text alone, as dispatch
// does for a failed sign-in, therefore does not qualify.
bool worth_a_resend(Error const& error)
{
    return error.is<StreamStalled>() || error.is<StreamRunaway>();
}

void book_usage(AiRouter& router, ModelAnswer const& answer)
{
    // The relay picks the model itself, so its answers are booked under the model that served them.
    std::optional<std::string> served;
    if (ManagedClient* relay = router.client->managed(); relay != nullptr)
        served = relay->routed_model();
    // Falls back to the configured model both for clients other than the relay and for a relay
    // that reports no routed model.
    std::string const model = served ? std::move(*served) : resolve_model_name(router.config);
    router.last_usage = TokenUsage { answer.input_tokens, answer.output_tokens };
    // The temporary that lock() returns lives until the end of this statement, so it still exists
    // while record_usage writes to the ledger.
    record_usage(*router.usage_ledger->lock(), router.config.api_provider, model, answer.input_tokens,
                 answer.output_tokens);
    // The session's totals add up over its requests, while last_usage above holds this answer
    // alone. Without a current session only the ledger and last_usage are updated.
    if (Session* session = router.session_store.current_session()) {
        session->token_usage.input += answer.input_tokens;
        session->token_usage.output += answer.output_tokens;
    }
}

} // namespace

std::string history_text(std::vector<HistoryMessage> const& history)
{
    std::string text;
    for (std::size_t i = 0; i < history.size(); ++i) {
        HistoryMessage const& message = history[i];
        // The line feed goes before each message except the first, so the text does not end with
        // one and an empty history gives an empty text.
        if (i > 0)
            text += '\n';
        text += message.from_assistant ? "[assistant] " : "[user] ";
        text += message.text;
    }
    return text;
}

bool look_frame_worth_offering(std::uint32_t width, std::uint32_t height)
{
    // Without this test an empty frame could pass: 0 × 2000 gives the quotients infinity and
    // 0.384, and the smaller one is below 0.6.
    if (width == 0 || height == 0)
        return false;
    // The tighter side decides. 2560 × 1440 gives 0.6 and about 0.53, so the frame is offered;
    // 1920 × 1080 gives 0.8 and about 0.71, so it is not.
    float const scale = std::min(1536.0f / static_cast<float>(width), 768.0f / static_cast<float>(height));
    return scale < 0.6f;
}

Result<NavigateStepResponse> route_request(AiRouter& router, std::string_view user_text,
                                           std::optional<std::string_view> picture,
                                           std::optional<std::string_view> context, StreamSink& sink)
{
    std::vector<HistoryMessage> history;
    if (Session const* session = router.session_store.current_session())
        history = build_history(*session, router.history_turns);
    // Recorded before the first failure exit, so the router shows this request's history even when
    // no client is configured or the exchange fails.
    router.last_history_count = history.size();
    router.last_history_text = history_text(history);

    AiConfig const& config = router.config;
    RequestInputs const inputs { user_text, picture, context, history, config.expected_result_enabled };
    std::uint8_t const inspect_mode = config.inspect_mode;

    // Held until the request ends even for a client without look tools.
    std::shared_ptr<RgbaFrame const> frame;
    // The pointer is tested before the size is read through it. If a condition fails, `frame`
    // stays null and the refresh below replaces the client's previous frame with that null.
    if (inspect_mode != 0 && router.look_frame &&
        look_frame_worth_offering(router.look_frame->width, router.look_frame->height))
        frame = router.look_frame;

    if (!router.client)
        return fail("No API client configured for provider '{}'", config.api_provider);
    refresh_look_context(*router.client, LookContext { .frame = frame,
                                                       .recall = router.look_recall,
                                                       .recall_max = config.recall_max,
                                                       .ui_tree = router.look_ui_tree,
                                                       .inspect_tools = config.inspect_tools,
                                                       .inspect_mode = inspect_mode });

    // `continue` runs the loop's step, which sets `resent`, so there are at most two dispatches.
    for (bool resent = false;; resent = true) {
        // Nothing more is asked for an exchange the user cancelled: no sign-in, no resend.
        if (sink.stop.stop_requested())
            return std::unexpected(exchange_cancelled_error());
        auto answer = dispatch(*router.client, inputs, sink);
        if (answer) {
            // Booked even when the user cancelled meanwhile: the provider counted these tokens.
            book_usage(router, *answer);
            return std::move(answer->response);
        }
        // Whatever the client made of the transfer it ended, a cancelled exchange fails as such.
        if (sink.stop.stop_requested())
            return std::unexpected(exchange_cancelled_error());
        if (!resent && worth_a_resend(answer.error())) {
            LOG.warn("[stream] {} mid-answer; sending the request once more", answer.error());
            // Must come before the resend, or the second answer's caption would be appended to
            // what is left of the first.
            forward_stream_chunk(sink, "", STREAM_RESET);
            continue;
        }
        return std::unexpected(redact_urls(std::move(answer).error()));
    }
}

} // namespace korivane
