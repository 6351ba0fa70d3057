/*
 * Builds the requests that account code sends to the hosted backend and turns refused replies into
 * readable text. Auth requests carry the publishable key, and their caller adds a bearer token
 * where one is needed; function requests get the token here.
 */
#include "account/backend_call.h"

#include "account/supabase_session.h"

namespace korivane {

Result<http::HttpClient> account_http_client()
{
    return http::HttpClient::create(session_refresh_http_options());
}

http::Request auth_request(http::Method method, BackendConfig const& config, std::string_view path)
{
    http::Request request(method, backend_url(config.base_url, path));
    request.header("apikey", config.anon_key);
    return request;
}

http::Request function_request(http::Method method, BackendConfig const& config, std::string_view path,
                               std::string_view access_token)
{
    http::Request request(method, backend_url(config.base_url, path));
    request.bearer_auth(access_token);
    return request;
}

std::string backend_error_text(std::string_view body)
{
    // With exceptions off, a body that is not JSON, such as an HTML error page, comes back as a
    // discarded value and is returned unchanged.
    json::Value const value = json::Value::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::string(body);
    // Order decides: {"msg":"","error":"denied"} skips the empty "msg" and gives "denied".
    for (char const* key : { "error_description", "msg", "message", "error" }) {
        auto const found = value.find(key);
        if (found != value.end() && found->is_string() && !found->get_ref<std::string const&>().empty())
            return found->get<std::string>();
    }
    return std::string(body);
}

std::string body_text_or_empty(http::Response& response)
{
    return response.text().value_or(std::string());
}

std::string backend_error_text(http::Response& response)
{
    return backend_error_text(body_text_or_empty(response));
}

} // namespace korivane
