/*
 * Takes one feedback report, stores it on disk when training capture is on, and posts it to the
 * hosted backend unless the model endpoint is local. The order matters: settings are copied first,
 * then the typed texts are clipped or dropped, so the local row and the upload carry the same
 * texts. A failed local write is only logged, while a missing backend setting or a failed upload
 * goes back to the caller. Disk and network work runs after the settings lock is released.
 */
#include "app/feedback_submission.h"

#include <algorithm>
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "diag_log/jsonl_writer.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/url_host.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// The hosted backend's feedback table, appended to the configured base URL as written.
constexpr std::string_view FEEDBACK_PATH = "/rest/v1/feedback";
// "{\"" in Base64url: how every compact JSON web token begins.
constexpr std::string_view JWT_PREFIX = "eyJ";

bool is_local_ipv4(std::uint32_t address)
{
    auto const in = [address](std::uint32_t network, int prefix) {
        std::uint32_t const mask = prefix == 0 ? 0 : ~std::uint32_t { 0 } << (32 - prefix);
        return (address & mask) == network;
    };
    return address == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0xA9FE0000, 16);
}

bool is_local_ipv6(std::array<std::uint16_t, 8> const& pieces)
{
    bool const leading_zeros = std::all_of(pieces.begin(), pieces.begin() + 7, [](auto p) { return p == 0; });
    if (leading_zeros && (pieces[7] == 0 || pieces[7] == 1))
        return true;
    // The masks keep ten and seven bits, so fe80 to febf and fc00 to fdff match: 0xFD12 & 0xFE00
    // is 0xFC00.
    return (pieces[0] & 0xFFC0) == 0xFE80 || (pieces[0] & 0xFE00) == 0xFC00;
}

bool is_local_domain(std::string name)
{
    while (name.ends_with('.'))
        name.pop_back();
    // A name made only of dots is empty by now and counts as not local.
    if (name.empty())
        return false;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name == "localhost")
        return true;
    // Each suffix starts with a dot, so "nas.local" matches while "mylocal" and a bare "local" do
    // not.
    for (std::string_view const suffix :
         { ".localhost", ".local", ".lan", ".internal", ".intranet", ".home.arpa" })
        if (name.ends_with(suffix))
            return true;
    return false;
}

// What the report needs of the settings, copied under their lock.
struct FeedbackSettings {
    bool local = false;
    bool training_capture = false;
    bool keep_text = false;
};

FeedbackSettings read_feedback_settings(FeedbackContext const& context)
{
    std::string provider;
    std::optional<std::string> base_url;
    FeedbackSettings settings;
    bool log_request_text = false;
    {
        auto const config = context.settings.lock();
        provider = config->api_provider;
        if (provider == "ollama")
            base_url = config->ollama_base_url;
        else if (provider == "qwen")
            base_url = config->qwen_base_url;
        else if (provider == "custom")
            base_url = config->custom_base_url;
        settings.training_capture = config->training_capture_enabled;
        log_request_text = config->log_request_text;
    }
    // A provider other than the three above has no base URL here and counts as not local, while an
    // empty URL text counts as local.
    settings.local = base_url && is_local_endpoint(*base_url);
    // A local endpoint drops the typed texts even when request text is logged, so the row on disk
    // goes without them too.
    settings.keep_text = log_request_text && !settings.local;
    return settings;
}

void write_local_row(FeedbackPayload const& payload, FeedbackContext const& context)
{
    if (!context.data_dir)
        return;
    // A clock set before 1970 gives a negative time, which would turn into a huge unsigned number,
    // so it is raised to 0.
    auto const timestamp_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(context.clock.unix_ms(), 0));
    auto const row = feedback_row_json(payload, timestamp_ms);
    if (auto written = jsonl_append_rotating(*context.data_dir / "training" / "feedback.jsonl", row, true,
                                             context.clock);
        !written)
        LOG.warn("training feedback.jsonl write failed: {}", written.error());
}

struct BackendConfig {
    std::string url;
    std::string anon_key;
};

// Copies both values under one lock, so they come from the same state of the settings. Called only
// for a report that is to be uploaded.
Result<BackendConfig> read_backend_config(FeedbackContext const& context)
{
    auto const config = context.settings.lock();
    if (!config->supabase_url)
        return fail("SUPABASE_URL not configured");
    if (!config->supabase_anon_key)
        return fail("SUPABASE_ANON_KEY not configured");
    return BackendConfig { *config->supabase_url, *config->supabase_anon_key };
}

// The signed-in user's access token, refreshed first when it is about to expire. No sign-in and a
// failed refresh both give none, unreported: the report then goes without the user's token.
std::optional<std::string> user_token(BackendConfig const& backend, FeedbackContext const& context)
{
    // The client is created inside the callback, so a sign-in that needs no refresh costs none.
    auto const refresh = [&](SupabaseSession const& expiring) -> Result<SupabaseSession> {
        auto const http = TRY(http::HttpClient::create(context.refresh_http));
        return refresh_session(http, backend.url, backend.anon_key, expiring.refresh_token, context.clock);
    };
    auto session = context.sign_in.fresh(context.clock, refresh);
    if (!session || !*session)
        return std::nullopt;
    return std::move((*session)->access_token);
}

// The error text of a refused upload, from the reply's "code" and "message" where they are texts.
std::string refusal_text(http::Response& response)
{
    // An unreadable body is parsed as empty text, and text that is not JSON gives a discarded
    // value instead of an exception. Either way both members come out empty and the status still
    // reaches the message.
    auto const body = response.text();
    auto const reply = json::Value::parse(body.value_or(""), nullptr, false);
    auto const member = [&](char const* key) -> std::string {
        if (!reply.is_object())
            return {};
        auto const found = reply.find(key);
        return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    return fmt::format("submit_feedback failed ({}): {} {}", http::status_text(response.status()),
                       member("code"), member("message"));
}

Result<void> upload(FeedbackPayload const& payload, BackendConfig const& backend,
                    std::optional<std::string> const& token, FeedbackContext const& context)
{
    auto const http = TRY(http::HttpClient::create(context.upload_http));
    auto request = http.post(backend.url + std::string(FEEDBACK_PATH));
    request.header("apikey", backend.anon_key);
    if (token)
        request.header("Authorization", "Bearer " + *token);
    else if (backend.anon_key.starts_with(JWT_PREFIX))
        request.header("Authorization", "Bearer " + backend.anon_key);
    // The Prefer header asks for a reply without the stored row, which nothing here reads.
    request.header("Content-Type", "application/json")
        .header("Prefer", "return=minimal")
        .body(feedback_upload_json(payload));
    http::Response response = TRY(http.send(request));
    // A refusal by the server is still a response, so TRY above does not catch it and the status
    // needs its own check.
    if (!response.is_success())
        return fail(refusal_text(response));
    return {};
}

} // namespace

// Unclear input comes out as true, which makes submit_feedback drop the typed texts and skip the
// upload.
bool is_local_endpoint(std::string_view base_url)
{
    base_url = unicode::trim(base_url);
    if (base_url.empty())
        return true;
    auto const parsed = url::parse_url_host(base_url);
    if (!parsed || !parsed->host)
        return true;
    url::Host const& host = *parsed->host;
    if (auto const* v4 = std::get_if<url::Ipv4Host>(&host))
        return is_local_ipv4(v4->address);
    if (auto const* v6 = std::get_if<url::Ipv6Host>(&host))
        return is_local_ipv6(v6->pieces);
    if (auto const* domain = std::get_if<url::DomainHost>(&host))
        return is_local_domain(domain->name);
    // std::get throws on any other alternative, so a new kind of host needs its own branch above.
    return is_local_domain(std::get<url::OpaqueHost>(host).text);
}

std::optional<std::string> clip_feedback_text(std::optional<std::string> text, bool keep)
{
    if (!keep || !text)
        return std::nullopt;
    std::string_view const trimmed = unicode::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    // Trimming came first, so white space uses up none of the limit: 20 spaces and 600 letters
    // give 500 letters. The view points into the parameter, hence the copy.
    return std::string(unicode::truncate_chars(trimmed, FEEDBACK_TEXT_MAX_CHARS));
}

Result<void> submit_feedback(FeedbackPayload payload, FeedbackContext const& context)
{
    FeedbackSettings const settings = read_feedback_settings(context);
    payload.task_prompt = clip_feedback_text(std::move(payload.task_prompt), settings.keep_text);
    payload.note = clip_feedback_text(std::move(payload.note), settings.keep_text);

    // Comes before the local check, so training capture also works with a local model.
    if (settings.training_capture)
        write_local_row(payload, context);
    // Ends before the backend settings are read, so a local setup succeeds without them.
    if (settings.local) {
        LOG.info("[feedback] {} row not logged: the AI runs on this machine or network", payload.kind);
        return {};
    }

    BackendConfig const backend = TRY(read_backend_config(context));
    std::optional<std::string> const token = user_token(backend, context);
    if (auto sent = upload(payload, backend, token, context); !sent) {
        LOG.warn("[feedback] {} row refused: {}", payload.kind, sent.error());
        return sent;
    }
    LOG.info("[feedback] {} row sent", payload.kind);
    return {};
}

Result<void> submit_feedback_command(json::Value const& args, FeedbackContext const& context)
{
    auto payload =
        TRY(read_command_argument(args, "submit_feedback", "payload", feedback_payload_from_value));
    return submit_feedback(std::move(payload), context);
}

void add_feedback_command(CommandTable& table)
{
    table.add_task("submit_feedback", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto payload = TRY(read_command_argument(invocation.args, invocation.command, "payload",
                                                 feedback_payload_from_value));
        auto state = TRY(require_app_state(app, invocation.command));
        // Start-up always hands the state the one sign-in; a bare state has none to send.
        HostedSignIn no_sign_in;
        // The context refers to the state's settings and sign-in without copying them, so state
        // and no_sign_in must live until submit_feedback returns. Fields not named here keep their
        // defaults, such as the system clock.
        FeedbackContext const context { .settings = state->settings_in_force,
                                        .sign_in =
                                            state->hosted_session ? *state->hosted_session : no_sign_in,
                                        .data_dir = app.folders().data };
        TRY(submit_feedback(std::move(payload), context));
        return JsonReply::null();
    });
}

} // namespace korivane
