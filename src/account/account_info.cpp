/*
 * Reads who the signed-in user is from the auth service and deletes the hosted account on request.
 * Both entry points start at require_session, which supplies the backend config and access token
 * for the call that follows. A user record passes through fetch_user into account_info_from_user,
 * which tolerates missing or mistyped members, so only the session, the request, the status or
 * unparsable JSON can make a lookup fail.
 */
#include "account/account_info.h"

#include "account/session_commands.h"

namespace korivane {

namespace {

// Accepts null and non-objects, so lookups can be chained without a check between them. The
// pointer refers into the caller's JSON and is valid only while that value lives.
json::Value const* member_of(json::Value const* object, char const* key)
{
    if (!object || !object->is_object())
        return nullptr;
    auto const found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// Tries three places and stops at the first that yields a name: the "providers" list, the single
// "provider", then each identity's "provider". Two identities that both say "google" give "google"
// twice.
std::vector<std::string> providers_of(json::Value const& user)
{
    json::Value const* const metadata = member_of(&user, "app_metadata");
    std::vector<std::string> providers;
    if (auto const* listed = member_of(metadata, "providers"); listed && listed->is_array()) {
        for (auto const& item : *listed)
            if (item.is_string())
                providers.push_back(item.get<std::string>());
        // A list that is empty or holds no strings, such as [null], falls through to the next
        // source.
        if (!providers.empty())
            return providers;
    }
    if (auto const* one = member_of(metadata, "provider"); one && one->is_string())
        return { one->get<std::string>() };
    if (auto const* identities = member_of(&user, "identities"); identities && identities->is_array()) {
        for (auto const& identity : *identities)
            if (auto const* provider = member_of(&identity, "provider"); provider && provider->is_string())
                providers.push_back(provider->get<std::string>());
    }
    return providers;
}

} // namespace

AccountInfo account_info_from_user(json::Value const& user)
{
    AccountInfo info;
    // An empty address leaves the field unset, so a reader needs to test only for presence.
    if (auto const* email = member_of(&user, "email");
        email && email->is_string() && !email->get_ref<std::string const&>().empty())
        info.email = email->get<std::string>();
    if (auto const* anonymous = member_of(&user, "is_anonymous"); anonymous && anonymous->is_boolean())
        info.is_anonymous = anonymous->get<bool>();
    info.providers = providers_of(user);
    return info;
}

Result<AccountInfo> fetch_user(AccountServices const& services, BackendConfig const& config,
                               std::string_view access_token)
{
    auto request = auth_request(http::Method::get, config, "/auth/v1/user");
    request.bearer_auth(access_token);
    http::Response response = TRY(services.http.send(request));
    if (!response.is_success())
        return fail("get_account_info failed ({})", http::status_text(response.status()));
    json::Value const user = TRY(response.json());
    return account_info_from_user(user);
}

Result<std::string> get_account_info(AccountServices const& services)
{
    SignedInCall const call = TRY(require_session(services));
    AccountInfo const info = TRY(fetch_user(services, call.config, call.access_token));
    return json::to_compact(info);
}

Result<std::string> delete_account(AccountServices const& services, AppHandle& app)
{
    // The session comes first because the request must carry the token of the account being
    // deleted.
    SignedInCall const call = TRY(require_session(services));
    auto const request =
        function_request(http::Method::post, call.config, "/functions/v1/delete-account", call.access_token);
    http::Response response = TRY(services.http.send(request));
    if (!response.is_success())
        return fail("Account deletion failed ({}): {}", http::status_text(response.status()),
                    body_text_or_empty(response));
    BackendConfig const config = TRY(services.backend_config());
    // Runs only once the backend has confirmed the deletion; a refused request returns above and
    // leaves the session as it was. The change is announced after the replacement succeeds, so
    // listeners find the new session in place.
    TRY(replace_with_anonymous_session(services, config));
    emit_account_changed(app);
    return session_status_json(true);
}

} // namespace korivane
