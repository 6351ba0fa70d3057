#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/http.h"
#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

class CredentialVault;

// The vault entry that holds the stored sign-in.
inline constexpr std::string_view SUPABASE_SESSION_KEY = "SUPABASE_SESSION";
// The name of the sign-in file in the data folder.
inline constexpr std::string_view SUPABASE_SESSION_FILE = "supabase_session.json";
// Lifetime of an access token whose reply names none.
inline constexpr std::int64_t DEFAULT_EXPIRES_IN_SECONDS = 3600;
// A sign-in is refreshed from this long before it expires.
inline constexpr std::int64_t SESSION_REFRESH_MARGIN_SECONDS = 60;
// The refresh runs while callers hold locks (the router's among them), so it must end.
inline constexpr std::chrono::seconds SESSION_REFRESH_TIMEOUT { 90 };
inline constexpr std::chrono::seconds SESSION_REFRESH_CONNECT_TIMEOUT { 10 };

// The hosted backend's sign-in: a short-lived access token, the token that renews it, and when
// the access token expires (whole Unix seconds, UTC).
struct SupabaseSession {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;

    bool operator==(SupabaseSession const&) const = default;
};

constexpr auto json_record(json::Tag<SupabaseSession>)
{
    return json::record("SupabaseSession", json::required("access_token", &SupabaseSession::access_token),
                        json::required("refresh_token", &SupabaseSession::refresh_token),
                        json::required("expires_at", &SupabaseSession::expires_at));
}

// True while the sign-in may be used as it is: `now` is before `expires_at` minus 60 seconds.
// From then on callers refresh it first.
bool session_is_fresh(SupabaseSession const& session, std::int64_t now_unix_seconds);

// What the sign-in file says: the sign-in itself, or (`in_vault`) that the secret store holds it.
// Neither when the file is missing, unreadable or not a sign-in.
struct SignInFileContents {
    std::optional<SupabaseSession> session;
    bool in_vault = false;
};
SignInFileContents read_sign_in_file(std::filesystem::path const& path);

// The stored sign-in: the session file names it or, when the file holds the vault marker, the
// vault holds it. Nothing when either is missing or unreadable; never fails and logs nothing
// itself (the vault logs its own failures).
std::optional<SupabaseSession> load_stored_session(std::filesystem::path const& path,
                                                   CredentialVault const& vault);

// Stores the sign-in in the vault and leaves the file with the marker in place of the tokens;
// when the vault refuses, the file holds the whole record. The file is replaced atomically and
// readable by the user only; a failure to write it is logged. True only when the vault took the
// record and the file was written, so that the tokens are out of plain text.
bool save_stored_session(std::filesystem::path const& path, SupabaseSession const& session,
                         CredentialVault const& vault);

// The sign-in of a token reply of the hosted backend: "access_token" and "refresh_token" must be
// texts; "expires_in" counts from now (3600 when it is not a 64-bit integer).
Result<SupabaseSession> session_from_token_response(json::Value const& reply,
                                                    Clock const& clock = SystemClock::instance());

// The backend's URL for a path: exactly one slash between them, however the base URL is written.
std::string backend_url(std::string_view base_url, std::string_view path);

// The kind of a refresh failure in which the backend refused the refresh token itself (a 4xx
// status other than 429): only then is the sign-in beyond saving. Every other failure (no
// connection, a time-out, 429, 5xx) may pass, and the sign-in must be kept for the next attempt.
struct SessionRefreshRefused {};

// What the refresh request is sent with: the time limits above, nothing else.
http::HttpOptions session_refresh_http_options();

// Renews a sign-in at the backend's token endpoint. Blocking (at most SESSION_REFRESH_TIMEOUT);
// call from a worker thread. Does not save the result.
Result<SupabaseSession> refresh_session(std::string_view base_url, std::string_view anon_key,
                                        std::string_view refresh_token);
// The same through a given client (tests give one that trusts their own CA).
Result<SupabaseSession> refresh_session(http::HttpClient const& http, std::string_view base_url,
                                        std::string_view anon_key, std::string_view refresh_token,
                                        Clock const& clock = SystemClock::instance());

} // namespace korivane
