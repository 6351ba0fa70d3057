/*
 * Joins the settings, the sign-in holder and the backend's HTTP calls for the account commands,
 * and tells the panel about the outcome. A token request reads the configuration, then goes
 * through HostedSignIn::fresh, which calls back into refresh_session when the held token nears its
 * end. A new sign-in comes from an anonymous sign-up and is put in place through
 * set_current_session. The state lives in AccountServices; nothing is kept here between calls.
 */
#include "account/hosted_account.h"

#include "account/supabase_session.h"
#include "credvault/vault.h"
#include "platform/app_handle.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::auth" };

// Sent only while the panel exists; every page hears it, only the panel listens.
void emit_to_panel(AppHandle& app, std::string_view event)
{
    // The closure owns a copy of the event name, so it does not depend on the caller's view; `app`
    // is captured by reference and must outlive it.
    app.run_on_main([&app, event = std::string(event)] {
        if (app.has_window("panel"))
            app.emit_all(event, "null");
    });
}

} // namespace

Result<SupabaseSession> read_token_reply(http::Response& response, Clock const& clock)
{
    json::Value const reply = TRY(response.json());
    return session_from_token_response(reply, clock);
}

Result<std::string> fresh_session(AccountServices const& services)
{
    // Checked before the configuration, so a signed-out caller gets this text even when the
    // backend is not configured.
    if (!services.sign_in.current())
        return fail("Not signed in");
    // Read before the sign-in lock may be waited for: the router's lock is the outer one.
    BackendConfig const config = TRY(services.backend_config());
    auto const fresh = services.sign_in.fresh(services.clock, [&](SupabaseSession const& expiring) {
        return refresh_session(services.http, config.base_url, config.anon_key, expiring.refresh_token,
                               services.clock);
    });
    if (!fresh)
        return fail("Session refresh failed: {}", fresh.error());
    // The check above held no lock across the steps since: another thread may have forgotten the
    // sign-in meanwhile.
    if (!*fresh)
        return fail("Not signed in");
    return (*fresh)->access_token;
}

Result<SignedInCall> require_session(AccountServices const& services)
{
    // Here a configuration error comes before "Not signed in", the reverse of fresh_session on its
    // own.
    BackendConfig config = TRY(services.backend_config());
    std::string token = TRY(fresh_session(services));
    return SignedInCall { std::move(config), std::move(token) };
}

void set_current_session(AccountServices const& services, SupabaseSession session)
{
    services.sign_in.replace(std::move(session));
}

Result<SupabaseSession> anonymous_sign_up(http::HttpClient const& http, BackendConfig const& config,
                                          Clock const& clock)
{
    auto request = auth_request(http::Method::post, config, "/auth/v1/signup");
    request.header("Content-Type", "application/json").body(R"({"data":{}})");
    http::Response response = TRY(http.send(request));
    if (!response.is_success())
        return fail("Supabase sign-in failed ({}): {}", http::status_text(response.status()),
                    body_text_or_empty(response));
    return read_token_reply(response, clock);
}

Result<void> replace_with_anonymous_session(AccountServices const& services, BackendConfig const& config)
{
    // The old sign-in goes before the request is sent, so a failed sign-up cannot leave the
    // previous account in use.
    services.reset_relay();
    services.sign_in.forget();
    SupabaseSession session = TRY(anonymous_sign_up(services.http, config, services.clock));
    set_current_session(services, std::move(session));
    return {};
}

bool migrate_stored_session(std::filesystem::path const& path, CredentialVault const& vault)
{
    SignInFileContents const file = read_sign_in_file(path);
    if (file.in_vault || !file.session)
        return false;
    // False also covers a vault that took the record while the file could not be rewritten.
    if (!save_stored_session(path, *file.session, vault))
        return false;
    LOG.info("[auth] moved the stored session out of plaintext and into the secret store");
    return true;
}

void emit_account_changed(AppHandle& app)
{
    emit_to_panel(app, "account_changed");
}

void emit_oauth_complete(AppHandle& app)
{
    emit_to_panel(app, "oauth_complete");
}

void emit_oauth_second_window(AppHandle& app)
{
    emit_to_panel(app, "oauth_second_window");
}

} // namespace korivane
