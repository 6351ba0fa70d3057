#include "account/callback_listener.h"

#include <array>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/base64.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::server" };

constexpr std::size_t READ_BUFFER_BYTES = 4096;
// The most of a request head that is read. A browser with many cookies for the loopback host sends
// heads well past 4 KiB; what is left unread when the connection closes makes the system reset it,
// and the browser then shows a page cut off, so the whole head is read first.
constexpr std::size_t HEAD_LIMIT_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE { 200 };
// A wait on a hand-driven clock looks at it this often.
constexpr std::chrono::milliseconds WAIT_SLICE { 100 };

constexpr std::string_view ALREADY_CLAIMED =
    "A sign-in is already in progress — finish it in your browser, or wait a moment and try again.";
constexpr std::string_view NO_CODE = "no code in callback";

constexpr std::string_view PAGE_STYLE =
    "body{font-family:'Segoe UI',system-ui,sans-serif;background:#18181b;color:#e4e4e7;margin:0;height:100vh;"
    "display:flex;align-items:center;justify-content:center;text-align:center}main{max-width:30rem;padding:0 "
    "24px}h1{font-size:1.35rem;font-weight:600;margin:0 0 10px}p{color:#a1a1aa;line-height:1.55;margin:0}";
constexpr std::string_view BOUNCE_SCRIPT =
    "<script>(function(){var h=location.hash?location.hash.slice(1):'';if(!h)return;var "
    "q=location.search?location.search.slice(1)+'&'+h:h;location.replace(location.pathname+'?'+q);})();</"
    "script>";
constexpr std::string_view DONE_TITLE = "You can close this tab";
constexpr std::string_view DONE_MESSAGE = "Korivane has what it needs. Head back to the app to carry on.";

constexpr std::string_view REPLY_NO_CONTENT = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr std::string_view REPLY_BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The second word of the request line, words being separated by runs of white space.
std::string_view request_target(std::string_view line)
{
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t word = 0;
    std::size_t start = NONE;
    for (auto it = unicode::code_points(line).begin(); it != unicode::code_points(line).end(); ++it) {
        bool const blank = unicode::is_white_space(*it);
        if (!blank && start == NONE) {
            start = it.byte_offset();
        } else if (blank && start != NONE) {
            if (word == 1)
                return line.substr(start, it.byte_offset() - start);
            ++word;
            start = NONE;
        }
    }
    if (start != NONE && word == 1)
        return line.substr(start);
    return {};
}

std::string page_reply(std::string const& html)
{
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                       "{}\r\nConnection: close\r\n\r\n{}",
                       html.size(), html);
}

// Writes the reply without waiting on the visitor and without a signal when it has gone; a reply
// that does not fit in at once is given up, as a failed write is.
void send_reply(int fd, std::string_view reply)
{
    while (!reply.empty()) {
        ssize_t const sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        reply.remove_prefix(static_cast<std::size_t>(sent));
    }
}

} // namespace

std::string pkce_challenge(std::string_view verifier)
{
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<unsigned char const*>(verifier.data()),
                       verifier.size());
    return base64url_encode_unpadded(digest);
}

OAuthAttempt new_oauth_attempt(std::uint16_t port)
{
    OAuthAttempt attempt;
    attempt.verifier =
        base64url_encode_unpadded(Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string());
    attempt.challenge = pkce_challenge(attempt.verifier);
    attempt.nonce = Uuid::new_v4().to_simple_string();
    attempt.redirect_to = fmt::format("http://localhost:{}/callback?st={}", port, attempt.nonce);
    attempt.port = port;
    return attempt;
}

std::string decode_query_value(std::string_view value)
{
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
                   hex_digit(value[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return unicode::from_utf8_lossy(bytes);
}

CallbackQuery parse_callback_query(std::string_view query)
{
    CallbackQuery parsed;
    bool error_taken = false;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t const end = std::min(query.find('&', start), query.size());
        std::string_view const piece = query.substr(start, end - start);
        start = end + 1;
        std::size_t const equals = piece.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view const key = piece.substr(0, equals);
        std::string_view const raw = piece.substr(equals + 1);
        if (key == "st") {
            parsed.st = decode_query_value(raw);
        } else if (key == "code") {
            parsed.code = decode_query_value(raw);
        } else if (key == "error") {
            parsed.error = decode_query_value(raw);
            error_taken = true;
        } else if (key == "error_code") {
            if (!error_taken) {
                parsed.error = decode_query_value(raw);
                error_taken = true;
            }
        } else if (key == "error_description") {
            parsed.error_description = decode_query_value(raw);
        }
    }
    return parsed;
}

std::string render_callback_page(CallbackPage page)
{
    std::string_view title = DONE_TITLE;
    std::string_view message = DONE_MESSAGE;
    std::string_view script;
    switch (page) {
    case CallbackPage::done:
        break;
    case CallbackPage::bounce:
        script = BOUNCE_SCRIPT;
        break;
    case CallbackPage::expired:
        title = "This sign-in expired";
        message = "Korivane stopped waiting for it. Go back to Korivane and press &ldquo;Continue with "
                  "Google&rdquo; to try again.";
        break;
    case CallbackPage::already_done:
        title = "Already done";
        message = "Korivane has already received this sign-in. You can close this tab.";
        break;
    }
    return fmt::format("<html><head><meta charset=\"utf-8\"><title>Korivane</title><style>{}</style></head>"
                       "<body><main><h1>{}</h1><p>{}</p></main>{}</body></html>",
                       PAGE_STYLE, title, message, script);
}

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char const c : text) {
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else if (c == '\\')
            out += "\\\\";
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

Result<CallbackServer::Receiver> CallbackServer::claim_sign_in(std::string nonce)
{
    std::lock_guard lock(m_mutex);
    if (auto* pending = std::get_if<Pending>(&m_claim)) {
        if (pending->sender.is_receiver_alive())
            return fail(std::string(ALREADY_CLAIMED));
        LOG.info("[oauth] taking over an abandoned sign-in claim");
    }
    auto [sender, receiver] = OneShot<CallbackOutcome>::make();
    m_claim = Pending { std::move(nonce), std::move(sender) };
    m_bounce_served = false;
    return std::move(receiver);
}

void CallbackServer::release_claim()
{
    std::lock_guard lock(m_mutex);
    if (std::holds_alternative<Pending>(m_claim))
        m_claim = Empty {};
}

std::optional<std::string> CallbackServer::pending_nonce() const
{
    std::lock_guard lock(m_mutex);
    if (auto const* pending = std::get_if<Pending>(&m_claim))
        return pending->nonce;
    return std::nullopt;
}

CallbackPage CallbackServer::deliver_callback(std::optional<CallbackOutcome> outcome)
{
    std::lock_guard lock(m_mutex);
    if (std::holds_alternative<Handled>(m_claim)) {
        LOG.info("[oauth] callback hit again after it was already handled");
        return CallbackPage::already_done;
    }
    auto* pending = std::get_if<Pending>(&m_claim);
    if (!pending) {
        LOG.info("[oauth] callback arrived with no sign-in waiting; serving the expired page");
        return CallbackPage::expired;
    }
    if (outcome) {
        if (auto const* error = std::get_if<CallbackError>(&*outcome))
            LOG.info("[oauth] callback delivered error={}", escape_controls(error->error));
        else
            LOG.info("[oauth] callback delivered an auth code");
        // A sign-in that stopped waiting simply drops it; the browser still sees the done page.
        (void)pending->sender.send(std::move(*outcome));
        m_claim = Handled {};
        return CallbackPage::done;
    }
    if (!m_bounce_served) {
        LOG.info("[oauth] callback had no query params, serving the fragment bounce");
        m_bounce_served = true;
        return CallbackPage::bounce;
    }
    LOG.warn("[oauth] callback carried neither code nor error after the bounce");
    m_claim = Handled {};
    return CallbackPage::done;
}

std::string CallbackServer::answer_request(std::string_view request_bytes)
{
    std::string const text = unicode::from_utf8_lossy(request_bytes);
    std::string_view line = text;
    if (auto const newline = line.find('\n'); newline != std::string_view::npos) {
        line = line.substr(0, newline);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    std::string_view const target = request_target(line);
    std::size_t const question = target.find('?');
    std::string_view const path = target.substr(0, question);
    std::string_view const query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (!path.starts_with("/callback")) {
        LOG.debug("[oauth] ignoring stray loopback request: {}", escape_controls(path));
        return std::string(REPLY_NO_CONTENT);
    }
    CallbackQuery parsed = parse_callback_query(query);
    if (auto const nonce = pending_nonce()) {
        if (!parsed.st) {
            LOG.warn("[oauth] callback carried no nonce — not ours, ignoring");
            return std::string(REPLY_BAD_REQUEST);
        }
        if (*parsed.st != *nonce) {
            LOG.warn("[oauth] callback nonce did not match the attempt in flight — ignoring");
            return std::string(REPLY_BAD_REQUEST);
        }
        LOG.info("[oauth] callback nonce matched");
    }
    std::optional<CallbackOutcome> outcome;
    if (parsed.code)
        outcome = CallbackCode { std::move(*parsed.code) };
    else if (parsed.error)
        outcome = CallbackError { std::move(*parsed.error), std::move(parsed.error_description) };
    return page_reply(render_callback_page(deliver_callback(std::move(outcome))));
}

Result<CallbackOutcome> wait_for_callback(CallbackServer& server, CallbackServer::Receiver& receiver,
                                          Clock const& clock, std::chrono::steady_clock::duration limit)
{
    Deadline const deadline(clock, limit);
    while (true) {
        auto const slice = std::min<std::chrono::steady_clock::duration>(deadline.remaining(), WAIT_SLICE);
        auto got = receiver.wait_until(Deadline(clock, slice));
        if (got)
            return std::move(*got);
        if (got.error() == RecvError::closed)
            return fail(std::string(NO_CODE));
        if (deadline.expired())
            break;
    }
    server.release_claim();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    LOG.warn("[oauth] no callback within {} s; the sign-in stopped waiting (the port stays open and will "
             "explain itself)",
             seconds);
    return fail("Sign-in timed out — the browser did not come back within {} minutes, and a Google sign-in "
                "stops being valid around that point. Press \"Continue with Google\" to start a fresh one.",
                seconds / 60);
}

// Accepts and serves every connection on one thread of its own, none on the task pool: a local
// program that opens connections and sends nothing holds at most a few places here, never the
// threads that guidance and account work run on. When the places are full, the connection that has
// waited longest is closed to make room; a browser sends its request as soon as it connects, so the
// one that comes back while others idle is still answered.
class CallbackListener::AcceptLoop {
public:
    // `wake` is an event counter; a write to it ends the loop.
    AcceptLoop(UniqueFd socket, UniqueFd wake, std::shared_ptr<CallbackServer> server, Options const& options)
        : m_socket(std::move(socket)), m_wake(std::move(wake)),
          m_thread([this, server = std::move(server), options] { run(*server, options); })
    {}
    ~AcceptLoop()
    {
        m_stopping = true;
        std::uint64_t const one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }

private:
    struct Waiting {
        UniqueFd connection;
        std::chrono::steady_clock::time_point deadline;
        // The request as far as it came.
        std::string head;
    };

    void run(CallbackServer& server, Options const& options)
    {
        std::deque<Waiting> waiting; // in the order they arrived, so their deadlines ascend
        std::vector<pollfd> watched;
        while (!m_stopping) {
            watched.clear();
            watched.push_back({ .fd = m_wake.get(), .events = POLLIN, .revents = 0 });
            watched.push_back({ .fd = m_socket.get(), .events = POLLIN, .revents = 0 });
            for (auto const& visitor : waiting)
                watched.push_back({ .fd = visitor.connection.get(), .events = POLLIN, .revents = 0 });
            int timeout_ms = -1;
            if (!waiting.empty()) {
                auto const left = waiting.front().deadline - std::chrono::steady_clock::now();
                timeout_ms = static_cast<int>(
                    std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
            if (::poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) {
                LOG.warn("[oauth] callback wait failed: {}", os_error_text(errno));
                std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
                continue;
            }
            if (m_stopping)
                return;
            // Requests that have come are answered before newcomers can take their place.
            serve_ready(server, waiting, watched);
            if (watched[1].revents != 0)
                accept_waiting(waiting, options);
        }
    }

    enum class HeadRead { partial, whole, failed };

    // Takes what has arrived of the connection's request head: whole once its blank line, the end of
    // the stream or the size limit is reached; failed when the read fails.
    static HeadRead read_head(Waiting& visitor)
    {
        std::array<char, READ_BUFFER_BYTES> buffer {};
        while (visitor.head.size() < HEAD_LIMIT_BYTES) {
            std::size_t const wanted = std::min(buffer.size(), HEAD_LIMIT_BYTES - visitor.head.size());
            ssize_t const got = ::recv(visitor.connection.get(), buffer.data(), wanted, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? HeadRead::partial : HeadRead::failed;
            if (got == 0)
                return HeadRead::whole;
            // The blank line may straddle two reads: look again from a little before the new bytes.
            std::size_t const from = visitor.head.size() < 3 ? 0 : visitor.head.size() - 3;
            visitor.head.append(buffer.data(), static_cast<std::size_t>(got));
            std::string_view const head(visitor.head);
            if (head.find("\r\n\r\n", from) != std::string_view::npos ||
                head.find("\n\n", from) != std::string_view::npos)
                return HeadRead::whole;
        }
        return HeadRead::whole;
    }

    // Answers each connection whose request head has come whole (or that closed after sending some of
    // it), and closes those whose time ran out: one that sent nothing, or failed, without a reply;
    // one that sent part of a head is answered on that part.
    static void serve_ready(CallbackServer& server, std::deque<Waiting>& waiting,
                            std::vector<pollfd> const& watched)
    {
        auto const now = std::chrono::steady_clock::now();
        std::deque<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            auto& visitor = waiting[i];
            auto const read = watched[i + 2].revents == 0 ? HeadRead::partial : read_head(visitor);
            if (read == HeadRead::partial && visitor.deadline > now) {
                still.push_back(std::move(visitor));
                continue;
            }
            if (read != HeadRead::failed && !visitor.head.empty())
                send_reply(visitor.connection.get(), server.answer_request(visitor.head));
        }
        waiting = std::move(still);
    }

    // Takes what waits in the queue of pending connections, at most as many as there are places in
    // one turn, so that connections taken now are looked at before any newcomer can displace them.
    void accept_waiting(std::deque<Waiting>& waiting, Options const& options)
    {
        std::size_t const places = std::max<std::size_t>(options.connections_at_once, 1);
        for (std::size_t taken = 0; taken < places; ++taken) {
            int const fd = ::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                LOG.warn("[oauth] callback accept failed: {}", os_error_text(errno));
                std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
                return;
            }
            if (waiting.size() >= places)
                waiting.pop_front();
            waiting.push_back({ UniqueFd(fd), std::chrono::steady_clock::now() + options.read_limit, {} });
        }
    }

    UniqueFd m_socket;
    UniqueFd m_wake;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

CallbackListener::CallbackListener() = default;
CallbackListener::~CallbackListener() = default;

Result<std::shared_ptr<CallbackServer>> CallbackListener::ensure(Options const& options)
{
    std::lock_guard lock(m_mutex);
    return ensure_locked(options);
}

CallbackListener::Ticket CallbackListener::sign_in_ticket()
{
    std::lock_guard lock(m_mutex);
    return Ticket { m_cancels };
}

Result<CallbackServer::Receiver> CallbackListener::claim_sign_in(CallbackServer& server, std::string nonce,
                                                                 Ticket ticket)
{
    // Under the listener's lock, so that a cancel comes either before the check or after the claim.
    std::lock_guard lock(m_mutex);
    if (ticket.cancels_before != m_cancels) {
        LOG.info("[oauth] the sign-in was cancelled before its browser opened");
        return fail(std::string(NO_CODE));
    }
    return server.claim_sign_in(std::move(nonce));
}

Result<void> CallbackListener::cancel_sign_ins(Options const& options)
{
    std::lock_guard lock(m_mutex);
    ++m_cancels;
    auto const server = TRY(ensure_locked(options));
    server->release_claim();
    return {};
}

Result<std::shared_ptr<CallbackServer>> CallbackListener::ensure_locked(Options const& options)
{
    if (m_server)
        return m_server;

    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return fail("Could not start the sign-in listener: {}", os_error_text(errno));
    // Connections of an earlier run still closing must not keep the port; a listening socket
    // still does, so a port in use is told as such.
    int const reuse = 1;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        int const error = errno;
        if (error == EADDRINUSE)
            return fail(
                "Port {} is already in use, so Google sign-in cannot start. Close whatever is using it, "
                "or sign in with an email address instead.",
                options.port);
        return fail("Could not start the sign-in listener: {}", os_error_text(error));
    }
    if (::listen(socket.get(), SOMAXCONN) != 0)
        return fail(os_error_text(errno));
    if (int const flags = ::fcntl(socket.get(), F_GETFL);
        flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(os_error_text(errno));

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return fail(os_error_text(errno));

    auto server = std::make_shared<CallbackServer>();
    m_loop = std::make_unique<AcceptLoop>(std::move(socket), std::move(wake), server, options);
    LOG.info("[oauth] callback server listening on 127.0.0.1:{} for the life of the process", options.port);
    m_server = server;
    return server;
}

} // namespace korivane
