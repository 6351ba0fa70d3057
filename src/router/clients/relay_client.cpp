/*
 * Sends a guidance request to the hosted relay and turns the reply into a NavigateStepResponse.
 * ensure_relay_session comes first, because send_relay_request fails when no session is held. The
 * request carries the session's token and remembers the sign-in's number; a 2xx reply passes
 * through store_reply_headers and then read_reply, which reads one of two JSON shapes. What the
 * replies report is gathered in m_status under m_status_mutex, tagged with that sign-in number, so
 * the reading methods give nothing once another sign-in is current.
 */
#include "router/clients/relay_client.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "account/hosted_account.h"
#include "ai/answer_reader.h"
#include "ai/expected_result.h"
#include "router/clients/debug_text.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/relay_pseudo_call.h"
#include "util/json/members.h"
#include "util/json/writer.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

using json::member;
using json::non_negative_integer;

constexpr log::Target LOG { "korivane_backend_lib::ai::managed" };

constexpr std::string_view UNAVAILABLE =
    "Korivane server is temporarily unavailable. Retry later or switch to your own API key or Ollama in "
    "Settings → Provider.";
// UNREADABLE covers a reply that gives no usable answer at all; MALFORMED covers text in which a
// tool call is recognised but cannot be recovered.
constexpr std::string_view UNREADABLE = "The model returned an unreadable response. Please try again.";
constexpr std::string_view MALFORMED = "The model returned a malformed response. Please try again.";
constexpr std::int64_t MAX_TOKENS = 1024;
// Bounds how much of a refusal's body is kept: up to 500 characters in the log, up to 300 in the
// error text.
constexpr std::size_t LOGGED_BODY_CHARS = 500;
constexpr std::size_t SHOWN_BODY_CHARS = 300;

// Set by the first reply of the process whose usage lacks its details object, so that its raw
// form is logged once.
std::atomic<bool> g_raw_usage_logged { false };

// Passes null through, as well as anything that is not a filled array, so that lookups can be
// chained without a check at each step. The result points into the given value and must not
// outlive it.
json::Value const* first_element(json::Value const* value)
{
    if (!value || !value->is_array() || value->empty())
        return nullptr;
    return &value->front();
}

// A missing usage object, a missing counter and a value that is not a non-negative integer all
// count as 0, so bad accounting never fails a reply.
std::uint64_t token_count(json::Value const* usage, char const* key)
{
    return non_negative_integer(usage ? member(*usage, key) : nullptr).value_or(0);
}

struct TokenCounts {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// The two reply shapes name the same counters differently, so the keys are picked once here and
// the rest is shared. The counts are returned even when nothing is logged about them.
TokenCounts count_tokens(json::Value const& reply, bool responses_shape)
{
    char const* const input_key = responses_shape ? "input_tokens" : "prompt_tokens";
    char const* const output_key = responses_shape ? "output_tokens" : "completion_tokens";
    char const* const details_key = responses_shape ? "input_tokens_details" : "prompt_tokens_details";

    json::Value const* usage = member(reply, "usage");
    TokenCounts const counts { token_count(usage, input_key), token_count(usage, output_key) };
    json::Value const* details = usage ? member(*usage, details_key) : nullptr;
    // Guards the divisions below: with an input count of 0 there is no percentage to work out and
    // no line is logged.
    if (counts.input > 0) {
        if (details) {
            // With 2000 input tokens and 500 cached this logs 25%. When cached * 100 would
            // overflow, the division comes first and its result is capped at UINT64_MAX / 100, so
            // the final multiplication still fits.
            std::uint64_t const cached = token_count(details, "cached_tokens");
            // Counts come from the wire: one beyond any real count must not wrap the percentage.
            std::uint64_t const percent = cached <= UINT64_MAX / 100
                                              ? cached * 100 / counts.input
                                              : std::min(cached / counts.input, UINT64_MAX / 100) * 100;
            LOG.info("[tokens] in={} out={} cached={} ({}% of input)", counts.input, counts.output, cached,
                     percent);
        } else {
            LOG.info("[tokens] in={} out={} cached={} ({}% of input)", counts.input, counts.output,
                     "not reported", 0);
        }
    }
    // The flag is touched only when the details are missing, and exchange returns false to a
    // single caller, so replies read at the same time on several threads still log one raw object.
    if (!details && !g_raw_usage_logged.exchange(true))
        LOG.info("[tokens] raw usage object (once): {}", usage ? json::dump(*usage) : std::string("null"));
    return counts;
}

// The arguments arrive as JSON text inside a JSON string, so they are parsed a second time here.
// The parser's own error and the raw text go to the log; the user gets the fixed UNREADABLE
// sentence.
Result<NavigateStepResponse> read_arguments(std::string const& arguments, std::string_view log_prefix)
{
    auto answer = navigate_step_response_from_text(arguments);
    if (!answer) {
        LOG.warn("{} parse error: {}\njson: {}", log_prefix, answer.error(), arguments);
        return fail(std::string(UNREADABLE));
    }
    return std::move(*answer);
}

// Walks the output list and skips items of other types until it meets the first function_call,
// which alone decides the result.
Result<NavigateStepResponse> read_responses_shape(json::Value const& reply)
{
    json::Value const* output = member(reply, "output");
    if (output && output->is_array()) {
        for (auto const& item : *output) {
            json::Value const* type = member(item, "type");
            if (!type || !type->is_string() || type->get_ref<std::string const&>() != "function_call")
                continue;
            json::Value const* arguments = member(item, "arguments");
            // A function_call without text arguments ends the search: later items are not tried
            // and the reply fails below.
            if (!arguments || !arguments->is_string())
                break;
            return read_arguments(arguments->get_ref<std::string const&>(),
                                  "[managed] responses-api navigate_step");
        }
    }
    return fail("Responses API returned no function_call in output");
}

// Wraps prose in a single step, so that callers handle it like any other answer. needs_input is
// set because the text is a message to the user and not a recovered action.
NavigateStepResponse plain_message_reply(std::string instruction)
{
    GuidanceStep step;
    step.instruction = std::move(instruction);
    step.checkpoint = true;
    NavigateStepResponse answer;
    answer.steps.push_back(std::move(step));
    answer.needs_input = true;
    return answer;
}

// Tries the sources from most to least structured: the arguments of the first tool call, a call
// written into the message text, and last the text itself as a plain message.
Result<NavigateStepResponse> read_chat_shape(json::Value const& reply)
{
    json::Value const* message = nullptr;
    if (json::Value const* choice = first_element(member(reply, "choices")))
        message = member(*choice, "message");
    // Each lookup yields null when the one before it did, so a reply lacking any level of choices,
    // message, tool_calls or function simply ends with null arguments.
    json::Value const* call = message ? first_element(member(*message, "tool_calls")) : nullptr;
    json::Value const* function = call ? member(*call, "function") : nullptr;
    json::Value const* arguments = function ? member(*function, "arguments") : nullptr;
    // Text arguments settle the matter: if they do not parse, the reply fails here and the content
    // is not consulted.
    if (arguments && arguments->is_string())
        return read_arguments(arguments->get_ref<std::string const&>(), "[managed] navigate_step");

    json::Value const* content = message ? member(*message, "content") : nullptr;
    std::string const text = content && content->is_string()
                                 ? std::string(unicode::trim(content->get_ref<std::string const&>()))
                                 : "";
    if (text.empty()) {
        LOG.warn("[managed] no tool_calls and no content: {}", json::dump(reply));
        return fail(std::string(UNREADABLE));
    }
    // Has to run before the leak check below, since a recoverable call carries the same markers
    // and would otherwise be refused.
    if (auto recovered = recover_leaked_pseudo_call(text)) {
        LOG.info(
            "[managed] no tool_call, but content parsed as valid navigate_step JSON ({} step(s)) — recovered",
            recovered->steps.size());
        return std::move(*recovered);
    }
    // Without this check the raw call syntax would be shown to the user as if it were a message.
    if (is_leaked_tool_call(text)) {
        LOG.warn("[managed] leaked tool-call blob could not be recovered; asking for retry: {}", text);
        return fail(std::string(MALFORMED));
    }
    LOG.info("[managed] no tool_call; surfacing plain message as a reply");
    return plain_message_reply(text);
}

// Accepts bytes 0x20 to 0x7E and the tab, so any UTF-8 text beyond ASCII is refused. An empty
// value passes, which means relay_text_header returns an empty string for it, not nullopt.
bool is_header_text(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

// Builds a chat-completions style body that offers one tool and, through tool_choice, demands that
// the model call it.
json::Value request_body(std::vector<json::Value> const& messages, ManagedClientSettings const& settings,
                         bool expected_result)
{
    json::Value tool = build_navigate_step_tool();
    // The tool is built anew for each request, so the extra property is added only to this copy
    // and follows the switch as it stands now.
    if (expected_result)
        add_expected_result_property(tool);
    return json::Value {
        { "max_tokens", MAX_TOKENS },
        { "messages", messages },
        { "model", settings.model },
        { "tier", settings.tier },
        { "tool_choice", { { "function", { { "name", "navigate_step" } } }, { "type", "function" } } },
        { "tools", json::Value::array({ std::move(tool) }) },
    };
}

} // namespace

std::optional<std::string> relay_text_header(std::optional<std::string_view> value)
{
    if (!value || !is_header_text(*value))
        return std::nullopt;
    return std::string(*value);
}

// Checks the form by hand before converting, because from_chars refuses a leading plus sign. "+5"
// gives 5; "+-5", "5 " and a lone "-" give nullopt.
std::optional<std::int64_t> relay_integer_header(std::optional<std::string_view> value)
{
    if (!value || !is_header_text(*value))
        return std::nullopt;
    std::string_view digits = *value;
    bool const negative = digits.starts_with('-');
    if (negative || digits.starts_with('+'))
        digits.remove_prefix(1);
    // One sign at most has been removed, so a second sign, a blank or a decimal point is caught
    // here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Parsed with its sign so that the most negative number fits.
    std::string const signed_digits = (negative ? "-" : "") + std::string(digits);
    std::int64_t number = 0;
    auto const [end, error] =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), number);
    // With the form already checked, this catches a number outside 64 bits: "-9223372036854775808"
    // passes, while "9223372036854775808" is out of range and counts as absent.
    if (error != std::errc() || end != signed_digits.data() + signed_digits.size())
        return std::nullopt;
    return number;
}

// Builds two HTTP clients because relay requests and sign-in calls have separate options,
// time-outs among them.
Result<std::unique_ptr<ManagedClient>> new_managed_client(ManagedClientSettings settings,
                                                          std::shared_ptr<HostedSignIn> sign_in)
{
    http::HttpOptions relay_options { .timeout = settings.timeout };
    relay_options.ca_file = settings.ca_file;
    http::HttpOptions auth_options = settings.auth_http;
    // The shared CA file overrides the one in auth_http only when it is set; otherwise auth_http
    // keeps its own. Both option sets must be filled before settings is moved into the client
    // below.
    if (settings.ca_file)
        auth_options.ca_file = settings.ca_file;
    http::HttpClient http = TRY(http::HttpClient::create(std::move(relay_options)));
    http::HttpClient auth_http = TRY(http::HttpClient::create(std::move(auth_options)));
    if (!sign_in)
        sign_in = std::make_shared<HostedSignIn>();
    return std::unique_ptr<ManagedClient>(
        new ManagedClient(std::move(settings), std::move(sign_in), std::move(http), std::move(auth_http)));
}

ManagedClient::ManagedClient(ManagedClientSettings settings, std::shared_ptr<HostedSignIn> sign_in,
                             http::HttpClient http, http::HttpClient auth_http)
    : m_settings(std::move(settings)), m_sign_in(std::move(sign_in)), m_http(std::move(http)),
      m_auth_http(std::move(auth_http))
{}

// Ends in one of three ways: the held or refreshed sign-in is kept, an error is returned with the
// sign-in untouched, or a new anonymous account replaces it.
Result<void> ManagedClient::ensure_relay_session()
{
    std::optional<SupabaseSession> const held = m_sign_in->current();
    if (!held && m_sign_in->stored_sign_in_unavailable()) {
        // A sign-up now would be saved over the file that points into the keyring, orphaning the
        // user's account. The keyring may have been unlocked since start-up: ask it once more.
        if (!m_sign_in->retry_stored_sign_in())
            return fail(std::string(SIGN_IN_KEYRING_LOCKED));
    }
    // Under the sign-in lock: a refresh that another caller (a feedback report) has under way is
    // waited for and its result used, so the rotating refresh token is never spent twice.
    auto fresh = m_sign_in->fresh(*m_settings.clock, [this](SupabaseSession const& expiring) {
        return refresh_session(m_auth_http, m_settings.supabase_url, m_settings.anon_key,
                               expiring.refresh_token, *m_settings.clock);
    });
    // Success with a session means there is nothing more to do. Success without one means nobody
    // is signed in, and control falls through to the anonymous sign-up.
    if (fresh && *fresh)
        return {};
    if (!fresh) {
        // Only a refused refresh token makes the sign-in worthless; after a network failure, a
        // time-out, 429 or 5xx it works again once the backend answers, and replacing it with an
        // anonymous one would lose the user's account.
        if (!fresh.error().is<SessionRefreshRefused>())
            return std::unexpected(fresh.error());
        LOG.warn("Session refresh failed ({}), signing in fresh", fresh.error());
    }
    return sign_up_anonymously();
}

// The holder is changed only after the backend has granted a session; when the sign-up fails, TRY
// returns first and the earlier state stays.
Result<void> ManagedClient::sign_up_anonymously()
{
    SupabaseSession session = TRY(anonymous_sign_up(
        m_auth_http, BackendConfig { m_settings.supabase_url, m_settings.anon_key }, *m_settings.clock));
    m_sign_in->replace(std::move(session));
    return {};
}

// Reads the headers before taking the lock, then records them as one update, so a reader of the
// status never sees the balance of one reply beside the tier of another.
void ManagedClient::store_reply_headers(http::Response const& response, std::uint64_t sign_in)
{
    // As sent: a value with a blank at its end is no value.
    auto const header = [&](std::string_view name) -> std::optional<std::string> {
        return response.wire_header(name);
    };
    auto const balance = relay_integer_header(header("x-coin-balance"));
    auto const tier = relay_text_header(header("x-tier-auto-selected"));
    auto const price = relay_integer_header(header("x-tier-auto-selected-price"));

    std::lock_guard lock(m_status_mutex);
    // The user may have signed out or in while the relay answered: this reply is not about the
    // account the program now uses.
    if (sign_in != m_sign_in->current_number()) {
        LOG.info("[managed] the reply came for a sign-in that is no longer current; its account values are "
                 "dropped");
        return;
    }
    // The first reply of a new sign-in clears everything recorded for the previous one, so that a
    // header missing here cannot leave the old account's balance in place.
    if (m_status_sign_in != sign_in) {
        m_status = {};
        m_status_sign_in = sign_in;
    }
    if (balance)
        m_status.coin_balance = balance;
    // Tier and price count only as a pair. Unlike the balance, a missing pair empties the old
    // value, since it described an earlier reply.
    if (tier && price)
        m_status.auto_tier = AutoTier { *tier, *price };
    else
        m_status.auto_tier.reset();
}

// Every failure after the session check is turned into a text for the user, except a cancelled
// transfer, which keeps its error type so that callers can tell it apart.
Result<ModelAnswer> ManagedClient::send_relay_request(std::vector<json::Value> const& messages,
                                                      StreamSink& sink)
{
    // Session and number are taken in one call so that they belong together; the number later
    // tells whether the reply still concerns the current account.
    auto const [session, sign_in] = m_sign_in->current_numbered();
    if (!session)
        return fail("no active Supabase session");

    auto request = m_http.post(backend_url(m_settings.supabase_url, "/functions/v1/relay"));
    request.bearer_auth(session->access_token)
        .header("X-App-Version", std::string(RELAY_APP_VERSION))
        .header("Content-Type", "application/json")
        .json(request_body(messages, m_settings, m_expected_result))
        .stop_on(sink.stop);

    auto sent = m_http.send(request);
    // Tested before the general failure, or a request stopped through the sink would be reported
    // as an unavailable server.
    if (!sent && sent.error().is<http::TransferCancelled>())
        return std::unexpected(sent.error());
    if (!sent) {
        LOG.warn("[managed] relay request failed to send: {}", sent.error());
        return fail(std::string(UNAVAILABLE));
    }
    http::Response& response = *sent;
    int const status = response.status();

    // Handled apart from the other refusals because an exact "insufficient_coins" error must be
    // returned as that bare text: is_insufficient_coins compares the whole rendered error.
    if (status == 402) {
        std::string const body = response.text().value_or("");
        auto const parsed = json::Value::parse(body, nullptr, false);
        json::Value const* error = member(parsed, "error");
        // After a sign-out or another sign-in the refusal speaks of an account the program no longer
        // uses: the user is not told that the current account has run out of coins.
        if (error && error->is_string() && error->get_ref<std::string const&>() == INSUFFICIENT_COINS &&
            sign_in == m_sign_in->current_number())
            return fail(std::string(INSUFFICIENT_COINS));
        // Any other 402 is reported like every other refusal below.
        LOG.warn("[managed] relay {} — body: {}", http::status_text(status),
                 unicode::truncate_chars(body, LOGGED_BODY_CHARS));
        return fail("relay error ({}): {}", http::status_text(status),
                    unicode::truncate_chars(body, SHOWN_BODY_CHARS));
    }
    if (!response.is_success()) {
        std::string const body = response.text().value_or("");
        LOG.warn("[managed] relay {} — body: {}", http::status_text(status),
                 unicode::truncate_chars(body, LOGGED_BODY_CHARS));
        // A server error gets a fixed sentence with the status number, and its body goes only to
        // the log; the remaining refusals show the start of the body.
        if (status >= 500 && status <= 599)
            return fail("The Korivane relay is temporarily unavailable ({}). This is on our side and usually "
                        "clears in a moment — please try again.",
                        status);
        return fail("relay error ({}): {}", http::status_text(status),
                    unicode::truncate_chars(body, SHOWN_BODY_CHARS));
    }

    // Done before the body is parsed, so the balance is recorded even when the JSON turns out to
    // be unreadable. It also tags the status with this sign-in, which read_reply checks before it
    // adds the model.
    store_reply_headers(response, sign_in);
    json::Value const reply = TRY(response.json());
    return read_reply(reply, sink, sign_in);
}

// Records the routed model, logs the token counts and only then reads the answer, so both are kept
// when the answer itself cannot be used.
Result<ModelAnswer> ManagedClient::read_reply(json::Value const& reply, StreamSink& sink,
                                              std::uint64_t sign_in)
{
    json::Value const* model = member(reply, "model");
    std::optional<std::string> routed;
    if (model && model->is_string())
        routed = model->get<std::string>();
    LOG.info("[managed] routed={}", optional_debug_text(routed));
    {
        // The inner block releases the lock before the answer is read and the sink is called.
        std::lock_guard lock(m_status_mutex);
        // The second condition fails when store_reply_headers dropped this reply's values. A reply
        // without a model name empties the name recorded earlier.
        if (sign_in == m_sign_in->current_number() && m_status_sign_in == sign_in)
            m_status.routed_model = routed;
    }

    // The mere presence of "output" selects the shape, and the same choice serves the counters and
    // the answer.
    bool const responses_shape = member(reply, "output") != nullptr;
    TokenCounts const counts = count_tokens(reply, responses_shape);
    NavigateStepResponse answer = TRY(responses_shape ? read_responses_shape(reply) : read_chat_shape(reply));

    // The answer arrives whole, so the sink gets a single chunk: the first step's instruction
    // together with the number of steps.
    if (!answer.steps.empty())
        forward_stream_chunk(sink, answer.steps.front().instruction,
                             static_cast<std::int64_t>(answer.steps.size()));
    return ModelAnswer { std::move(answer), counts.input, counts.output };
}

// Leaves m_status_sign_in alone: readers see an empty status until another reply records
// something.
void ManagedClient::reset_managed_session()
{
    std::lock_guard lock(m_status_mutex);
    m_status = {};
}

bool ManagedClient::status_current_locked() const
{
    return m_status_sign_in == m_sign_in->current_number();
}

// Returns a copy made under the lock. Callers that need several values from the same moment should
// take them from one copy, since routed_model and coin_balance each lock anew.
RelayStatus ManagedClient::status() const
{
    std::lock_guard lock(m_status_mutex);
    return status_current_locked() ? m_status : RelayStatus {};
}

std::optional<std::string> ManagedClient::routed_model() const
{
    return status().routed_model;
}

std::optional<std::int64_t> ManagedClient::coin_balance() const
{
    return status().coin_balance;
}

// Checking, reading and emptying happen under one lock, so two callers cannot both receive the
// same choice.
std::optional<AutoTier> ManagedClient::take_auto_tier()
{
    std::lock_guard lock(m_status_mutex);
    if (!status_current_locked())
        return std::nullopt;
    return std::exchange(m_status.auto_tier, std::nullopt);
}

// The status lock is held while `report` runs and is not recursive, so `report` must work on the
// reference it gets and not call this client's status methods.
void ManagedClient::report_status(std::function<void(RelayStatus&)> const& report)
{
    std::lock_guard lock(m_status_mutex);
    m_sign_in->while_current(m_status_sign_in, [&] { report(m_status); });
}

} // namespace korivane
