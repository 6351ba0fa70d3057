#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"

// A stand-in for the maker's hosted backend: the sign-up and token endpoints under /auth/v1/ and the
// relay function, answering the requests it receives in order with the scripted replies. Tests
// check which endpoint each request went to through paths().
namespace korivane::test {

// A token reply of the auth endpoints (sign-up and refresh).
ScriptedResponse hosted_token_reply(std::string_view access_token, std::string_view refresh_token,
                                    std::int64_t expires_in = 3600);

// A chat-shaped relay reply that calls navigate_step with the given arguments text.
ScriptedResponse
relay_tool_call_reply(std::string_view arguments, std::vector<HeaderLine> headers = {},
                      std::string_view model = "relay-model",
                      std::string_view usage = R"({"prompt_tokens":1200,"completion_tokens":80})");
// A Responses-shaped relay reply whose "output" holds the given items.
ScriptedResponse relay_responses_reply(std::string_view output_items, std::string_view usage = "{}");
// A chat-shaped relay reply whose message holds only text (the JSON string is escaped here).
ScriptedResponse relay_plain_text_reply(std::string_view content);
// 402 with {"error":"insufficient_coins"}.
ScriptedResponse relay_insufficient_coins_reply();
// A refusal or failure with a short JSON body.
ScriptedResponse hosted_error_reply(int status, std::string body = R"({"error":"nope"})");
// Accepts the connection and never answers.
ScriptedResponse stalled_reply();

// Arguments text of a one-step answer.
std::string one_step_arguments(std::string_view instruction);

// The replies of a backend that answers by method and path: "POST /auth/v1/signup", or with
// the query for the token grants ("POST /auth/v1/token?grant_type=pkce"). Each route answers its
// replies in order and repeats its last one; a request without a route gets a 500.
using HostedRoutes = std::map<std::string, std::vector<ScriptedResponse>, std::less<>>;

class FakeHostedBackend {
public:
    explicit FakeHostedBackend(std::vector<ScriptedResponse> script, FakeHttpServer::Options options = {})
        : m_server(std::move(script), options)
    {}
    // Answers by route rather than in order.
    struct ByRoute {};
    FakeHostedBackend(ByRoute, HostedRoutes routes);
    // Sets (or replaces) one route's replies.
    void route(std::string key, std::vector<ScriptedResponse> replies);

    // The base URL as configured ("http://127.0.0.1:<port>"), optionally with a trailing slash.
    std::string base_url(bool trailing_slash = false) const;
    // The PEM file of the CA to trust (TLS backends only).
    std::string ca_file() const { return m_server.ca_file(); }
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    // Lets one held body piece go.
    void release() { m_server.release(); }
    // Path and query of every request received, in order.
    std::vector<std::string> paths() const;

private:
    struct RouteTable {
        std::mutex mutex;
        std::map<std::string, std::deque<ScriptedResponse>, std::less<>> replies;
    };

    std::shared_ptr<RouteTable> m_routes = std::make_shared<RouteTable>();
    FakeHttpServer m_server;
};

} // namespace korivane::test
