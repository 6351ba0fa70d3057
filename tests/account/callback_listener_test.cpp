#include <future>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/callback_listener.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// A port that nothing listens on right now.
std::uint16_t free_port()
{
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

UniqueFd connect_to(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Everything the listener writes until it closes the connection.
std::string read_to_end(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        all.append(buffer, static_cast<std::size_t>(got));
    return all;
}

// Sends the bytes as one request over a raw socket and reads the whole reply.
std::string raw_exchange(std::uint16_t port, std::string_view request)
{
    UniqueFd fd = connect_to(port);
    EXPECT_TRUE(write_all(fd.get(), request).has_value());
    return read_to_end(fd.get());
}

std::string get(std::string_view target)
{
    return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target);
}

std::string page(CallbackPage which)
{
    std::string const html = render_callback_page(which);
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       html.size(), html);
}

std::string const NO_CONTENT = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
std::string const BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

TEST(OAuthAttempt, MatchesTheRfcVectorAndHasTheRightShape)
{
    // RFC 7636, Appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    for (int i = 0; i < 3; ++i) {
        OAuthAttempt const attempt = new_oauth_attempt(9876);
        EXPECT_EQ(attempt.verifier.size(), 86u);
        EXPECT_EQ(attempt.challenge.size(), 43u);
        EXPECT_EQ(attempt.challenge, pkce_challenge(attempt.verifier));
        EXPECT_EQ(attempt.nonce.size(), 32u);
        EXPECT_EQ(attempt.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(attempt.verifier.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(attempt.redirect_to, "http://localhost:9876/callback?st=" + attempt.nonce);
    }
    EXPECT_NE(new_oauth_attempt(9876).nonce, new_oauth_attempt(9876).nonce);
}

TEST(CallbackQuery, KeysAndValuesDecodeAsTheBrowserSentThem)
{
    struct Case {
        std::string query;
        std::optional<std::string> st, code, error;
        std::string description;
    };
    for (auto const& c : std::vector<Case> {
             { "st=n&code=a+b%2Bc%zz%4", "n", "a b+c%zz%4", std::nullopt, "" },
             { "error_code=first&error=second", std::nullopt, std::nullopt, "second", "" },
             { "error=second&error_code=first", std::nullopt, std::nullopt, "second", "" },
             { "error_code=only", std::nullopt, std::nullopt, "only", "" },
             { "error=e&error_description=Already+linked%21&ST=x&stray&code=1&code=2=3", std::nullopt, "2=3",
               "e", "Already linked!" },
             { "st=%FF", "\xEF\xBF\xBD", std::nullopt, std::nullopt, "" },
             { "", std::nullopt, std::nullopt, std::nullopt, "" },
         }) {
        CallbackQuery const parsed = parse_callback_query(c.query);
        EXPECT_EQ(parsed.st, c.st) << c.query;
        EXPECT_EQ(parsed.code, c.code) << c.query;
        EXPECT_EQ(parsed.error, c.error) << c.query;
        EXPECT_EQ(parsed.error_description, c.description) << c.query;
    }
}

TEST(CallbackServer, ClaimsFollowTheOneSignInAtATimeRule)
{
    CallbackServer server;
    auto first = server.claim_sign_in("one");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(
        server.claim_sign_in("two").error().render(),
        "A sign-in is already in progress — finish it in your browser, or wait a moment and try again.");

    // The first flow is gone without clearing its claim: the next one takes over.
    log::CaptureScope logs;
    first = fail("dropped");
    auto second = server.claim_sign_in("two");
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(logs.contains(log::Level::info, "[oauth] taking over an abandoned sign-in claim"));

    // A released claim ends the wait without a value.
    server.release_claim();
    EXPECT_EQ(second->try_recv().error(), RecvError::closed);
    EXPECT_EQ(server.deliver_callback(CallbackCode { "late" }), CallbackPage::expired);
}

TEST(CallbackServer, TheWaitEndsAtItsLimitOnTheClockAndReleasesTheClaim)
{
    ManualClock clock;
    CallbackServer server;
    auto receiver = server.claim_sign_in("n");
    ASSERT_TRUE(receiver.has_value());
    auto waited = std::async(std::launch::async, [&] { return wait_for_callback(server, *receiver, clock); });
    // The wait reads the clock when it begins: move it on until the wait has seen its limit pass.
    while (waited.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        clock.advance(std::chrono::seconds(240));
    auto const outcome = waited.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(
        outcome.error().render(),
        "Sign-in timed out — the browser did not come back within 4 minutes, and a Google sign-in stops "
        "being valid around that point. Press \"Continue with Google\" to start a fresh one.");
    EXPECT_EQ(server.deliver_callback(CallbackCode { "late" }), CallbackPage::expired);
}

class Listener : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = free_port();
        auto started = listener.ensure({ .port = port, .read_limit = std::chrono::milliseconds(300) });
        ASSERT_TRUE(started.has_value()) << started.error().render();
        server = *started;
    }

    std::uint16_t port = 0;
    CallbackListener listener;
    std::shared_ptr<CallbackServer> server;
};

TEST_F(Listener, AnswersEachRequestWithItsExactBytes)
{
    // Nothing waits: any callback gets the expired page, other paths 204.
    EXPECT_EQ(raw_exchange(port, get("/favicon.ico")), NO_CONTENT);
    EXPECT_EQ(raw_exchange(port, get("/callback?st=x&code=c")), page(CallbackPage::expired));

    auto receiver = server->claim_sign_in("nonce");
    ASSERT_TRUE(receiver.has_value());
    EXPECT_EQ(raw_exchange(port, get("/callback?code=c")), BAD_REQUEST);
    EXPECT_EQ(raw_exchange(port, get("/callback?st=other&code=c")), BAD_REQUEST);
    EXPECT_EQ(raw_exchange(port, get("/favicon.ico")), NO_CONTENT);
    // The first visit without code or error gets the fragment bounce and the sign-in keeps waiting.
    EXPECT_EQ(raw_exchange(port, get("/callback?st=nonce")), page(CallbackPage::bounce));
    EXPECT_EQ(receiver->try_recv().error(), RecvError::empty);
    // A path that only begins with the callback's counts as the callback; code wins over error.
    EXPECT_EQ(raw_exchange(port, get("/callbackx?st=nonce&error=e&code=a%2Bb")), page(CallbackPage::done));
    EXPECT_EQ(receiver->try_recv().value(), CallbackOutcome(CallbackCode { "a+b" }));
    EXPECT_EQ(raw_exchange(port, "GET\t/callback?st=nonce  HTTP/1.1\n\n"), page(CallbackPage::already_done));
}

TEST_F(Listener, AVisitWithNeitherCodeNorErrorAfterTheBounceEndsTheWait)
{
    auto receiver = server->claim_sign_in("n");
    ASSERT_TRUE(receiver.has_value());
    EXPECT_EQ(raw_exchange(port, get("/callback?st=n")), page(CallbackPage::bounce));
    EXPECT_EQ(raw_exchange(port, get("/callback?st=n&state=1")), page(CallbackPage::done));
    ManualClock clock;
    EXPECT_EQ(wait_for_callback(*server, *receiver, clock).error().render(), "no code in callback");
}

TEST_F(Listener, JudgesAHeadCutShortOnWhatCameByItsReadLimitAndEscapesWhatItLogs)
{
    log::CaptureScope logs;
    // The request stops after the path and never ends its head: at the read limit it is judged on
    // what came, and no query reaches the listener.
    EXPECT_EQ(raw_exchange(port, "GET /stray\x01path"), NO_CONTENT);
    EXPECT_TRUE(logs.contains(log::Level::debug, "[oauth] ignoring stray loopback request: /stray\\x01path"));
}

// A browser with many cookies for the loopback host sends a head longer than one read. The whole head
// is read before the answer, so the page reaches the browser whole and the connection ends in order
// rather than being reset over bytes left unread.
TEST_F(Listener, ReadsAHeadLongerThanOneReadBeforeAnswering)
{
    auto receiver = server->claim_sign_in("nonce");
    ASSERT_TRUE(receiver.has_value());
    std::string const cookies = "Cookie: " + std::string(12 * 1024, 'c') + "\r\n";
    UniqueFd fd = connect_to(port);
    ASSERT_TRUE(write_all(fd.get(), "GET /callback?st=nonce&code=c HTTP/1.1\r\nHost: localhost\r\n" +
                                        cookies + "Accept: text/html\r\n\r\n")
                    .has_value());
    std::string reply;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(got));
    int const ended_by = got < 0 ? errno : 0;
    EXPECT_EQ(reply, page(CallbackPage::done));
    EXPECT_EQ(ended_by, 0) << os_error_text(ended_by);
    EXPECT_EQ(receiver->try_recv().value(), CallbackOutcome(CallbackCode { "c" }));
}

TEST_F(Listener, ClosesASilentConnectionAtItsReadLimitWithoutAReply)
{
    UniqueFd silent = connect_to(port);
    EXPECT_EQ(read_to_end(silent.get()), "");
}

// How many of the connections the listener has closed, waiting until at least `wanted` are or the
// limit has passed.
std::size_t closed_by_listener(std::vector<UniqueFd> const& connections, std::size_t wanted,
                               std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::vector<bool> closed(connections.size(), false);
    std::size_t count = 0;
    while (true) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            char byte = 0;
            if (!closed[i] && ::recv(connections[i].get(), &byte, 1, MSG_DONTWAIT) == 0) {
                closed[i] = true;
                ++count;
            }
        }
        if (count >= wanted || std::chrono::steady_clock::now() > deadline)
            return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(CallbackListenerFlood, SilentConnectionsTakeAFewPlacesAndTheSignInStillCompletes)
{
    std::uint16_t const port = free_port();
    CallbackListener listener;
    // The real read limit: a silent connection may hold its place for 10 s.
    CallbackListener::Options const options { .port = port };
    ASSERT_EQ(options.read_limit, std::chrono::seconds(10));
    auto started = listener.ensure(options);
    ASSERT_TRUE(started.has_value()) << started.error().render();
    auto receiver = (*started)->claim_sign_in("nonce");
    ASSERT_TRUE(receiver.has_value());

    std::vector<UniqueFd> flood;
    for (int i = 0; i < 200; ++i)
        flood.push_back(connect_to(port));
    // The browser comes back while they all wait.
    EXPECT_EQ(raw_exchange(port, get("/callback?st=nonce&code=c")), page(CallbackPage::done));
    EXPECT_EQ(receiver->try_recv().value(), CallbackOutcome(CallbackCode { "c" }));
    // All but the few places were closed at once, without a reply, long before their read limit.
    std::size_t const kept = options.connections_at_once;
    EXPECT_GE(closed_by_listener(flood, flood.size() - kept, std::chrono::seconds(5)), flood.size() - kept);
}

TEST(CallbackListenerStart, APortInUseIsReportedAndTheNextStartBindsAgain)
{
    std::uint16_t const port = free_port();
    CallbackListener::Options const options { .port = port, .read_limit = std::chrono::milliseconds(300) };
    {
        CallbackListener holder;
        ASSERT_TRUE(holder.ensure(options).has_value());
        CallbackListener second;
        EXPECT_EQ(
            second.ensure(options).error().render(),
            fmt::format("Port {} is already in use, so Google sign-in cannot start. Close whatever is using "
                        "it, or sign in with an email address instead.",
                        port));
        // Started once: later calls answer the same server.
        EXPECT_EQ(*holder.ensure(options), *holder.ensure(options));
    }
    CallbackListener after;
    EXPECT_TRUE(after.ensure(options).has_value());
}

} // namespace
} // namespace korivane
