/*
 * Reads, writes and renews the sign-in record. On disk it has two forms with the same keys: the
 * whole record, or a marker in both token fields while the vault holds the record.
 * read_sign_in_file tells the forms apart, load_stored_session follows the marker into the vault,
 * and save_stored_session picks the form by whether the vault accepted the record. Backend replies
 * pass through session_from_token_response, which turns a lifetime into an absolute expiry that
 * session_is_fresh later compares with the clock.
 */
#include "account/supabase_session.h"

#include <limits>

#include "credvault/vault.h"
#include "util/atomic_file.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::config" };

// Token replies and stored files come from outside: sums of their numbers must not wrap.
std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // A sum can overflow only when both numbers have the same sign, so the sign of `b` alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// The session file while the vault holds the tokens: the real expiry, the marker for both tokens,
// keys in alphabetical order.
struct VaultFormFile {
    // save_stored_session fills this struct by position, so the order of the members matters.
    std::string access_token;
    std::int64_t expires_at = 0;
    std::string refresh_token;
};

// The keys must match those of SupabaseSession, because read_sign_in_file parses both forms of the
// file as that type before it looks for the marker.
constexpr auto json_record(json::Tag<VaultFormFile>)
{
    return json::record("VaultFormFile", json::required("access_token", &VaultFormFile::access_token),
                        json::required("expires_at", &VaultFormFile::expires_at),
                        json::required("refresh_token", &VaultFormFile::refresh_token));
}

} // namespace

bool session_is_fresh(SupabaseSession const& session, std::int64_t now_unix_seconds)
{
    // With expires_at 1000 the sign-in is fresh up to 939 and due for a refresh from 940. An
    // expires_at near the lowest value stays at that end instead of wrapping into the far future.
    return now_unix_seconds < saturating_add(session.expires_at, -SESSION_REFRESH_MARGIN_SECONDS);
}

// Every failure gives the same empty result (no session, in_vault false), so callers cannot tell a
// missing file from a damaged one.
SignInFileContents read_sign_in_file(std::filesystem::path const& path)
{
    auto contents = read_file_if_exists(path);
    if (!contents || !*contents)
        return {};
    std::string const& text = **contents;
    if (!unicode::is_valid_utf8(text))
        return {};
    auto stored = json::from_text<SupabaseSession>(text);
    if (!stored)
        return {};
    // One marker is enough: a half-marked record would otherwise hand the marker out as if it were
    // a token.
    if (stored->access_token == VAULT_MARKER || stored->refresh_token == VAULT_MARKER)
        return { .session = std::nullopt, .in_vault = true };
    return { .session = std::move(*stored), .in_vault = false };
}

std::optional<SupabaseSession> load_stored_session(std::filesystem::path const& path,
                                                   CredentialVault const& vault)
{
    SignInFileContents file = read_sign_in_file(path);
    if (!file.in_vault)
        return std::move(file.session);

    // The file only points at the vault; its expiry is not used.
    std::optional<std::string> const vaulted = vault.read_api_key(SUPABASE_SESSION_KEY);
    if (!vaulted)
        return std::nullopt;
    auto session = json::from_text<SupabaseSession>(*vaulted);
    if (!session)
        return std::nullopt;
    return *session;
}

bool save_stored_session(std::filesystem::path const& path, SupabaseSession const& session,
                         CredentialVault const& vault)
{
    std::string const record = json::to_indented(session);
    // The vault goes first because its answer decides what the file may say: a marker written
    // without a vault entry would lose the tokens.
    bool const vaulted = vault.store_api_key(SUPABASE_SESSION_KEY, record);
    std::string const file_text =
        vaulted ? json::to_indented(VaultFormFile { std::string(VAULT_MARKER), session.expires_at,
                                                    std::string(VAULT_MARKER) })
                : record;
    // Replaced whole or not at all, and never readable by others: the plain form holds the tokens.
    if (auto written = write_file_atomically(path, file_text, 0600); !written) {
        LOG.warn("[auth] the stored sign-in was not saved: {}", written.error());
        return false;
    }
    // Saving in plain form also ends here, with false, although the sign-in can be loaded again.
    return vaulted;
}

// Both tokens are required, while the lifetime falls back to a default. A reply at time 1000 with
// expires_in 600 expires at 1600; without expires_in it expires at 4600.
Result<SupabaseSession> session_from_token_response(json::Value const& reply, Clock const& clock)
{
    auto const text_member = [&](char const* key) -> std::optional<std::string> {
        // A reply that is an array or a plain value is treated as one without the key, so it ends
        // in the missing access_token error.
        if (!reply.is_object())
            return std::nullopt;
        auto const found = reply.find(key);
        if (found == reply.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    std::optional<std::string> access_token = text_member("access_token");
    if (!access_token)
        return fail("no access_token in response");
    std::optional<std::string> refresh_token = text_member("refresh_token");
    if (!refresh_token)
        return fail("no refresh_token in response");

    std::int64_t expires_in = DEFAULT_EXPIRES_IN_SECONDS;
    if (reply.is_object()) {
        auto const found = reply.find("expires_in");
        if (found != reply.end() && found->is_number_integer()) {
            if (found->is_number_unsigned()) {
                auto const value = found->get<std::uint64_t>();
                // A value above the signed 64-bit maximum is ignored and the default of 3600
                // stays.
                if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    expires_in = static_cast<std::int64_t>(value);
            } else {
                // This branch holds negative numbers; they give an expiry before now, so the
                // sign-in is refreshed at its next use.
                expires_in = found->get<std::int64_t>();
            }
        }
    }
    // A clock set before 1970 counts as 0, as it does in HostedSignIn::fresh, so both sides
    // measure from the same point.
    std::int64_t const now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    return SupabaseSession { std::move(*access_token), std::move(*refresh_token),
                             saturating_add(now, expires_in) };
}

std::string backend_url(std::string_view base_url, std::string_view path)
{
    // Slashes go from both sides of the joint before one is put back: "host//" and "/a/b" give
    // "host/a/b". Slashes elsewhere stay.
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return fmt::format("{}/{}", base_url, path);
}

http::HttpOptions session_refresh_http_options()
{
    // These limits apply to the client made by the refresh_session overload that is given none;
    // the other overload runs under the limits of the client it receives.
    return { .timeout = SESSION_REFRESH_TIMEOUT, .connect_timeout = SESSION_REFRESH_CONNECT_TIMEOUT };
}

Result<SupabaseSession> refresh_session(std::string_view base_url, std::string_view anon_key,
                                        std::string_view refresh_token)
{
    http::HttpClient const http = TRY(http::HttpClient::create(session_refresh_http_options()));
    return refresh_session(http, base_url, anon_key, refresh_token);
}

Result<SupabaseSession> refresh_session(http::HttpClient const& http, std::string_view base_url,
                                        std::string_view anon_key, std::string_view refresh_token,
                                        Clock const& clock)
{
    auto request = http.post(backend_url(base_url, "/auth/v1/token?grant_type=refresh_token"));
    // The request is authorised by the project key and the refresh token in the body; the expiring
    // access token is not sent.
    request.header("apikey", std::string(anon_key))
        .json(json::Value::object({ { "refresh_token", std::string(refresh_token) } }));
    http::Response response = TRY(http.send(request));
    if (!response.is_success()) {
        // An unreadable body becomes empty text, so the status still reaches the caller and is
        // still sorted below.
        std::string const body = response.text().value_or("");
        std::string message =
            fmt::format("Session refresh failed ({}): {}", http::status_text(response.status()), body);
        int const status = response.status();
        // The error's kind tells callers whether to keep the sign-in: 400 or 401 gives
        // SessionRefreshRefused, while 429 or 503 gives a plain failure that may pass.
        if (status >= 400 && status <= 499 && status != 429)
            return std::unexpected(Error::of_kind<SessionRefreshRefused>(std::move(message)));
        return fail(std::move(message));
    }
    json::Value const reply = TRY(response.json());
    return session_from_token_response(reply, clock);
}

} // namespace korivane
