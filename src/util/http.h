#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json/value.h"
#include "util/result.h"
#include "util/stream.h"

namespace korivane::http {

using Header = std::pair<std::string, std::string>;

// The kind of the error of a transfer that ended because its request's stop token was stopped.
struct TransferCancelled {};
// What the error of such a transfer gives as its cause.
inline constexpr std::string_view TRANSFER_CANCELLED_TEXT = "the request was cancelled";

// The standard reason phrase of a status code, or nothing for a code without one.
std::optional<std::string_view> reason_phrase(int status);
// The status as it appears in error texts: "400 Bad Request", "599 <unknown status code>".
std::string status_text(int status);

enum class Method { get, post, put, patch, delete_ };

struct HttpOptions {
    // Sent with every request unless the request sets a header of the same name itself.
    std::vector<Header> default_headers {};
    // Covers the whole exchange: connecting, the response headers and the whole (streamed) body.
    // None: no limit.
    std::optional<std::chrono::milliseconds> timeout {};
    // Covers name resolution, the TCP connect and the TLS handshake. None: libcurl's default.
    std::optional<std::chrono::milliseconds> connect_timeout {};
    // A PEM file of the only roots to trust instead of the system's (tests use their own CA).
    // Certificates and host names are verified in every case.
    std::optional<std::string> ca_file {};
    // The longest a wait for the transfer sleeps before it looks again; stopping the request's
    // token wakes it at once, and libcurl's own timers cut it shorter.
    std::chrono::milliseconds longest_wait { 1000 };
};

class Request {
public:
    Request(Method method, std::string url) : m_method(method), m_url(std::move(url)) {}

    // Replaces a header of the same name (compared without case) set earlier on this request.
    Request& header(std::string name, std::string value) &;
    Request&& header(std::string name, std::string value) &&
    {
        return std::move(header(std::move(name), std::move(value)));
    }
    Request& bearer_auth(std::string_view token) &;
    Request&& bearer_auth(std::string_view token) && { return std::move(bearer_auth(token)); }
    // A compact JSON body with "Content-Type: application/json" (unless set already).
    Request& json(json::Value const& body) &;
    Request&& json(json::Value const& body) && { return std::move(json(body)); }
    // JSON already written by one of our record writers.
    Request& json_text(std::string body) &;
    Request&& json_text(std::string body) && { return std::move(json_text(std::move(body))); }
    Request& body(std::string bytes) &;
    Request&& body(std::string bytes) && { return std::move(body(std::move(bytes))); }
    // Ends the transfer as soon as the token is stopped, from whichever thread stops it: a request
    // whose token is stopped already is never sent, and a wait for the headers or the body ends
    // at once with an error of the kind TransferCancelled.
    Request& stop_on(std::stop_token token) &;
    Request&& stop_on(std::stop_token token) && { return std::move(stop_on(std::move(token))); }

    Method method() const { return m_method; }
    std::string const& url() const { return m_url; }
    std::vector<Header> const& headers() const { return m_headers; }
    std::optional<std::string> const& body_bytes() const { return m_body; }
    std::stop_token const& stop_token() const { return m_stop; }

private:
    Method m_method;
    std::string m_url;
    std::vector<Header> m_headers;
    std::optional<std::string> m_body;
    std::stop_token m_stop;
};

class Transfer;

// The answer to a request, returned once its status and headers have arrived. The body is a
// stream of byte pieces read as they arrive; next() with a deadline ends a wait without ending the
// transfer; a deadline on a hand-driven clock waits at most the time it had left when the wait
// began. The total time-out of the client keeps running while the body is read. Dropping the
// response aborts what is left of the transfer. Trailers after a chunked body are not headers:
// headers() stays as it was when the response was returned. One thread at a time.
class Response final : public Stream<std::string> {
public:
    explicit Response(std::unique_ptr<Transfer> transfer);
    ~Response() override;
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;

    int status() const;
    bool is_success() const { return status() >= 200 && status() <= 299; }
    std::vector<Header> const& headers() const;
    // The first value of the named header (compared without case).
    std::optional<std::string> header(std::string_view name) const;
    // The same value as it came on the wire: blanks at its end are kept, where header() trims
    // them. For peers whose headers count only when they are exactly right.
    std::optional<std::string> wire_header(std::string_view name) const;

    // The next piece of the body, the end, a read error, or the deadline reached.
    Result<StreamStep<std::string>> next(std::optional<Deadline> const& deadline) override;

    // The rest of the body, whole.
    Result<std::string> bytes();
    // The rest of the body as text, decoded with the charset the Content-Type names (UTF-8 when it
    // names none); bytes that do not decode become U+FFFD.
    Result<std::string> text();
    // The rest of the body read as one JSON value.
    Result<json::Value> json();

private:
    std::unique_ptr<Transfer> m_transfer;
};

// One HTTP client: default headers, time-outs and trust settings shared by its requests. Cheap to
// copy; immutable, so it may be used from several threads at once. Redirects are not followed, so
// that headers holding keys never travel to another host. Only http and https are spoken.
class HttpClient {
public:
    // Fails when a default header has an invalid name or value.
    static Result<HttpClient> create(HttpOptions options = {});

    Request get(std::string url) const { return Request(Method::get, std::move(url)); }
    Request post(std::string url) const { return Request(Method::post, std::move(url)); }
    Request delete_(std::string url) const { return Request(Method::delete_, std::move(url)); }

    // Sends the request and waits for the response's status and headers. Blocking (bounded by the
    // time-outs); call from a worker thread.
    Result<Response> send(Request const& request) const;

    HttpOptions const& options() const { return *m_options; }

private:
    explicit HttpClient(std::shared_ptr<HttpOptions const> options) : m_options(std::move(options)) {}
    std::shared_ptr<HttpOptions const> m_options;
};

} // namespace korivane::http
