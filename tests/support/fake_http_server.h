#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace korivane::test {

using HeaderLine = std::pair<std::string, std::string>;

struct BodyPiece {
    std::string bytes;
    // Waited before the piece is sent (cut short when the server shuts down).
    std::chrono::milliseconds delay { 0 };
    // Sent only after the test has called release() once for it; a piece never released holds
    // the body open until the server shuts down.
    bool held = false;
};

enum class Framing {
    content_length, // announced length (the pieces' total unless declared_length says otherwise)
    chunked,        // one chunk per piece, then the last chunk
};

struct ScriptedResponse {
    int status = 200;
    std::vector<HeaderLine> headers;
    std::vector<BodyPiece> body;
    Framing framing = Framing::content_length;
    // A length to announce instead of the real one, to cut a body short.
    std::optional<std::size_t> declared_length;
    // Header lines sent after the last chunk (chunked framing only).
    std::vector<HeaderLine> trailers;
    // Accept the connection and never read or write anything on it (no TLS handshake either).
    bool never_answer = false;
    // Write each body piece on its own and pause after it, so that the client meets it in a read of
    // its own. Without it, pieces that are ready together go out in one write and the client may
    // well read them at once.
    bool piece_by_piece = false;

    static ScriptedResponse text(int status, std::string body, std::vector<HeaderLine> headers = {})
    {
        ScriptedResponse response;
        response.status = status;
        response.headers = std::move(headers);
        response.body.push_back({ std::move(body) });
        return response;
    }
    static ScriptedResponse streamed(std::vector<BodyPiece> pieces, std::vector<HeaderLine> headers = {})
    {
        ScriptedResponse response;
        response.headers = std::move(headers);
        response.body = std::move(pieces);
        response.framing = Framing::chunked;
        return response;
    }
};

// The response with every body piece written on its own (see ScriptedResponse::piece_by_piece).
inline ScriptedResponse piece_by_piece(ScriptedResponse response)
{
    response.piece_by_piece = true;
    return response;
}

struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    std::vector<HeaderLine> headers;
    std::string body;

    // The first value of the named header (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) that answers the requests it receives, in
// order, with the scripted responses: one request per connection, each served on its own thread.
// With TLS it serves a certificate for 127.0.0.1 and localhost signed by a CA made for the
// server, whose PEM file ca_file() names. The destructor cuts every connection and joins every
// thread. Throws std::runtime_error when it cannot start.
class FakeHttpServer {
public:
    // Chooses the response once the request has been read (in place of the script's order);
    // nothing gives a 500.
    using Route = std::function<std::optional<ScriptedResponse>(RecordedRequest const&)>;

    struct Options {
        bool tls = false;
        Route route {};
    };

    explicit FakeHttpServer(std::vector<ScriptedResponse> script, Options options);
    explicit FakeHttpServer(std::vector<ScriptedResponse> script)
        : FakeHttpServer(std::move(script), Options {})
    {}
    ~FakeHttpServer();
    FakeHttpServer(FakeHttpServer const&) = delete;
    FakeHttpServer& operator=(FakeHttpServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    std::string url(std::string_view path = "/") const;
    // The PEM file of the CA that signed the server's certificate (TLS servers only).
    std::string ca_file() const { return m_ca_file.string(); }

    // Lets one held body piece go.
    void release();
    // Waits until a response has sent what comes before a held piece and waits for its release;
    // false when none did within the limit.
    bool wait_until_holding(std::chrono::milliseconds limit);
    std::vector<RecordedRequest> requests() const;
    // Connections whose client hung up while their response was held back (a held piece, or an
    // answer never given). The response goes on as scripted all the same.
    int hang_ups() const;

private:
    struct Tls;
    class Connection;

    void accept_loop();
    void serve(int fd, std::optional<ScriptedResponse> scripted);
    // The next scripted response; call with m_mutex held.
    std::optional<ScriptedResponse> next_response_locked();
    // Waits for the delay or for shut-down; false when shutting down.
    bool wait_for(std::chrono::steady_clock::duration delay);
    // Waits for a release or for shut-down; false when shutting down.
    bool wait_for_release(int fd);
    // Waits with m_mutex held until `done` holds or the server stops, counting a hang-up of the
    // client on `fd` meanwhile.
    void hold(std::unique_lock<std::mutex>& lock, int fd, std::function<bool()> const& done);

    Options m_options;
    std::unique_ptr<Tls> m_tls;
    std::optional<TempDir> m_directory;
    std::filesystem::path m_ca_file;
    int m_listener = -1;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<ScriptedResponse> m_script;
    std::size_t m_next_response = 0;
    int m_releases = 0;
    // Responses waiting for a release now.
    int m_holding = 0;
    int m_hang_ups = 0;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_open_connections;
    std::vector<std::thread> m_connection_threads;
    std::thread m_acceptor;
};

} // namespace korivane::test
