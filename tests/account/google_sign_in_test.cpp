/*
 * Runs the Google sign-in against a scripted backend, with a callback playing the browser, and
 * checks its errors, requests, opened windows and events. A test sets the app's url_opener and
 * starts the sign-in; the opener works out the redirect address and sends a real HTTP request to
 * the loopback listener before it returns. With a session held, the sign-in first tries to link
 * the identity and can fall back to a plain sign-in, so the session has to be put in place before
 * the run.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "account/google_sign_in.h"
#include "account_fixture.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using test::AccountFixture;
using test::held_session;
using test::hosted_token_reply;
using test::ScriptedResponse;

// Binding to port 0 lets the kernel choose an unused port. Only the number is returned: the probe
// socket ends with the function, so that the listener can bind the port itself.
std::uint16_t free_port()
{
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The bind leaves the chosen port out of the local structure, so getsockname has to write it
    // back before it is read. The length goes in as the room available and comes back as the size
    // used.
    socklen_t length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The value of one query parameter of an address, decoded.
std::string query_value(std::string_view url, std::string_view key)
{
    // The name is matched together with its equals sign and the ? or & before it. Looking for
    // code_challenge therefore passes over code_challenge_method, and a name that merely ends in
    // the key does not match.
    std::string const marker = std::string(key) + "=";
    std::size_t start = url.find("?" + marker);
    if (start == std::string_view::npos)
        start = url.find("&" + marker);
    // A missing parameter gives the same empty string as one with an empty value.
    if (start == std::string_view::npos)
        return {};
    // The extra one is the ? or & in front of the marker.
    start += marker.size() + 1;
    // For the last parameter find gives npos, and the very large count that results is cut by
    // substr to the end of the address.
    return decode_query_value(url.substr(start, url.find('&', start) - start));
}

// A browser that follows the redirect to the loopback listener with the given query added.
std::string visit(std::string_view redirect_to, std::string_view added_query)
{
    // The query is joined with &, so the redirect address must already carry one. An address
    // without /callback makes substr throw.
    std::string const target =
        std::string(redirect_to.substr(redirect_to.find("/callback"))) + "&" + std::string(added_query);
    std::uint16_t const port =
        static_cast<std::uint16_t>(std::stoi(std::string(redirect_to.substr(redirect_to.find(":", 5) + 1))));
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT is used because ASSERT can only return from a void function, and this one returns the
    // reply.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(write_all(fd.get(), fmt::format("GET {} HTTP/1.1\r\n\r\n", target)).has_value());
    std::string reply;
    char buffer[4096];
    ssize_t got = 0;
    // Reading goes on until the listener closes the connection or an error comes, so the listener
    // must answer while the opener that called this is still running.
    while ((got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(got));
    return reply;
}

std::string const IDENTITY_TAKEN =
    "error=identity_already_exists&error_description=Identity+is+already+linked+"
    "to+another+user";

// The backend is scripted for both routes: a link request gets a consent address, and a code
// exchange gets a session whose access token is "google". Tests that need another answer replace
// the route.
struct GoogleFixture : AccountFixture {
    GoogleFixture()
        : AccountFixture(
              { { "GET /auth/v1/user/identities/authorize",
                  { ScriptedResponse::text(200, R"({"url":"https://consent.example/link"})") } },
                { "POST /auth/v1/token?grant_type=pkce", { hosted_token_reply("google", "google-r") } } })
    {}

    // A sign-in asked for now.
    Result<void> run() { return run_with(listener.sign_in_ticket()); }
    // The ticket is a parameter so that a test can take it first, do something else, and only then
    // start the sign-in.
    Result<void> run_with(CallbackListener::Ticket ticket)
    {
        return start_google_oauth(GoogleSignIn { .services = services(),
                                                 .app = app,
                                                 .listener = listener,
                                                 .listener_options = options,
                                                 .ticket = ticket });
    }

    // The redirect address the page at `url` would send the browser to.
    std::string redirect_of(std::string const& url) const
    {
        // The consent address has no redirect_to of its own. The sign-in gave it to the backend
        // when it asked for that address, so it is read from the latest such request.
        if (url.starts_with("https://consent.example/"))
            return query_value(requests_to("GET", "/auth/v1/user/identities/authorize").back().target,
                               "redirect_to");
        return query_value(url, "redirect_to");
    }

    CallbackListener listener;
    CallbackListener::Options options { .port = free_port(), .read_limit = std::chrono::milliseconds(500) };
};

// The held session makes the sign-in try the link first. The browser reports the identity as
// taken, a second window opens on the plain authorize address, and the code it brings is exchanged
// for the owner's session, which replaces the held one.
TEST(GoogleSignIn, ARefusedLinkSignsInToTheAccountThatOwnsTheIdentity)
{
    GoogleFixture f;
    f.sign_in->replace(held_session());
    f.app.url_opener = [&](std::string const& url) -> Result<void> {
        // The opener runs twice, and the address tells the two attempts apart: the consent page is
        // refused, the plain page returns a code.
        bool const linking = url.starts_with("https://consent.example/");
        visit(f.redirect_of(url), linking ? IDENTITY_TAKEN : "code=abc");
        return {};
    };
    auto const done = f.run();
    ASSERT_TRUE(done.has_value()) << done.error().render();

    ASSERT_EQ(f.app.opened_urls.size(), 2u);
    std::string const authorize = f.app.opened_urls[1];
    EXPECT_TRUE(authorize.starts_with(
        f.backend.base_url() + "/auth/v1/authorize?provider=google&response_type=code&code_challenge="))
        << authorize;
    EXPECT_NE(authorize.find("&code_challenge_method=S256&redirect_to=http%3A%2F%2Flocalhost%3A"),
              std::string::npos);
    // The replace flow made its own attempt: the verifier sent matches its challenge.
    auto const exchange = f.requests_to("POST", "/auth/v1/token");
    // The refused link brought no code, so the second attempt makes the only exchange.
    ASSERT_EQ(exchange.size(), 1u);
    auto const body = json::Value::parse(exchange[0].body);
    EXPECT_EQ(body["auth_code"], "abc");
    EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()),
              query_value(authorize, "code_challenge"));
    EXPECT_NE(
        query_value(authorize, "code_challenge"),
        query_value(f.requests_to("GET", "/auth/v1/user/identities/authorize")[0].target, "code_challenge"));

    EXPECT_EQ(f.sign_in->current()->access_token, "google");
    EXPECT_EQ(test::events_sent(f.app),
              (std::vector<std::string> { "oauth_second_window", "oauth_complete", "account_changed" }));
}

// No case here may reach the token exchange, send an event or open the way to a second sign-in.
TEST(GoogleSignIn, GoogleErrorsAndCancelsEndTheSignInWithTheirTexts)
{
    struct Case {
        char const* name;
        bool signed_in;
        std::function<void(GoogleFixture&, std::string const& url)> browser;
        std::string error;
        // One when a session is held, since only then is a link asked for; otherwise zero.
        std::size_t link_requests;
    };
    std::vector<Case> const cases {
        { "google refuses", true,
          [](GoogleFixture& f, std::string const& url) {
              // "Already done" contains one of the words of a refused link but not a second one,
              // so it ends the sign-in instead of starting the plain one. The description is shown
              // in place of the error code.
              visit(f.redirect_of(url), "error=access_denied&error_description=Already+done");
          },
          "Google sign-in failed: Already done", 1 },
        { "error without description", false,
          [](GoogleFixture& f, std::string const& url) { visit(f.redirect_of(url), "error=access_denied"); },
          "Google sign-in failed: access_denied", 0 },
        { "cancelled", false,
          [](GoogleFixture& f, std::string const&) { cancel_google_oauth(f.listener, f.options); },
          "no code in callback", 0 },
    };
    for (auto const& c : cases) {
        GoogleFixture f;
        if (c.signed_in)
            f.sign_in->replace(held_session());
        f.app.url_opener = [&](std::string const& url) -> Result<void> {
            c.browser(f, url);
            return {};
        };
        EXPECT_EQ(f.run().error().render(), c.error) << c.name;
        EXPECT_EQ(f.requests_to("GET", "/auth/v1/user/identities/authorize").size(), c.link_requests)
            << c.name;
        EXPECT_TRUE(f.requests_to("POST", "/auth/v1/token").empty()) << c.name;
        EXPECT_TRUE(test::events_sent(f.app).empty()) << c.name;
    }
}

// The panel asked for a sign-in and cancelled it while the sign-in was still asking the backend for
// the consent page: the cancel came after the sign-in's request, so the browser never opens and the
// sign-in ends as a cancelled one does. A sign-in asked for after the cancel goes ahead.
TEST(GoogleSignIn, ACancelAfterTheRequestEndsTheSignInBeforeItsBrowserOpens)
{
    GoogleFixture f;
    f.sign_in->replace(held_session());
    // Taken before the cancel, which is what makes the cancel apply to this sign-in.
    auto const asked = f.listener.sign_in_ticket();
    cancel_google_oauth(f.listener, f.options);
    // This browser would complete the sign-in, so a cancel that was ignored would show up as a
    // success.
    f.app.url_opener = [&](std::string const& url) -> Result<void> {
        visit(f.redirect_of(url), "code=abc");
        return {};
    };
    log::CaptureScope logs;
    auto const cancelled = f.run_with(asked);
    ASSERT_FALSE(cancelled.has_value()) << "the sign-in went ahead";
    EXPECT_EQ(cancelled.error().render(), "no code in callback");
    EXPECT_TRUE(f.app.opened_urls.empty());
    EXPECT_TRUE(f.requests_to("POST", "/auth/v1/token").empty());
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[oauth] the sign-in was cancelled before its browser opened"));

    // run() takes a new ticket after the cancel. The single opened address below belongs to this
    // second sign-in.
    EXPECT_TRUE(f.run().has_value());
    EXPECT_EQ(f.app.opened_urls.size(), 1u);
}

// Both runs use the same listener, so the second succeeds only if the failed one has let go of it.
TEST(GoogleSignIn, ABrowserThatCannotOpenReleasesTheClaimForTheNextTry)
{
    GoogleFixture f;
    f.app.url_opener = [](std::string const&) -> Result<void> { return fail("no handler for http"); };
    EXPECT_EQ(f.run().error().render(), "Failed to open browser: no handler for http");
    f.app.url_opener = [&](std::string const& url) -> Result<void> {
        visit(f.redirect_of(url), "code=abc");
        return {};
    };
    EXPECT_TRUE(f.run().has_value());
}

TEST(GoogleSignIn, AnUnavailableLinkFallsBackToThePlainSignIn)
{
    // The link fails in two ways: the backend refuses it, or it answers 200 with a url that is not
    // text. Neither may end the sign-in.
    for (auto const& link : { ScriptedResponse::text(401, R"({"msg":"bad jwt"})"),
                              ScriptedResponse::text(200, R"({"url":5})") }) {
        log::CaptureScope logs;
        GoogleFixture f;
        f.backend.route("GET /auth/v1/user/identities/authorize", { link });
        f.sign_in->replace(held_session());
        f.app.url_opener = [&](std::string const& url) -> Result<void> {
            visit(f.redirect_of(url), "code=abc");
            return {};
        };
        ASSERT_TRUE(f.run().has_value());
        // The link failed before it had an address to open, so the plain sign-in's window is the
        // only one.
        EXPECT_EQ(f.app.opened_urls.size(), 1u);
        EXPECT_TRUE(logs.contains(
            log::Level::warn, link.status == 401
                                  ? "[oauth] in-place link unavailable (identity-link init failed (401 "
                                    "Unauthorized): bad jwt); using replace flow"
                                  : "[oauth] in-place link unavailable (identity-link authorize returned no "
                                    "url); using replace flow"));
    }
}

// The code identity_already_exists is enough alone. Otherwise "already" has to come with a word
// such as "linked" or "registered", in any letter case, and the two may be split between code and
// description.
TEST(GoogleSignIn, RefusalTextsAndTheirWords)
{
    struct Case {
        char const* error;
        char const* description;
        bool refused;
    };
    for (auto const& c : std::vector<Case> {
             { "identity_already_exists", "", true },
             { "", "This identity is ALREADY Registered", true },
             { "already", "linked", true },
             { "already", "", false },
             { "", "exists", false },
         })
        EXPECT_EQ(identity_link_refused(c.error, c.description), c.refused)
            << c.error << " " << c.description;
    EXPECT_EQ(google_error_text("", ""), "Google sign-in failed.");
    // A space becomes %20, not a plus sign, and the tilde stays as it is.
    EXPECT_EQ(percent_encode("http://localhost:9876/callback?st=a b~"),
              "http%3A%2F%2Flocalhost%3A9876%2Fcallback%3Fst%3Da%20b~");
}

} // namespace
} // namespace korivane
