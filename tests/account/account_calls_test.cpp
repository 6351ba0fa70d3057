/*
 * Runs the account calls against a scripted local backend and checks what they send, what they
 * report and what they leave in the stored sign-in. A test builds a fixture from a table of
 * routes, puts a session into its sign_in, makes the calls and then reads the requests the backend
 * recorded. Expiry is set relative to the fixed time NOW, so whether a refresh is due does not
 * depend on the real clock. The later tests cover the refresh itself: when it starts, how it
 * fails, and that concurrent callers share it.
 */
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "account/account_info.h"
#include "account/coins.h"
#include "account/email_sign_in.h"
#include "account/google_sign_in.h"
#include "account/session_commands.h"
#include "account_fixture.h"
#include "router/clients/relay_client.h"
#include "util/log_capture.h"
#include "util/text.h"

namespace korivane {
namespace {

using test::AccountFixture;
using test::held_session;
using test::hosted_error_reply;
using test::hosted_token_reply;
using test::NOW;
using test::ScriptedResponse;

ScriptedResponse json_reply(int status, std::string body)
{
    return ScriptedResponse::text(status, std::move(body), { { "Content-Type", "application/json" } });
}

// A backend on which every call of the account code succeeds.
test::HostedRoutes accepting_routes()
{
    // The three token grants share one path and differ only in grant_type, so their keys include
    // the query. The tests look requests up by the path alone.
    return {
        { "POST /auth/v1/signup", { hosted_token_reply("anon-access", "anon-refresh") } },
        { "POST /auth/v1/token?grant_type=refresh_token",
          { hosted_token_reply("renewed", "renewed-refresh") } },
        { "POST /auth/v1/token?grant_type=password", { hosted_token_reply("pw-access", "pw-refresh") } },
        { "POST /auth/v1/token?grant_type=pkce", { hosted_token_reply("google-access", "google-refresh") } },
        { "PUT /auth/v1/user", { json_reply(200, "{}") } },
        { "GET /auth/v1/user",
          { json_reply(
              200, R"({"email":"a@b.c","is_anonymous":false,"app_metadata":{"providers":["email"]}})") } },
        { "POST /auth/v1/resend", { json_reply(200, "{}") } },
        { "POST /auth/v1/verify", { hosted_token_reply("otp-access", "otp-refresh") } },
        { "POST /auth/v1/recover", { json_reply(200, "{}") } },
        { "GET /auth/v1/user/identities/authorize",
          { json_reply(200, R"({"url":"https://consent.example/"})") } },
        { "POST /auth/v1/logout", { ScriptedResponse::text(204, "") } },
        { "POST /functions/v1/delete-account", { json_reply(200, "{}") } },
        { "GET /functions/v1/relay",
          { json_reply(200, R"({"tier":"paid","coin_balance_microdollars":125000})") } },
        { "POST /functions/v1/create-checkout", { json_reply(200, R"({"url":"https://pay.example/"})") } },
    };
}

// The names among apikey, Authorization and Content-Type, in the order the request sent them.
std::vector<std::string> account_headers(test::RecordedRequest const& request)
{
    // The outer loop runs over the request's headers, which preserves the order sent. A header
    // sent twice is listed twice and so fails the comparison, while headers outside the three
    // known names are ignored.
    std::vector<std::string> names;
    for (auto const& [name, value] : request.headers)
        for (std::string_view known : { "apikey", "Authorization", "Content-Type" })
            if (to_lower_ascii(name) == to_lower_ascii(known))
                names.emplace_back(known);
    return names;
}

// Pins the wire format of the account calls, one table row per call. Besides the headers and body,
// the rows fix how input is cleaned: e-mail addresses and the one-time code lose surrounding white
// space, while the password " pw " is sent with its spaces.
TEST(AccountCalls, EachCallSendsItsMethodPathHeadersAndBodyExactly)
{
    struct Case {
        char const* method;
        char const* path;
        std::function<void(AccountFixture&)> run;
        std::vector<std::string> headers;
        std::string body;
        // True when the request must carry the access token of the held session; for the other
        // rows the header list already shows that Authorization is absent.
        bool bearer;
    };
    using Fixture = AccountFixture;
    std::vector<Case> const cases {
        { "POST",
          "/auth/v1/signup",
          [](Fixture& f) {
              (void)anonymous_sign_up(f.services().http, { f.backend.base_url(), "anon-key" }, f.clock);
          },
          { "apikey", "Content-Type" },
          R"({"data":{}})",
          false },
        { "POST",
          "/auth/v1/token",
          [](Fixture& f) {
              // Overrides the held session with one that has 10 seconds left, which is inside the
              // refresh window. With the held session left in place this row would not be testing
              // the refresh of "old-refresh".
              f.sign_in->replace({ "old", "old-refresh", NOW + 10 });
              (void)fresh_session(f.services());
          },
          { "apikey", "Content-Type" },
          R"({"refresh_token":"old-refresh"})",
          false },
        { "POST",
          "/auth/v1/token",
          [](Fixture& f) { (void)sign_in_email(f.services(), f.app, " a@b.c ", " pw "); },
          { "apikey", "Content-Type" },
          R"({"email":"a@b.c","password":" pw "})",
          false },
        { "POST",
          "/auth/v1/token",
          [](Fixture& f) {
              (void)exchange_pkce_code(f.services(), { f.backend.base_url(), "anon-key" }, "abc", "verifier");
          },
          { "apikey", "Content-Type" },
          R"({"auth_code":"abc","code_verifier":"verifier"})",
          false },
        { "PUT",
          "/auth/v1/user",
          [](Fixture& f) { (void)sign_up_email(f.services(), " a@b.c\t", "secret"); },
          { "apikey", "Authorization", "Content-Type" },
          R"({"email":"a@b.c","password":"secret"})",
          true },
        { "GET",
          "/auth/v1/user",
          [](Fixture& f) { (void)get_account_info(f.services()); },
          { "apikey", "Authorization" },
          "",
          true },
        { "POST",
          "/auth/v1/resend",
          [](Fixture& f) { (void)resend_email_otp(f.services(), "a@b.c"); },
          { "apikey", "Authorization", "Content-Type" },
          R"({"email":"a@b.c","type":"email_change"})",
          true },
        { "POST",
          "/auth/v1/verify",
          [](Fixture& f) { (void)verify_email_otp(f.services(), f.app, "a@b.c", " 123456 "); },
          { "apikey", "Content-Type" },
          R"({"email":"a@b.c","token":"123456","type":"email_change"})",
          false },
        { "POST",
          "/auth/v1/recover",
          [](Fixture& f) { (void)request_password_reset(f.services(), " a@b.c "); },
          { "apikey", "Content-Type" },
          R"({"email":"a@b.c"})",
          false },
        { "GET",
          "/auth/v1/user/identities/authorize",
          [](Fixture& f) {
              // The failing opener keeps the test from launching a real browser. The sign-in
              // cannot complete, but the row only needs the request for the consent URL, which is
              // sent before that.
              f.app.url_opener = [](std::string const&) -> Result<void> { return fail("no browser"); };
              CallbackListener listener;
              (void)start_google_oauth(GoogleSignIn { f.services(), f.app, listener, { .port = 0 } });
          },
          { "apikey", "Authorization" },
          "",
          true },
        { "POST",
          "/auth/v1/logout",
          [](Fixture& f) { (void)sign_out(f.services(), f.app); },
          { "apikey", "Authorization" },
          "",
          true },
        { "POST",
          "/functions/v1/delete-account",
          [](Fixture& f) { (void)delete_account(f.services(), f.app); },
          { "Authorization" },
          "",
          true },
        { "GET",
          "/functions/v1/relay",
          [](Fixture& f) { (void)get_balance(f.services()); },
          { "Authorization" },
          "",
          true },
        { "POST",
          "/functions/v1/create-checkout",
          [](Fixture& f) { (void)create_checkout(f.services(), 0); },
          { "Authorization", "Content-Type" },
          R"({"amount_usd":20.0})",
          true },
    };
    for (auto const& c : cases) {
        // The body is part of the trace because several rows share POST /auth/v1/token and would
        // otherwise look alike in a failure.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        // A new fixture per row keeps the recorded requests and the sign-in of one call from
        // leaking into the next.
        AccountFixture f(accepting_routes());
        // Must come before run, so that a row needing another session can replace this one.
        f.sign_in->replace(held_session());
        c.run(f);
        auto const sent = f.requests_to(c.method, c.path);
        // An ASSERT, since front() on an empty list would be undefined behaviour.
        ASSERT_FALSE(sent.empty());
        // Only the first request with this method and path is compared; requests to other paths
        // during the same call do not fail the row.
        auto const& request = sent.front();
        EXPECT_EQ(account_headers(request), c.headers);
        EXPECT_EQ(request.body, c.body);
        // The key belongs to the /auth/v1/ calls. The /functions/v1/ calls must leave it out and
        // identify themselves by the bearer token alone.
        if (std::string_view(c.path).starts_with("/auth/v1/")) {
            EXPECT_EQ(request.header("apikey"), "anon-key");
        } else {
            EXPECT_EQ(request.header("apikey"), std::nullopt);
        }
        if (c.bearer) {
            EXPECT_EQ(request.header("Authorization"), "Bearer held-access");
        }
        if (!c.body.empty()) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
}

// Comparing the whole target catches a doubled slash as well as a missing one.
TEST(AccountCalls, ABaseUrlWithATrailingSlashGetsOneSlashBeforeThePath)
{
    AccountFixture f(accepting_routes());
    auto const signed_up = anonymous_sign_up(f.services().http, { f.backend.base_url(true), "k" }, f.clock);
    // Stops here on failure and prints the error, before at(0) could throw because nothing was
    // recorded.
    ASSERT_TRUE(signed_up.has_value()) << signed_up.error().render();
    EXPECT_EQ(f.backend.requests().at(0).target, "/auth/v1/signup");
}

TEST(AccountTexts, StatusesAndBackendReasonsReadAsThePanelShowsThem)
{
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(http::status_text(422), "422 Unprocessable Entity");
    // A code without a known reason phrase still gets a readable text instead of an empty one.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");

    struct Case {
        std::string body;
        std::string text;
    };
    // The rows fix how a message is chosen from a backend's error body. An empty msg is passed
    // over for message, a number in error_description is passed over for error, and
    // error_description wins over msg. With no usable field, or when the body is an array, plain
    // words or empty, the body itself comes back unchanged.
    for (auto const& c : std::vector<Case> {
             { R"({"msg":"","message":"the message"})", "the message" },
             { R"({"error_description":5,"error":"the error"})", "the error" },
             { R"({"error_description":"first","msg":"second"})", "first" },
             { R"({"msg":"","error":""})", R"({"msg":"","error":""})" },
             { R"(["error"])", R"(["error"])" },
             { "plain words", "plain words" },
             { "", "" },
         })
        EXPECT_EQ(backend_error_text(c.body), c.text) << c.body;
}

TEST(AccountConfiguration, AMissingConfigurationStopsEveryCallBeforeItIsSent)
{
    AccountFixture f(accepting_routes());
    f.sign_in->replace(held_session());
    // Cleared before services() is called, so the calls below see the missing configuration
    // although a session is held.
    f.configured = false;
    auto const services = f.services();
    EXPECT_EQ(sign_out(services, f.app).error().render(), "SUPABASE_URL not configured");
    EXPECT_EQ(get_balance(services).error().render(), "SUPABASE_URL not configured");
    EXPECT_EQ(verify_email_otp(services, f.app, "a", "1").error().render(), "SUPABASE_URL not configured");
    // The errors alone would not show that nothing was sent, nor that the failed sign-out changed
    // nothing. The held session must survive and no event may reach the app, so the configuration
    // has to be checked before any local state is touched.
    EXPECT_TRUE(f.backend.requests().empty());
    EXPECT_EQ(f.sign_in->current(), held_session());
    EXPECT_TRUE(test::events_sent(f.app).empty());
}

TEST(FreshSession, RefreshesFromAMinuteBeforeExpiryAndNotEarlier)
{
    // The two values sit on either side of the limit: with 60 seconds left the token is renewed by
    // one request, with 61 the old token is returned and the backend is not contacted.
    for (std::int64_t const left : { 60, 61 }) {
        AccountFixture f(accepting_routes());
        f.sign_in->replace({ "old", "old-refresh", NOW + left });
        auto const token = fresh_session(f.services());
        ASSERT_TRUE(token.has_value()) << token.error().render();
        EXPECT_EQ(*token, left == 60 ? "renewed" : "old") << left;
        EXPECT_EQ(f.backend.requests().size(), left == 60 ? 1u : 0u) << left;
    }
    // This fixture is given no session, so the call must fail with its own message rather than
    // attempt a refresh.
    AccountFixture nobody;
    EXPECT_EQ(fresh_session(nobody.services()).error().render(), "Not signed in");
}

TEST(FreshSession, ARefusedRefreshNestsBothTextsAndKeepsTheSignIn)
{
    AccountFixture f({ { "POST /auth/v1/token?grant_type=refresh_token",
                         { json_reply(400, R"({"error":"invalid_grant"})") } } });
    // Expires exactly at NOW, so a refresh is due and the scripted refusal is reached.
    SupabaseSession const expiring { "old", "old-refresh", NOW };
    f.sign_in->replace(expiring);
    // The prefix appears twice on purpose: the inner text names the status and quotes the body,
    // and the caller wraps it in its own "Session refresh failed". Flattening the two would change
    // the text this test fixes.
    EXPECT_EQ(
        fresh_session(f.services()).error().render(),
        R"(Session refresh failed: Session refresh failed (400 Bad Request): {"error":"invalid_grant"})");
    // A refusal must not sign the user out; the old session stays as it was, refresh token
    // included.
    EXPECT_EQ(f.sign_in->current(), expiring);
}

TEST(FreshSession, AStalledRefreshEndsAtItsLimitAndKeepsTheSignIn)
{
    AccountFixture f({ { "POST /auth/v1/token?grant_type=refresh_token", { test::stalled_reply() } } });
    // Shortens the limit so that the stalled reply ends the call quickly; the real limit is
    // checked separately at the end of the test.
    f.http_options.timeout = std::chrono::milliseconds(300);
    SupabaseSession const expiring { "old", "old-refresh", NOW };
    f.sign_in->replace(expiring);
    auto const token = fresh_session(f.services());
    ASSERT_FALSE(token.has_value());
    // Only the prefix is fixed, since what follows describes the timeout in words this test does
    // not depend on.
    EXPECT_TRUE(token.error().render().starts_with("Session refresh failed: ")) << token.error().render();
    EXPECT_EQ(f.sign_in->current(), expiring);
    // Every account call carries the refresh's limits, not none.
    EXPECT_EQ(session_refresh_http_options().timeout, std::chrono::milliseconds(SESSION_REFRESH_TIMEOUT));
}

// Three callers find the same expiring session at once. If two of them refreshed on their own, the
// backend would record a second token request, so the count below is the heart of the test.
TEST(FreshSession, AccountCallsAndTheRelayShareOneRefreshOfAnExpiringSignIn)
{
    auto slow_refresh = hosted_token_reply("renewed", "renewed-refresh");
    // Holding back the first part of the reply for 300 ms keeps the refresh in flight long enough
    // for the other callers to arrive and have to wait for it.
    slow_refresh.body.front().delay = std::chrono::milliseconds(300);
    auto routes = accepting_routes();
    routes["POST /auth/v1/token?grant_type=refresh_token"] = { slow_refresh };
    AccountFixture f(std::move(routes));
    // With 30 seconds left the token is still valid but already inside the one-minute window, so
    // each caller has reason to refresh.
    f.sign_in->replace({ "old", "old-refresh", NOW + 30 });
    // The relay client is handed the fixture's own sign_in, the same object the account calls use.
    // With a separate one it could not join their refresh.
    auto relay = new_managed_client(ManagedClientSettings { .supabase_url = f.backend.base_url(),
                                                            .anon_key = "anon-key",
                                                            .ca_file = std::nullopt,
                                                            .clock = &f.clock },
                                    f.sign_in);
    ASSERT_TRUE(relay.has_value());

    auto const services = f.services();
    // The async policy forces a thread per call. Under the default policy a call may be deferred
    // until get(), and the three would then run one after another without ever overlapping.
    auto balance = std::async(std::launch::async, [&] { return get_balance(services); });
    auto account = std::async(std::launch::async, [&] { return get_account_info(services); });
    auto relayed = std::async(std::launch::async, [&] { return (*relay)->ensure_relay_session(); });
    // Waiting for the three results first means the calls have finished before the recorded
    // requests are counted.
    EXPECT_TRUE(balance.get().has_value());
    EXPECT_TRUE(account.get().has_value());
    EXPECT_TRUE(relayed.get().has_value());

    EXPECT_EQ(f.requests_to("POST", "/auth/v1/token").size(), 1u);
    // Requests without Authorization, such as the refresh itself, are skipped. A bearer of "old"
    // here would mean that a caller went ahead without waiting for the shared refresh.
    for (auto const& request : f.backend.requests())
        if (request.header("Authorization")) {
            EXPECT_EQ(request.header("Authorization"), "Bearer renewed") << request.target;
        }
    // The renewed token must also be stored, or the next call would find the expiring session
    // again.
    EXPECT_EQ(f.sign_in->current()->access_token, "renewed");
}

} // namespace
} // namespace korivane
