/*
 * Runs HttpClient against a scripted local server and checks both ends: what the server recorded
 * of the request, and what the client made of the answer. A typical test scripts the replies,
 * builds a client with make_client, sends, and reads the body whole or step by step with next().
 * Streamed pieces can be held until server.release(), so a test decides what may have arrived at a
 * read instead of relying on timing. The cancellation test adds a second thread, which asks for
 * the stop once the kernel shows the reading thread blocked in poll().
 */
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/bounded_run.h"
#include "support/fake_http_server.h"
#include "support/file_contents.h"
#include "util/http.h"

namespace korivane::http {
namespace {

using namespace std::chrono_literals;
using test::BodyPiece;
using test::FakeHttpServer;
using test::ScriptedResponse;

HttpClient make_client(HttpOptions options = {})
{
    auto client = HttpClient::create(std::move(options));
    // EXPECT is used because ASSERT returns nothing and so does not compile in a function with a
    // result. The text after it is evaluated only when the check fails, so error() is not asked of
    // a client that was made.
    EXPECT_TRUE(client.has_value()) << client.error().render();
    return std::move(client).value();
}

// Reads the body piece by piece until it ends, failing the test on a deadline or an error.
std::vector<std::string> read_pieces(Response& response)
{
    std::vector<std::string> pieces;
    for (;;) {
        // With no deadline the wait is bounded by the client's own time-outs alone. A step that
        // holds no piece then ends the loop, and a failed one gives back the pieces read so far.
        auto step = response.next(std::nullopt);
        EXPECT_TRUE(step.has_value()) << step.error().render();
        if (!step)
            return pieces;
        if (auto* piece = std::get_if<std::string>(&*step))
            pieces.push_back(*piece);
        else
            return pieces;
    }
}

TEST(HttpStatus, TextHasTheStandardPhraseOrTheUnknownMarker)
{
    struct Case {
        int status;
        std::string_view expected;
    };
    // 299, 529 and 599 are numbers without a registered phrase, so they must give the marker and
    // not the phrase of a neighbouring status.
    for (auto const& c : std::vector<Case> { { 200, "200 OK" },
                                             { 400, "400 Bad Request" },
                                             { 401, "401 Unauthorized" },
                                             { 429, "429 Too Many Requests" },
                                             { 500, "500 Internal Server Error" },
                                             { 503, "503 Service Unavailable" },
                                             { 299, "299 <unknown status code>" },
                                             { 529, "529 <unknown status code>" },
                                             { 599, "599 <unknown status code>" } })
        EXPECT_EQ(status_text(c.status), c.expected);
}

TEST(HttpClient, SendsMethodPathHeadersAndJsonBody)
{
    FakeHttpServer server({ ScriptedResponse::text(200, R"({"ok":true})", { { "X-Reply", "yes" } }) });
    auto client = make_client({ .default_headers = { { "apikey", "anon" }, { "X-Shared", "default" } } });

    auto request = client.post(server.url("/auth/v1/token?grant_type=refresh_token"));
    // The name differs from the default "X-Shared" in case only. Header names ignore case, so this
    // value has to replace the default instead of being sent beside it.
    request.header("x-shared", "overridden")
        .bearer_auth("tok")
        .json(json::Value { { "b", 1 }, { "a", "é" } });
    auto response = client.send(request);
    ASSERT_TRUE(response.has_value()) << response.error().render();
    EXPECT_EQ(response->status(), 200);
    EXPECT_TRUE(response->is_success());
    EXPECT_EQ(response->header("x-reply"), "yes");
    auto body = response->json();
    ASSERT_TRUE(body.has_value()) << body.error().render();
    EXPECT_EQ((*body)["ok"], true);

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(seen.header("apikey"), "anon");
    EXPECT_EQ(seen.header("X-Shared"), "overridden");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a request with a body by itself and then hold the
    // body back for an interim answer.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.body, R"({"a":"é","b":1})");
}

TEST(HttpClient, RequestsWithoutJsonCarryNoInventedContentType)
{
    FakeHttpServer server({ ScriptedResponse::text(200, "a"), ScriptedResponse::text(200, "b") });
    auto client = make_client();

    ASSERT_TRUE(client.send(client.get(server.url("/tags"))).has_value());
    ASSERT_TRUE(client.send(client.post(server.url("/raw")).body("x=1")).has_value());

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "x=1");
    // libcurl labels a POST body as form data unless told otherwise. A raw body must go out
    // without that label, as the caller named no type.
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
}

TEST(HttpClient, MethodIsSentAsAsked)
{
    struct Case {
        Method method;
        std::optional<std::string> body;
        std::string expected_method;
    };
    // In libcurl, giving a request a body also turns it into a POST. The rows with a body under
    // GET, PUT, PATCH and DELETE show that the method asked for survives this, and the POST
    // without one shows that it does not fall back to GET.
    for (auto const& c : std::vector<Case> { { Method::get, std::nullopt, "GET" },
                                             { Method::get, "q=1", "GET" },
                                             { Method::post, std::nullopt, "POST" },
                                             { Method::post, "{}", "POST" },
                                             { Method::put, "{}", "PUT" },
                                             { Method::patch, "{}", "PATCH" },
                                             { Method::delete_, std::nullopt, "DELETE" },
                                             { Method::delete_, "{}", "DELETE" } }) {
        FakeHttpServer server({ ScriptedResponse::text(200, "ok") });
        auto client = make_client({ .timeout = 10s });
        Request request(c.method, server.url("/m"));
        // Without a body in the table the setter is not called at all, which keeps "no body" apart
        // from "an empty body".
        if (c.body)
            request.body(*c.body);
        auto response = client.send(request);
        ASSERT_TRUE(response.has_value()) << response.error().render();
        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.expected_method) << c.expected_method << " " << c.body.value_or("");
        EXPECT_EQ(requests[0].body, c.body.value_or("")) << c.expected_method;
    }
}

TEST(HttpClient, RedirectsAreAnsweredNotFollowed)
{
    // Following one would carry the key headers to wherever the answer points.
    for (int status : { 301, 302, 307, 308 }) {
        // The second reply is there to be found: a client that followed the redirect would get
        // "followed" with status 200, and the server would count two requests. Clients commonly
        // turn a POST into a GET on 301 and 302 but repeat it unchanged on 307 and 308, so both
        // kinds are tried.
        FakeHttpServer server({ ScriptedResponse::text(status, "", { { "Location", "/elsewhere" } }),
                                ScriptedResponse::text(200, "followed") });
        auto client = make_client({ .default_headers = { { "x-api-key", "secret" } }, .timeout = 10s });
        auto response = client.send(client.post(server.url("/v1/messages")).json_text("{}"));
        ASSERT_TRUE(response.has_value()) << response.error().render();
        EXPECT_EQ(response->status(), status);
        EXPECT_EQ(response->header("Location"), "/elsewhere");
        EXPECT_EQ(response->text().value_or("<failed>"), "");
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
}

TEST(HttpClient, TrailersAfterTheBodyLeaveTheHeadAsItWas)
{
    ScriptedResponse reply = ScriptedResponse::streamed({ { "body" } }, { { "X-Reply", "head" } });
    // One trailer repeats a name from the head and the other is new, so both overwriting and
    // appending would show. libcurl hands trailers to the same header callback as the head, which
    // is how they could get mixed in.
    reply.trailers = { { "X-Reply", "trailer" }, { "X-Late", "1" } };
    FakeHttpServer server({ reply });
    auto client = make_client({ .timeout = 10s });
    auto response = client.send(client.get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().render();
    // Copied before the body is read, because trailers come after the body. A reference would
    // change along with the response and make the comparison below meaningless.
    std::vector<Header> const head = response->headers();

    EXPECT_EQ(response->text().value_or("<failed>"), "body");
    EXPECT_EQ(response->headers(), head);
    EXPECT_EQ(response->header("X-Reply"), "head");
    EXPECT_EQ(response->header("X-Late"), std::nullopt);
}

TEST(HttpClient, StatusesOutsideSuccessAreResponsesNotErrors)
{
    for (int status : { 400, 401, 429, 500, 599 }) {
        FakeHttpServer server({ ScriptedResponse::text(status, "{\"error\":\"nope\"}") });
        auto client = make_client();
        auto response = client.send(client.post(server.url("/x")).json_text("{}"));
        // An error from send() means that no answer came. An answer with a failing status keeps
        // its body, which callers can read for the server's explanation.
        ASSERT_TRUE(response.has_value()) << response.error().render();
        EXPECT_EQ(response->status(), status);
        EXPECT_FALSE(response->is_success());
        EXPECT_EQ(response->text().value_or("<failed>"), "{\"error\":\"nope\"}");
    }
}

TEST(HttpClient, InvalidHeadersAreRefusedWithoutEchoingTheValue)
{
    struct Case {
        std::string name;
        std::string value;
        std::string cause;
    };
    // A line break inside a value would start a header of its own, here "Injected". The length 7
    // keeps the NUL in the second row: 3 + 1 + 3 bytes. The expected causes quote the name but not
    // the value, which may be a key.
    for (auto const& c : std::vector<Case> {
             { "x-api-key", "secret\r\nInjected: 1", "invalid value for header \"x-api-key\"" },
             { "x-api-key", std::string("sec\0ret", 7), "invalid value for header \"x-api-key\"" },
             { "x-api-key", "sec\x7Fret", "invalid value for header \"x-api-key\"" },
             { "bad name", "v", "invalid header name \"bad name\"" },
             { "", "v", "invalid header name \"\"" } }) {
        // Default headers are checked when the client is made, before there is a request to blame.
        auto created = HttpClient::create({ .default_headers = { { c.name, c.value } } });
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().render(), "builder error: " + c.cause);

        auto client = make_client();
        auto sent = client.send(client.get("http://127.0.0.1:9/").header(c.name, c.value));
        ASSERT_FALSE(sent.has_value());
        // Comparing the whole text tells the refused header from a failed connection, which would
        // read "error sending request".
        EXPECT_EQ(sent.error().render(), "builder error: " + c.cause);
    }
    // A tab is allowed inside a value.
    EXPECT_TRUE(HttpClient::create({ .default_headers = { { "x", "a\tb" } } }).has_value());
}

TEST(HttpClient, StreamedBodyArrivesPieceByPiece)
{
    // The server holds each later piece until it is let go, so each read can only see one.
    FakeHttpServer server({ ScriptedResponse::streamed(
        { { "data: one\n\n" }, { "data: two\n\n", 0ms, true }, { "", 0ms, true } }) });
    auto client = make_client({ .timeout = 10s });
    auto response = client.send(client.get(server.url("/stream")));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    // The first piece is free to go. The release after reading it lets the second one out, and the
    // release after that lets out the empty last piece, with which the body ends.
    for (std::string const expected : { "data: one\n\n", "data: two\n\n" }) {
        auto piece = response->next(std::nullopt);
        ASSERT_TRUE(piece.has_value()) << piece.error().render();
        ASSERT_TRUE(std::holds_alternative<std::string>(*piece));
        EXPECT_EQ(std::get<std::string>(*piece), expected);
        // Released only after the read: two pieces on their way together could arrive in one read
        // and fail the comparison.
        server.release();
    }
    EXPECT_EQ(read_pieces(*response), std::vector<std::string> {});
    // The end stays the end.
    auto again = response->next(std::nullopt);
    // Reading past the end is allowed and gives StreamEnd again instead of an error.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<StreamEnd>(*again));
}

// The fake's piece-by-piece mode is what lets tests claim to read in small reads: pieces ready at
// once would otherwise go out in one write and arrive in one read.
TEST(HttpClient, PiecesWrittenOneByOneArriveInManyReads)
{
    std::vector<BodyPiece> pieces;
    std::string expected;
    for (int i = 0; i < 32; ++i) {
        // The 32 pieces run from '0' to 'O', one different character each, so a lost, doubled or
        // swapped piece changes the joined text.
        std::string const piece(1, static_cast<char>('0' + i));
        pieces.push_back({ piece });
        expected += piece;
    }
    FakeHttpServer server({ piece_by_piece(ScriptedResponse::streamed(std::move(pieces))) });
    auto client = make_client({ .timeout = 10s });
    auto response = client.send(client.get(server.url("/stream")));
    ASSERT_TRUE(response.has_value()) << response.error().render();
    auto const reads = read_pieces(*response);
    std::string joined;
    for (auto const& read : reads)
        joined += read;
    EXPECT_EQ(joined, expected);
    // Not one read per piece on a busy machine, but never the whole body at once.
    EXPECT_GE(reads.size(), 4u);
}

TEST(HttpClient, DeadlineEndsAWaitButNotTheTransfer)
{
    // A deadline on a hand-driven clock that nobody moves still ends the wait once the time it
    // had left has really passed.
    ManualClock const manual;
    // Each clock gets a server and a client of its own, since the exchange uses up the scripted
    // reply.
    for (Clock const* clock : std::vector<Clock const*> { &SystemClock::instance(), &manual }) {
        FakeHttpServer server({ ScriptedResponse::streamed({ { "first" }, { "second", 0ms, true } }) });
        auto client = make_client({ .timeout = 10s });
        auto response = client.send(client.get(server.url("/stream")));
        ASSERT_TRUE(response.has_value()) << response.error().render();

        auto first = response->next(std::nullopt);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(std::get<std::string>(*first), "first");

        // The server holds the second piece until released, so the wait can only end at its
        // deadline.
        auto waited = response->next(Deadline(*clock, 20ms));
        // A deadline that passes is an ordinary step and not an error, so the response can still
        // be read afterwards.
        ASSERT_TRUE(waited.has_value()) << waited.error().render();
        EXPECT_TRUE(std::holds_alternative<DeadlineReached>(*waited));

        server.release();
        // Getting exactly the second piece shows that the ended wait neither broke the transfer
        // nor lost or repeated data.
        EXPECT_EQ(read_pieces(*response), std::vector<std::string> { "second" });
    }
}

TEST(HttpClient, DataThatHasArrivedWinsOverAPassedDeadline)
{
    // Head and body leave the server in one write, so the body is in hand once the head is.
    FakeHttpServer server({ ScriptedResponse::text(200, "ready") });
    auto client = make_client();
    auto response = client.send(client.get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    // The deadline lies one second in the past before the call begins. next() therefore has to
    // hand out data it already has before it looks at the clock; otherwise a slow caller could
    // keep getting deadlines and no data.
    auto step = response->next(Deadline(SystemClock::instance(), -1s));
    ASSERT_TRUE(step.has_value()) << step.error().render();
    ASSERT_TRUE(std::holds_alternative<std::string>(*step));
    EXPECT_EQ(std::get<std::string>(*step), "ready");
}

TEST(HttpClient, TotalTimeoutCoversTheStreamedBody)
{
    // The second piece is held and not released in this test, so the body cannot end by itself.
    FakeHttpServer server({ ScriptedResponse::streamed({ { "partial" }, { "never", 0ms, true } }) });
    // Long enough for the headers to come on a busy machine; the body's last chunk never does.
    auto client = make_client({ .timeout = 2s });
    auto response = client.send(client.get(server.url("/stream")));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    // bytes() is given no deadline. What ends it is the client's time-out, which goes on running
    // after the head has arrived.
    auto body = response->bytes();
    ASSERT_FALSE(body.has_value());
    // The message tells the phase that failed and the first cause tells why, so the same time-out
    // reads differently here than when it strikes while sending.
    EXPECT_EQ(body.error().message(), "error reading response body");
    ASSERT_FALSE(body.error().causes().empty());
    EXPECT_EQ(body.error().causes()[0], "operation timed out") << body.error().render();
}

TEST(HttpClient, ServerThatNeverAnswersEndsInATimeoutError)
{
    ScriptedResponse silent;
    // The server keeps the answer back altogether, so the time-out strikes inside send() and there
    // is no response to read from.
    silent.never_answer = true;
    FakeHttpServer server({ silent });
    auto client = make_client({ .timeout = 300ms });

    auto response = client.send(client.post(server.url("/functions/v1/relay")).json_text("{}"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(),
              fmt::format("error sending request for url ({})", server.url("/functions/v1/relay")));
    ASSERT_FALSE(response.error().causes().empty());
    EXPECT_EQ(response.error().causes()[0], "operation timed out") << response.error().render();
}

// Waits, in small steps, until the condition holds or the limit has passed.
bool eventually(std::function<bool()> const& condition, std::chrono::milliseconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero, and it gets a last test after the final sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether that thread of this process is blocked in poll() now, where a transfer waits for data,
// for at least the given time: a shorter wait is one of libcurl's own timers, which would end it
// without any wake-up.
bool waits_in_poll_for(pid_t thread, std::chrono::milliseconds at_least)
{
    // "<syscall number> <first argument> <second> <third> …", in hexadecimal after the number.
    std::istringstream fields(test::read_file(fmt::format("/proc/self/task/{}/syscall", thread)));
    // The name of the call and its first three arguments are enough here: poll() takes the
    // descriptors, their count and the time-out in milliseconds.
    long number = -1;
    std::string fds, count, timeout;
    fields >> number >> fds >> count >> timeout;
    // For a thread that is not blocked the file says "running" instead of numbers. Reading a
    // number then fails, the time-out stays empty, and the answer is no.
    if (number != SYS_poll || timeout.empty())
        return false;
    // A wait of one hour is 3600000 ms and appears as 0x36ee80, which passes a minimum of one
    // minute (60000). A poll() without a time-out passes -1, which becomes -1 again in the cast
    // and so does not count as long.
    auto const milliseconds = static_cast<int>(std::stoull(timeout, nullptr, 16));
    return milliseconds >= at_least.count();
}

// Stops `stop` once the thread that runs `wait` blocks in a long poll() (or at once after 20 s), so
// that only a wake-up of the wait can end it in time; gives what `wait` gave.
template<typename Wait>
auto stopped_while_waiting(std::stop_source& stop, Wait&& wait)
{
    // Zero means that the waiting thread has not given its id yet. The stopper starts first and
    // must not look up a thread before this is set.
    std::atomic<pid_t> waiter { 0 };
    std::thread stopper([&] {
        // The result is ignored on purpose: after 20 s the stop is requested anyway, so a wait
        // that is not seen in poll() still gets its stop and the join below can finish.
        eventually([&] { return waiter != 0 && waits_in_poll_for(waiter, 1min); }, 20s);
        stop.request_stop();
    });
    // This has to be the id of the thread that runs the wait, so it is taken here and not in the
    // stopper.
    waiter = static_cast<pid_t>(::gettid());
    auto result = std::forward<Wait>(wait)();
    // The stopper refers to locals of this function and to the caller's stop source, so it has to
    // be finished before either goes away.
    stopper.join();
    return result;
}

void expect_cancelled(Error const& error, std::string const& message)
{
    // The error's type is what tells a cancelled transfer from a failed one. Its message stays
    // that of the phase it was in, which is why callers pass it.
    EXPECT_TRUE(error.is<TransferCancelled>()) << error.render();
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.causes(), std::vector<std::string> { "the request was cancelled" });
}

// The user's Cancel reaches a transfer wherever it is: a request whose token was stopped is never
// sent, and one that waits for a server keeping its head or its body back ends at once, with no
// time-out of its own to run out first.
TEST(HttpClient, AStoppedTokenEndsTheTransferWhereverItWaits)
{
    // Each wait sleeps far longer than the test allows: only the stop's wake-up ends it in time.
    auto client = make_client({ .longest_wait = std::chrono::hours(1) });
    {
        SCOPED_TRACE("stopped before it was sent");
        FakeHttpServer server({ ScriptedResponse::text(200, "never asked for") });
        std::stop_source stop;
        // Requested before the token is handed over, so the request carries a stop that has
        // already happened.
        stop.request_stop();
        auto response = client.send(client.get(server.url("/")).stop_on(stop.get_token()));
        ASSERT_FALSE(response.has_value());
        expect_cancelled(response.error(),
                         fmt::format("error sending request for url ({})", server.url("/")));
        EXPECT_TRUE(server.requests().empty()) << "the request was sent";
    }
    {
        SCOPED_TRACE("stopped while the server keeps the head back");
        // Declared before the server, whose route refers to it, so it is still there while the
        // server is being destroyed.
        ScriptedResponse silent;
        silent.never_answer = true;
        // Held by pointer so that the callback passed to run_within can destroy it and end a wait
        // that the stop did not.
        auto server = std::make_unique<FakeHttpServer>(
            std::vector<ScriptedResponse> {},
            FakeHttpServer::Options { .route = [&](auto const&) { return silent; } });
        // Taken now because the server may be gone by the time the error text is compared.
        std::string const url = server->url("/api/chat");
        std::stop_source stop;
        // The 30 s allowed here are more than the 20 s after which the stop is requested at the
        // latest, so a late stop is not mistaken for a wait that ignores it.
        auto const [response, in_time] = test::run_within(
            30s,
            [&] {
                auto request = client.post(url).json_text("{}").stop_on(stop.get_token());
                // Stopped while the client waits for the answer the server keeps back.
                return stopped_while_waiting(stop, [&] { return client.send(request); });
            },
            [&] { server.reset(); });
        EXPECT_TRUE(in_time) << "the transfer went on waiting";
        ASSERT_FALSE(response.has_value());
        expect_cancelled(response.error(), fmt::format("error sending request for url ({})", url));
    }
    {
        SCOPED_TRACE("stopped while the body is held");
        FakeHttpServer server({ ScriptedResponse::streamed({ { "first" }, { "never", 0ms, true } }) });
        std::stop_source stop;
        auto response = client.send(client.get(server.url("/stream")).stop_on(stop.get_token()));
        ASSERT_TRUE(response.has_value()) << response.error().render();
        // Reading the first piece leaves the held one as all that bytes() can wait for.
        auto first = response->next(std::nullopt);
        ASSERT_TRUE(first.has_value()) << first.error().render();
        auto const [body, in_time] = test::run_within(
            30s, [&] { return stopped_while_waiting(stop, [&] { return response->bytes(); }); },
            [&] { server.release(); });
        EXPECT_TRUE(in_time) << "the read went on waiting";
        ASSERT_FALSE(body.has_value());
        expect_cancelled(body.error(), "error reading response body");
        // Once cancelled it stays so.
        auto again = response->next(std::nullopt);
        ASSERT_FALSE(again.has_value());
        EXPECT_TRUE(again.error().is<TransferCancelled>());
    }
}

TEST(HttpClient, RefusedConnectionIsASendError)
{
    // A bound socket that does not listen refuses connections.
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind() and getsockname() tells which.
    // The socket is closed only after the request, which keeps another process from taking the
    // port and answering.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string const url = fmt::format("http://127.0.0.1:{}/v1/messages", ntohs(address.sin_port));

    auto client = make_client({ .timeout = 5s });
    auto response = client.send(client.get(url));
    ::close(fd);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(), fmt::format("error sending request for url ({})", url));
    // That there is a cause is all that is checked, as its wording is left open.
    EXPECT_FALSE(response.error().causes().empty());
}

TEST(HttpClient, BodyCutShortIsAReadError)
{
    ScriptedResponse cut = ScriptedResponse::text(200, "only half");
    // The body has 9 bytes but 100 are announced, so 91 are missing when it ends. The head is
    // complete, so send() succeeds and the error appears on reading; the 9 bytes must not pass for
    // the whole text.
    cut.declared_length = 100;
    FakeHttpServer server({ cut });
    auto client = make_client({ .timeout = 5s });
    auto response = client.send(client.get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    auto body = response->text();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().message(), "error reading response body");
}

TEST(HttpClient, TextIsDecodedWithTheNamedCharsetOrLossyUtf8)
{
    struct Case {
        std::string content_type;
        std::string body;
        std::string expected;
    };
    // E9 is "é" in ISO-8859-1, and 93 and 94 are curly quotes in windows-1252. Without a charset a
    // stray FF becomes U+FFFD, the bytes EF BF BD, instead of failing the read. An unknown or
    // empty charset name falls back to UTF-8 in the same way.
    for (auto const& c :
         std::vector<Case> { { "text/plain; charset=ISO-8859-1", "caf\xE9", "café" },
                             { "text/plain; charset=\"windows-1252\"", "\x93quoted\x94", "“quoted”" },
                             { "text/plain; charset=utf-8", "caf\xC3\xA9", "café" },
                             { "text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte" },
                             { "text/plain; charset=no-such-charset", "caf\xC3\xA9", "café" },
                             { "text/plain; charset=", "caf\xC3\xA9", "café" },
                             { "text/plain; charset=\"\"", "caf\xC3\xA9", "café" } }) {
        // Status 400 shows that the text of an error answer is decoded just like that of a
        // success.
        FakeHttpServer server(
            { ScriptedResponse::text(400, c.body, { { "Content-Type", c.content_type } }) });
        auto client = make_client();
        auto response = client.send(client.get(server.url("/")));
        ASSERT_TRUE(response.has_value()) << response.error().render();
        EXPECT_EQ(response->text().value_or("<failed>"), c.expected) << c.content_type;
    }
}

TEST(HttpClient, BodyThatIsNotJsonIsADecodingError)
{
    FakeHttpServer server({ ScriptedResponse::text(200, "<html>") });
    auto client = make_client();
    auto response = client.send(client.get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().render();
    auto body = response->json();
    ASSERT_FALSE(body.has_value());
    // The body arrived whole, so the message says "decoding" where a broken transfer says
    // "reading".
    EXPECT_EQ(body.error().message(), "error decoding response body");
}

TEST(HttpClientTls, TrustedCaServesAndUnknownCaIsRefused)
{
    // The second reply would be served if the client without the CA got through, so a missing
    // check shows as a success and as a second request.
    FakeHttpServer server({ ScriptedResponse::text(200, "secure"), ScriptedResponse::text(200, "unseen") },
                          { .tls = true });

    auto trusting = make_client({ .timeout = 10s, .ca_file = server.ca_file() });
    auto response = trusting.send(trusting.get(server.url("/v1/messages")));
    ASSERT_TRUE(response.has_value()) << response.error().render();
    EXPECT_EQ(response->text().value_or("<failed>"), "secure");

    // The system's roots do not know the test CA: verification is on, so the handshake fails.
    auto plain = make_client({ .timeout = 10s });
    auto refused = plain.send(plain.get(server.url("/v1/messages")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              fmt::format("error sending request for url ({})", server.url("/v1/messages")));
    // The refused client fails in the handshake, before it sends any HTTP, so the server has
    // recorded the first request alone.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTls, ConnectTimeoutCoversTheHandshake)
{
    ScriptedResponse silent;
    silent.never_answer = true;
    FakeHttpServer server({ silent }, { .tls = true });
    // libcurl counts the TLS handshake as part of connecting, so the 300 ms apply to it, far below
    // the 30 s allowed for the whole transfer.
    auto client = make_client({ .timeout = 30s, .connect_timeout = 300ms, .ca_file = server.ca_file() });

    auto response = client.send(client.get(server.url("/")));
    ASSERT_FALSE(response.has_value());
    ASSERT_FALSE(response.error().causes().empty());
    EXPECT_EQ(response.error().causes()[0], "operation timed out") << response.error().render();
}

TEST(HttpClientTls, StreamedBodyOverTls)
{
    FakeHttpServer server({ ScriptedResponse::streamed({ { "a" }, { "b", 0ms, true }, { "c" } }) },
                          { .tls = true });
    auto client = make_client({ .timeout = 10s, .ca_file = server.ca_file() });
    auto response = client.send(client.get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    auto first = response->next(std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<std::string>(*first), "a");
    // One release is enough: "b" is held and "c" behind it is not.
    server.release();
    std::string rest;
    // "b" and "c" may come in one read or in two, so they are joined before comparing.
    for (auto const& piece : read_pieces(*response))
        rest += piece;
    EXPECT_EQ(rest, "bc");
}

} // namespace
} // namespace korivane::http
