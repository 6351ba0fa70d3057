#include "account/session_commands.h"

namespace korivane {

std::string session_status_json(bool signed_in)
{
    return signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})";
}

Result<std::string> sign_in_anon(AccountServices const& services)
{
    if (services.sign_in.current())
        return session_status_json(true);
    // A sign-up now would be saved over the record of the user's account that the keyring holds.
    if (services.sign_in.stored_sign_in_unavailable() && !services.sign_in.retry_stored_sign_in())
        return fail(std::string(SIGN_IN_KEYRING_LOCKED));
    if (services.sign_in.current())
        return session_status_json(true);
    BackendConfig const config = TRY(services.backend_config());
    SupabaseSession session = TRY(anonymous_sign_up(services.http, config, services.clock));
    set_current_session(services, std::move(session));
    return session_status_json(true);
}

std::string get_session_status(AccountServices const& services)
{
    return session_status_json(services.sign_in.current().has_value());
}

Result<std::string> sign_out(AccountServices const& services, AppHandle& app)
{
    // The logout is a courtesy to the backend: whatever becomes of it, the sign-in is replaced.
    if (auto signed_in = require_session(services)) {
        auto request = auth_request(http::Method::post, signed_in->config, "/auth/v1/logout");
        request.bearer_auth(signed_in->access_token);
        (void)services.http.send(request);
    }
    BackendConfig const config = TRY(services.backend_config());
    TRY(replace_with_anonymous_session(services, config));
    emit_account_changed(app);
    return session_status_json(true);
}

} // namespace korivane
