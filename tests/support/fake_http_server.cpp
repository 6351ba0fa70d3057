/*
 * Runs a small HTTP/1.1 server on the loopback address, optionally behind TLS with a certificate
 * made in the process. One thread accepts connections and gives each to a thread of its own, which
 * reads one request, records it and writes the scripted or routed response. The script position,
 * counters, stop flag and recorded requests are guarded by m_mutex, and the one condition variable
 * m_changed announces shut-down, releases and held pieces alike. Shut-down sets the flag, cuts the
 * sockets so that blocked calls return, then joins the acceptor before the connection threads.
 */
#include "support/fake_http_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/file_contents.h"
#include "util/http.h"

namespace korivane::test {

namespace {

// With these deleters unique_ptr frees the OpenSSL objects on every way out, including when
// fail_with_openssl throws halfway through building a certificate.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
// SSL_free leaves a descriptor given through SSL_set_fd open, so the connection thread still has
// to close the socket itself.
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;
using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// Reports the oldest entry of the calling thread's OpenSSL error queue and removes it, so call it
// straight after the step that failed.
[[noreturn]] void fail_with_openssl(std::string_view what)
{
    std::array<char, 256> detail {};
    ERR_error_string_n(ERR_get_error(), detail.data(), detail.size());
    throw std::runtime_error(fmt::format("fake server: {}: {}", what, detail.data()));
}

void add_extension(X509* certificate, X509* issuer, int nid, char const* value)
{
    // The context names issuer and subject because some values are computed from them: "hash" from
    // the subject's public key, "keyid" from the issuer's subject key identifier.
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        fail_with_openssl("certificate extension");
    // X509_add_ext stores a copy (-1 appends it at the end), so the original is still ours to
    // free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer makes a self-signed CA; otherwise the result is a server certificate signed with
// issuer_key. The issuer must already carry its subject key identifier, which the server
// certificate's "keyid" refers to.
Certificate make_certificate(EVP_PKEY* key, char const* common_name, long serial, X509* issuer,
                             EVP_PKEY* issuer_key)
{
    Certificate certificate(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago, so that a clock slightly behind does not reject it, until 7 * 24 *
    // 3600 = 604800 seconds (a week) from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    // This pointer belongs to the certificate, so adding the entry changes the subject in place
    // and nothing is freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name),
                               -1, -1, 0);
    // A self-signed certificate is its own issuer, which is why the subject has to be filled in
    // before the issuer name is copied from it.
    X509* const signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these entries. url() uses the bare
        // address, which only matches an entry of type IP.
        add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // The signature covers all the fields and extensions, so signing has to come last. X509_sign
    // returns the signature's size, and 0 on failure.
    if (X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        fail_with_openssl("signing a certificate");
    return certificate;
}

// A CA and a server certificate it signed, made once per test process.
struct TestCertificates {
    std::string ca_pem;
    Key server_key;
    Certificate server_certificate;
};

TestCertificates const& test_certificates()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // TLS servers in one process share the same CA.
    static TestCertificates const certificates = [] {
        Key ca_key(EVP_EC_gen("P-256"));
        Key server_key(EVP_EC_gen("P-256"));
        if (!ca_key || !server_key)
            fail_with_openssl("key generation");
        Certificate ca = make_certificate(ca_key.get(), "Korivane Test CA", 1, nullptr, nullptr);
        Certificate server = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
        Bio pem(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509(pem.get(), ca.get());
        char* data = nullptr;
        // The data pointer refers to memory owned by the BIO, so the text is copied into a string
        // before `pem` is destroyed.
        long const size = BIO_get_mem_data(pem.get(), &data);
        return TestCertificates { std::string(data, static_cast<std::size_t>(size)), std::move(server_key),
                                  std::move(server) };
    }();
    return certificates;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, which a plain char may
        // hold; hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (equals_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

// Defined here so that the header needs no OpenSSL includes.
struct FakeHttpServer::Tls {
    Context context;
};

// How long a piece written on its own is left alone before the next one: enough for a client
// waiting on the socket to wake and read it.
constexpr std::chrono::microseconds PIECE_PAUSE { 300 };

// One accepted socket, plain or TLS. Blocking I/O: shutting the socket down from the server's
// destructor ends any read or write in progress.
class FakeHttpServer::Connection {
public:
    // A null context leaves m_ssl empty, which the other methods take to mean plain TCP. The
    // descriptor is only borrowed.
    Connection(int fd, SSL_CTX* context) : m_fd(fd)
    {
        if (context != nullptr) {
            m_ssl.reset(SSL_new(context));
            SSL_set_fd(m_ssl.get(), fd);
        }
    }
    // Sends the TLS closing message, which is only allowed once the handshake is complete. It
    // needs the descriptor still open, so the object must be gone before the socket is closed.
    ~Connection()
    {
        if (m_ssl && m_handshake_done)
            SSL_shutdown(m_ssl.get());
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    bool handshake()
    {
        if (!m_ssl)
            return true;
        m_handshake_done = SSL_accept(m_ssl.get()) == 1;
        return m_handshake_done;
    }

    // Reads what is there (at least one byte); nothing at the end or on an error.
    std::optional<std::string> read_some()
    {
        std::array<char, 16384> buffer {};
        long const count = m_ssl ? SSL_read(m_ssl.get(), buffer.data(), static_cast<int>(buffer.size()))
                                 : ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (count <= 0)
            return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(count));
    }

    bool write_all(std::string_view data)
    {
        while (!data.empty()) {
            // One call may take only part of the data, so the loop drops what was sent and goes
            // on. Empty data never reaches SSL_write, which has no defined result for zero bytes.
            // MSG_NOSIGNAL covers plain sockets only; TLS writes rely on SIGPIPE being ignored.
            long const count = m_ssl ? SSL_write(m_ssl.get(), data.data(), static_cast<int>(data.size()))
                                     : ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

private:
    int m_fd;
    Ssl m_ssl;
    bool m_handshake_done = false;
};

FakeHttpServer::FakeHttpServer(std::vector<ScriptedResponse> script, Options options)
    : m_options(options), m_script(std::move(script))
{
    // A client that hangs up while a TLS piece is written must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // Done before the listener is opened: a constructor that throws runs no destructor, so a
    // failure here must leave no descriptor behind.
    if (m_options.tls) {
        TestCertificates const& certificates = test_certificates();
        m_tls = std::make_unique<Tls>();
        m_tls->context.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_tls->context ||
            SSL_CTX_use_certificate(m_tls->context.get(), certificates.server_certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(m_tls->context.get(), certificates.server_key.get()) != 1)
            fail_with_openssl("TLS context");

        m_directory.emplace();
        m_ca_file = *m_directory / "ca.pem";
        write_file(m_ca_file, certificates.ca_pem);
    }

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
    // `address`.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor will not run after the throw, so the listener is closed by hand.
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the members set above and a later throw would destroy
    // a thread that is still joinable.
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer()
{
    {
        // Under this lock a connection is either already listed and cut here, or accepted later,
        // when accept_loop sees the flag and closes it.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int fd : m_open_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Wakes the blocking accept().
    ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor is the only thread that adds to m_connection_threads, so once it has ended the
    // vector can be walked without the lock. Holding the lock here would deadlock, as the threads
    // need it to finish.
    m_acceptor.join();
    for (auto& thread : m_connection_threads)
        thread.join();
    ::close(m_listener);
}

std::string FakeHttpServer::url(std::string_view path) const
{
    return fmt::format("{}://127.0.0.1:{}{}", m_options.tls ? "https" : "http", m_port, path);
}

void FakeHttpServer::release()
{
    {
        // Releases are counted, so one made before any piece is held is kept and lets the next
        // held piece through at once.
        std::lock_guard lock(m_mutex);
        ++m_releases;
    }
    m_changed.notify_all();
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeHttpServer::accept_loop()
{
    for (;;) {
        int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken only after accept4 returns, so waiting for a client blocks nobody. It is held
        // until the new thread is stored, which keeps the destructor from seeing half of the step.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0)
            continue;
        m_open_connections.push_back(fd);
        // Responses go to connections in the order they are accepted (not the order in which
        // their threads happen to start), so that a connection that is never read from can
        // still be given its script.
        m_connection_threads.emplace_back([this, fd, scripted = next_response_locked()]() mutable {
            // The Connection inside serve() is destroyed before it returns, so the TLS closing
            // message goes out before the close below.
            serve(fd, std::move(scripted));
            std::lock_guard inner(m_mutex);
            // Removed and closed under one lock: otherwise the destructor could shut down a
            // descriptor number that had already been reused.
            std::erase(m_open_connections, fd);
            ::close(fd);
        });
    }
}

std::optional<ScriptedResponse> FakeHttpServer::next_response_locked()
{
    // With two scripted responses the third connection gets nothing, which serve() turns into a
    // 500 unless a route is set.
    if (m_next_response >= m_script.size())
        return std::nullopt;
    return m_script[m_next_response++];
}

bool FakeHttpServer::wait_for(std::chrono::steady_clock::duration delay)
{
    std::unique_lock lock(m_mutex);
    // The predicate form returns the predicate's value: true when stopping, false after the full
    // delay, hence the negation. A release wakes the wait too, but it then continues for the time
    // left.
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

bool FakeHttpServer::wait_until_holding(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Counts held pieces only: a response that is never answered does not raise m_holding. A piece
    // already held returns true at once.
    return m_changed.wait_for(lock, limit, [this] { return m_holding > 0; });
}

int FakeHttpServer::hang_ups() const
{
    std::lock_guard lock(m_mutex);
    return m_hang_ups;
}

void FakeHttpServer::hold(std::unique_lock<std::mutex>& lock, int fd, std::function<bool()> const& done)
{
    // A client that hangs up wakes no condition: the socket is looked at now and then.
    constexpr auto LOOK_AGAIN = std::chrono::milliseconds(20);
    bool hung_up = false;
    // Each 20 ms without `done` or shut-down makes wait_for return false and runs the body once; a
    // notification that satisfies the predicate ends the loop immediately.
    while (!m_changed.wait_for(lock, LOOK_AGAIN, [&] { return m_stopping || done(); })) {
        // Counted once per call; after that the loop merely waits, since the response goes on as
        // scripted.
        if (hung_up)
            continue;
        // A timeout of 0 only looks, because m_mutex is held here. POLLRDHUP also reports a client
        // that closed just its sending side.
        pollfd watch { .fd = fd, .events = POLLRDHUP, .revents = 0 };
        if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            hung_up = true;
            ++m_hang_ups;
            m_changed.notify_all();
        }
    }
}

bool FakeHttpServer::wait_for_release(int fd)
{
    std::unique_lock lock(m_mutex);
    ++m_holding;
    // Wakes wait_until_holding(). Whatever precedes the piece has already been written by serve().
    m_changed.notify_all();
    hold(lock, fd, [this] { return m_releases > 0; });
    --m_holding;
    if (m_stopping)
        return false;
    // Each release serves one piece: with two held and one release, the first to wake takes the
    // count from 1 to 0 and the other goes on waiting.
    --m_releases;
    return true;
}

// The caller keeps the descriptor and closes it, so the early returns below simply end the
// connection.
void FakeHttpServer::serve(int fd, std::optional<ScriptedResponse> scripted)
{
    if (!scripted && !m_options.route) {
        scripted = ScriptedResponse::text(500, "the fake server has no response scripted for this request");
    } else if (scripted && scripted->never_answer) {
        // Handled before the Connection exists, so there is no handshake and no recorded request.
        // The predicate is never true, so only shut-down ends the wait.
        std::unique_lock lock(m_mutex);
        hold(lock, fd, [] { return false; });
        return;
    }

    Connection connection(fd, m_tls ? m_tls->context.get() : nullptr);
    if (!connection.handshake())
        return;

    // The request head, then a body of Content-Length bytes (all our client sends).
    std::string received;
    std::size_t head_end = std::string::npos;
    // The search covers everything received so far, so a blank line split between two reads is
    // still found.
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        auto more = connection.read_some();
        if (!more)
            return;
        received += *more;
    }
    RecordedRequest request;
    std::string_view head(received.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view const request_line = head.substr(0, line_end);
    std::size_t const first_space = request_line.find(' ');
    std::size_t const second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    // For "POST /auth/v1/signup HTTP/1.1" the spaces are at 4 and 20, so the target starts at 5
    // and is 20 - 4 - 1 = 15 characters long.
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    while (line_end != std::string_view::npos) {
        // The first pass drops the request line. On the last header line find() gives npos, so
        // substr takes the rest and the loop ends.
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view const line = head.substr(0, line_end);
        std::size_t const colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    }
    std::size_t const body_length = std::stoul(request.header("Content-Length").value_or("0"));
    // Skips the four bytes of the blank line; the reads for the head may already have brought part
    // of the body.
    request.body = received.substr(head_end + 4);
    while (request.body.size() < body_length) {
        auto more = connection.read_some();
        if (!more)
            return;
        request.body += *more;
    }
    {
        // Recorded before anything is written, so a client that has its reply can count on
        // requests() listing the request.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    if (m_options.route) {
        // Called without m_mutex on the connection's thread, so a route that shares state between
        // requests must do its own locking.
        scripted = m_options.route(request);
        if (!scripted)
            scripted = ScriptedResponse::text(500, "the fake server has no route for this request");
        // Unlike the scripted case above, the handshake is done and the request recorded by now.
        if (scripted->never_answer) {
            std::unique_lock lock(m_mutex);
            hold(lock, fd, [] { return false; });
            return;
        }
    }

    std::size_t total = 0;
    for (auto const& piece : scripted->body)
        total += piece.bytes.size();
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", scripted->status,
                                  http::reason_phrase(scripted->status).value_or("Scripted"));
    for (auto const& [name, value] : scripted->headers)
        out += fmt::format("{}: {}\r\n", name, value);
    if (scripted->framing == Framing::chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += fmt::format("Content-Length: {}\r\n", scripted->declared_length.value_or(total));
    out += "Connection: close\r\n\r\n";

    if (scripted->piece_by_piece) {
        // Small writes go out at once rather than waiting to be joined.
        int const on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // What is ready goes out in one write; a wait sends what came before it first. Piece by piece,
    // every piece is written alone and followed by a pause long enough for the client to read it.
    for (auto const& piece : scripted->body) {
        if (piece.held || piece.delay.count() > 0) {
            // On the first piece `out` still holds the head, so the client sees status and headers
            // before the wait. std::exchange leaves it empty for what follows.
            if (!out.empty() && !connection.write_all(std::exchange(out, {})))
                return;
            if (piece.held && !wait_for_release(fd))
                return;
            if (piece.delay.count() > 0 && !wait_for(piece.delay))
                return;
        }
        if (scripted->framing == Framing::chunked) {
            // A chunk of size zero would end the body, so an empty piece adds nothing. Sizes are
            // in hexadecimal: 26 bytes are announced as "1a".
            if (!piece.bytes.empty())
                out += fmt::format("{:x}\r\n{}\r\n", piece.bytes.size(), piece.bytes);
        } else {
            out += piece.bytes;
        }
        if (scripted->piece_by_piece) {
            if (!connection.write_all(std::exchange(out, {})) || !wait_for(PIECE_PAUSE))
                return;
        }
    }
    // Reached only when every piece went out; the returns above leave a chunked body without its
    // end, which the client can detect.
    if (scripted->framing == Framing::chunked) {
        out += "0\r\n";
        for (auto const& [name, value] : scripted->trailers)
            out += fmt::format("{}: {}\r\n", name, value);
        out += "\r\n";
    }
    connection.write_all(out);
}

} // namespace korivane::test
