#pragma once

#include <string>
#include <string_view>

#include "util/http.h"
#include "util/result.h"

namespace korivane {

// Where the hosted backend is and the publishable key its auth service wants.
struct BackendConfig {
    std::string base_url;
    std::string anon_key;
};

// The client every account call goes out on. The calls run while a sign-in refresh may be waited
// for, so they carry the refresh's limits rather than none.
Result<http::HttpClient> account_http_client();

// A request to the backend's auth service: the address joined to the base URL and the `apikey`
// header first.
http::Request auth_request(http::Method method, BackendConfig const& config, std::string_view path);
// A request to one of the backend's functions: the address and the bearer token, no `apikey`.
http::Request function_request(http::Method method, BackendConfig const& config, std::string_view path,
                               std::string_view access_token);

// The reason a refused reply gives: "error_description", "msg", "message" or "error" of a JSON
// object body, the first that is a non-empty text; else the body as it stands.
std::string backend_error_text(std::string_view body);
// The same for a reply whose body has not been read; a body that cannot be read counts as empty.
std::string backend_error_text(http::Response& response);

// The body as text, empty when it cannot be read.
std::string body_text_or_empty(http::Response& response);

} // namespace korivane
