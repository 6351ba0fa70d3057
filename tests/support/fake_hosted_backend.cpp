/*
 * Scripts the JSON replies of a hosted sign-in and model relay, and serves them by route. The
 * reply builders return ready responses that share one content type header. A test groups them
 * under "METHOD path" keys; for a request, the server's callback builds the same kind of key and
 * takes the next reply from that route's queue. The callback and route() work on one table under
 * its mutex, so routes can be changed while the server runs.
 */
#include "support/fake_hosted_backend.h"

#include <nlohmann/json.hpp>

namespace korivane::test {

namespace {

std::vector<HeaderLine> json_headers(std::vector<HeaderLine> extra = {})
{
    // The content type goes in front, and the caller's headers follow in their given order.
    extra.insert(extra.begin(), { "Content-Type", "application/json" });
    return extra;
}

} // namespace

ScriptedResponse hosted_token_reply(std::string_view access_token, std::string_view refresh_token,
                                    std::int64_t expires_in)
{
    nlohmann::json const body = { { "access_token", access_token },
                                  { "refresh_token", refresh_token },
                                  { "expires_in", expires_in },
                                  { "token_type", "bearer" },
                                  { "user", { { "id", "user-1" }, { "is_anonymous", true } } } };
    return ScriptedResponse::text(200, body.dump(), json_headers());
}

ScriptedResponse relay_tool_call_reply(std::string_view arguments, std::vector<HeaderLine> headers,
                                       std::string_view model, std::string_view usage)
{
    // `arguments` goes in as a string, not as nested JSON, so the client has to parse it a second
    // time. Text that is not valid JSON can therefore be passed to test that step.
    nlohmann::json const call = { { "id", "call_1" },
                                  { "type", "function" },
                                  { "function",
                                    { { "name", "navigate_step" }, { "arguments", arguments } } } };
    // `usage`, unlike `arguments`, is parsed here and nested as JSON, so malformed text throws in
    // the test before any reply exists.
    nlohmann::json const body = {
        { "model", model },
        { "choices", nlohmann::json::array({ { { "index", 0 },
                                               { "message",
                                                 { { "role", "assistant" },
                                                   { "content", nullptr },
                                                   { "tool_calls", nlohmann::json::array({ call }) } } },
                                               { "finish_reason", "tool_calls" } } }) },
        { "usage", nlohmann::json::parse(usage) },
    };
    return ScriptedResponse::text(200, body.dump(), json_headers(std::move(headers)));
}

ScriptedResponse relay_responses_reply(std::string_view output_items, std::string_view usage)
{
    // The two fragments are spliced in as they stand, without parsing. They must be complete JSON
    // values for the body to be valid, and their key order and spacing reach the client unchanged.
    std::string body = R"({"model":"relay-model","output":)";
    body += output_items;
    body += R"(,"usage":)";
    body += usage;
    body += "}";
    return ScriptedResponse::text(200, std::move(body), json_headers());
}

ScriptedResponse relay_plain_text_reply(std::string_view content)
{
    // Carries the answer as message content with no tool_calls, and leaves out the usage and
    // finish_reason that relay_tool_call_reply sends.
    nlohmann::json const body = {
        { "model", "relay-model" },
        { "choices",
          nlohmann::json::array({ { { "message", { { "role", "assistant" }, { "content", content } } } } }) },
    };
    return ScriptedResponse::text(200, body.dump(), json_headers());
}

ScriptedResponse relay_insufficient_coins_reply()
{
    return ScriptedResponse::text(402, R"({"error":"insufficient_coins"})", json_headers());
}

ScriptedResponse hosted_error_reply(int status, std::string body)
{
    return ScriptedResponse::text(status, std::move(body), json_headers());
}

ScriptedResponse stalled_reply()
{
    ScriptedResponse response;
    response.never_answer = true;
    return response;
}

std::string one_step_arguments(std::string_view instruction)
{
    // Returned as text, so it can be passed directly as the `arguments` of relay_tool_call_reply.
    nlohmann::json const answer = {
        { "steps", nlohmann::json::array({ { { "instruction", instruction }, { "checkpoint", true } } }) },
        { "state_summary", "GOAL: test" },
        { "needs_input", false },
    };
    return answer.dump();
}

std::string FakeHostedBackend::base_url(bool trailing_slash) const
{
    std::string url = m_server.url("/");
    if (!trailing_slash)
        url.pop_back();
    return url;
}

std::vector<std::string> FakeHostedBackend::paths() const
{
    // Targets are listed with their query strings, unlike the keys that routes are matched by.
    std::vector<std::string> paths;
    for (auto const& request : m_server.requests())
        paths.push_back(request.target);
    return paths;
}

namespace {

// "METHOD path", the query kept only for the token grants, whose grant type is the route.
std::string route_key(RecordedRequest const& request)
{
    // "GET /items?limit=1" becomes "GET /items", while "POST /auth/v1/token?grant_type=password"
    // stays whole. Without a '?' find returns npos, and substr then keeps the full target.
    std::string_view target = request.target;
    if (!target.starts_with("/auth/v1/token?"))
        target = target.substr(0, target.find('?'));
    return request.method + " " + std::string(target);
}

} // namespace

// The callback copies the pointer m_routes while m_server is being constructed, so m_routes has to
// be declared before m_server in the class. Because the pointer and not the table is copied, later
// route() calls take effect for it.
FakeHostedBackend::FakeHostedBackend(ByRoute, HostedRoutes routes)
    : m_server({}, FakeHttpServer::Options { .tls = false,
                                             .route = [table = m_routes](RecordedRequest const& request) {
                                                 std::lock_guard lock(table->mutex);
                                                 auto const found = table->replies.find(route_key(request));
                                                 // An unknown key and a route with an empty queue are
                                                 // treated alike: the callback hands back no reply.
                                                 if (found == table->replies.end() || found->second.empty())
                                                     return std::optional<ScriptedResponse>();
                                                 ScriptedResponse reply = found->second.front();
                                                 // The last reply stays in the queue and repeats.
                                                 // With replies A and B, the first request gets A and
                                                 // every later one B. The reply is copied out above,
                                                 // before pop_front destroys the queued one.
                                                 if (found->second.size() > 1)
                                                     found->second.pop_front();
                                                 return std::optional(reply);
                                             } })
{
    // The table is filled after the server has been constructed, through the same locked path that
    // tests use later. A key that occurs twice keeps its later list.
    for (auto& [key, replies] : routes)
        route(key, std::move(replies));
}

// The key must have the form route_key produces, so a query belongs in it for the token grants
// alone; any other key with a query would not match.
void FakeHostedBackend::route(std::string key, std::vector<ScriptedResponse> replies)
{
    std::lock_guard lock(m_routes->mutex);
    // Replaces the route's whole queue, so replies not yet served are dropped and the new list
    // starts from its first one.
    m_routes->replies[std::move(key)] = std::deque<ScriptedResponse>(replies.begin(), replies.end());
}

} // namespace korivane::test
