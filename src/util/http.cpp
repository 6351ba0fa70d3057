#include "util/http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <mutex>
#include <stop_token>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "util/descriptors.h"
#include "util/json/json.h"
#include "util/unicode.h"

namespace korivane::http {

namespace {

struct StatusPhrase {
    int status;
    std::string_view phrase;
};

// The standard reason phrases (IANA registry). Every error text that names a status takes its
// phrase from here.
constexpr std::array STATUS_PHRASES {
    StatusPhrase { 100, "Continue" },
    StatusPhrase { 101, "Switching Protocols" },
    StatusPhrase { 102, "Processing" },
    StatusPhrase { 103, "Early Hints" },
    StatusPhrase { 200, "OK" },
    StatusPhrase { 201, "Created" },
    StatusPhrase { 202, "Accepted" },
    StatusPhrase { 203, "Non Authoritative Information" },
    StatusPhrase { 204, "No Content" },
    StatusPhrase { 205, "Reset Content" },
    StatusPhrase { 206, "Partial Content" },
    StatusPhrase { 207, "Multi-Status" },
    StatusPhrase { 208, "Already Reported" },
    StatusPhrase { 226, "IM Used" },
    StatusPhrase { 300, "Multiple Choices" },
    StatusPhrase { 301, "Moved Permanently" },
    StatusPhrase { 302, "Found" },
    StatusPhrase { 303, "See Other" },
    StatusPhrase { 304, "Not Modified" },
    StatusPhrase { 305, "Use Proxy" },
    StatusPhrase { 307, "Temporary Redirect" },
    StatusPhrase { 308, "Permanent Redirect" },
    StatusPhrase { 400, "Bad Request" },
    StatusPhrase { 401, "Unauthorized" },
    StatusPhrase { 402, "Payment Required" },
    StatusPhrase { 403, "Forbidden" },
    StatusPhrase { 404, "Not Found" },
    StatusPhrase { 405, "Method Not Allowed" },
    StatusPhrase { 406, "Not Acceptable" },
    StatusPhrase { 407, "Proxy Authentication Required" },
    StatusPhrase { 408, "Request Timeout" },
    StatusPhrase { 409, "Conflict" },
    StatusPhrase { 410, "Gone" },
    StatusPhrase { 411, "Length Required" },
    StatusPhrase { 412, "Precondition Failed" },
    StatusPhrase { 413, "Payload Too Large" },
    StatusPhrase { 414, "URI Too Long" },
    StatusPhrase { 415, "Unsupported Media Type" },
    StatusPhrase { 416, "Range Not Satisfiable" },
    StatusPhrase { 417, "Expectation Failed" },
    StatusPhrase { 418, "I'm a teapot" },
    StatusPhrase { 421, "Misdirected Request" },
    StatusPhrase { 422, "Unprocessable Entity" },
    StatusPhrase { 423, "Locked" },
    StatusPhrase { 424, "Failed Dependency" },
    StatusPhrase { 426, "Upgrade Required" },
    StatusPhrase { 428, "Precondition Required" },
    StatusPhrase { 429, "Too Many Requests" },
    StatusPhrase { 431, "Request Header Fields Too Large" },
    StatusPhrase { 451, "Unavailable For Legal Reasons" },
    StatusPhrase { 500, "Internal Server Error" },
    StatusPhrase { 501, "Not Implemented" },
    StatusPhrase { 502, "Bad Gateway" },
    StatusPhrase { 503, "Service Unavailable" },
    StatusPhrase { 504, "Gateway Timeout" },
    StatusPhrase { 505, "HTTP Version Not Supported" },
    StatusPhrase { 506, "Variant Also Negotiates" },
    StatusPhrase { 507, "Insufficient Storage" },
    StatusPhrase { 508, "Loop Detected" },
    StatusPhrase { 510, "Not Extended" },
    StatusPhrase { 511, "Network Authentication Required" },
};

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A header line's value as sent: after the colon and the blanks that follow it, up to the line end.
std::string_view wire_value(std::string_view line)
{
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    auto const colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    line.remove_prefix(colon + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

std::string_view trim_ascii(std::string_view text)
{
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

void set_header(std::vector<Header>& headers, std::string name, std::string value)
{
    std::erase_if(headers, [&](Header const& header) { return equals_ignoring_case(header.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

bool is_token_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").contains(c);
}

// Names must be tokens; values must not hold control characters other than tab. Both keep line
// breaks out of the request head, whatever a key or a token typed by the user holds. The value
// itself never appears in the error: it may be a secret.
Result<void> check_header(Header const& header)
{
    auto const& [name, value] = header;
    if (name.empty() || !std::ranges::all_of(name, is_token_char))
        return std::unexpected(
            Error("builder error").with_cause(fmt::format("invalid header name {:?}", name)));
    bool const value_ok = std::ranges::none_of(value, [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
    if (!value_ok)
        return std::unexpected(
            Error("builder error").with_cause(fmt::format("invalid value for header {:?}", name)));
    return {};
}

void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Opens a transfer's connection with close-on-exec from its creation: libcurl's own sockets lack it,
// and a process the program starts while the transfer is open (a web process, a helper, a browser)
// would hold the connection open after the program has let go of it, so that the server never
// sees a cancelled request end.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address)
{
    int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Runs a libcurl call that may open descriptors of its own without close-on-exec (a multi handle's
// wake-up pair, the name resolver's pair) and marks those it opened.
template<typename Call>
auto marking_new_descriptors(Call&& call)
{
    std::vector<int> const before = open_descriptors();
    auto result = std::forward<Call>(call)();
    mark_close_on_exec_since(before);
    return result;
}

std::string_view method_name(Method method)
{
    switch (method) {
    case Method::get:
        return "GET";
    case Method::post:
        return "POST";
    case Method::put:
        return "PUT";
    case Method::patch:
        return "PATCH";
    case Method::delete_:
        return "DELETE";
    }
    return "GET";
}

// The charset parameter of a Content-Type value, if any.
std::optional<std::string> charset_of(std::string_view content_type)
{
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        content_type.remove_prefix(at + 1);
        std::size_t const end = content_type.find(';');
        std::string_view const parameter = trim_ascii(content_type.substr(0, end));
        std::size_t const equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            equals_ignoring_case(trim_ascii(parameter.substr(0, equals)), "charset")) {
            std::string_view value = trim_ascii(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        at = end;
    }
    return std::nullopt;
}

// Text in another charset than UTF-8, through ICU; nothing when ICU does not know the charset.
std::optional<std::string> decode_with_charset(std::string const& bytes, std::string const& charset)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.c_str(), &status),
                                                                 &ucnv_close);
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    std::u16string utf16(bytes.size() * 2 + 16, u'\0');
    status = U_ZERO_ERROR;
    int32_t const units = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(units) * 3 + 1, '\0');
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf16.data(), units, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace

std::optional<std::string_view> reason_phrase(int status)
{
    auto const found = std::ranges::find(STATUS_PHRASES, status, &StatusPhrase::status);
    if (found == STATUS_PHRASES.end())
        return std::nullopt;
    return found->phrase;
}

std::string status_text(int status)
{
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

Request& Request::header(std::string name, std::string value) &
{
    set_header(m_headers, std::move(name), std::move(value));
    return *this;
}

Request& Request::bearer_auth(std::string_view token) &
{
    return header("Authorization", fmt::format("Bearer {}", token));
}

Request& Request::json(json::Value const& body) &
{
    return json_text(json::dump(body, json::Layout::compact));
}

Request& Request::json_text(std::string body) &
{
    bool const typed = std::ranges::any_of(
        m_headers, [](Header const& header) { return equals_ignoring_case(header.first, "Content-Type"); });
    if (!typed)
        m_headers.emplace_back("Content-Type", "application/json");
    m_body = std::move(body);
    return *this;
}

Request& Request::body(std::string bytes) &
{
    m_body = std::move(bytes);
    return *this;
}

Request& Request::stop_on(std::stop_token token) &
{
    m_stop = std::move(token);
    return *this;
}

// One transfer on its own multi handle, driven by the thread that reads it: waiting for the
// headers or the next body piece runs the transfer until something arrives, so a read can stop at
// a deadline while libcurl keeps enforcing the client's own time-outs.
class Transfer {
public:
    static Result<std::unique_ptr<Transfer>> start(HttpOptions const& options, Request const& request)
    {
        std::vector<Header> headers = options.default_headers;
        for (auto const& [name, value] : request.headers())
            set_header(headers, name, value);
        for (auto const& header : headers)
            TRY(check_header(header));

        auto transfer = std::unique_ptr<Transfer>(
            new Transfer(request.url(), request.stop_token(), options.longest_wait));
        if (transfer->m_stop.stop_requested())
            return std::unexpected(transfer->cancelled_send_error());
        TRY(transfer->configure(options, request, headers));
        if (curl_multi_add_handle(transfer->m_multi.get(), transfer->m_easy.get()) != CURLM_OK)
            return std::unexpected(transfer->send_error("could not start the transfer"));
        transfer->m_added = true;
        // Stopping the token wakes a wait in curl_multi_poll at once; the waiting thread then sees
        // the stop. (Runs at once when the token was stopped since the check above.)
        if (transfer->m_stop.stop_possible())
            transfer->m_wake_on_stop.emplace(transfer->m_stop, WakeMulti { transfer->m_multi.get() });
        return transfer;
    }

    ~Transfer()
    {
        // A stop from another thread must not wake a multi handle that is going away.
        m_wake_on_stop.reset();
        if (m_added)
            curl_multi_remove_handle(m_multi.get(), m_easy.get());
        // The easy handle points at the header list, the request body and the error buffer, and
        // was driven by the multi handle: it goes first, whatever order the members are in.
        m_easy.reset();
    }
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;

    Result<void> wait_for_headers()
    {
        while (!m_headers_done && !m_finished) {
            if (stop_if_requested())
                break;
            pump();
            if (!m_headers_done && !m_finished)
                curl_multi_poll(m_multi.get(), nullptr, 0, m_longest_wait_ms, nullptr);
        }
        if (!m_headers_done) {
            if (m_cancelled)
                return std::unexpected(cancelled_send_error());
            if (m_failure)
                return std::unexpected(send_error(*m_failure));
            m_headers_done = true;
            m_status = response_code();
        }
        return {};
    }

    Result<StreamStep<std::string>> next(std::optional<Deadline> const& deadline)
    {
        // The deadline's clock decides expiry; the real wait is bounded by the time that was left
        // when the wait began, so a deadline on a hand-driven clock never leaves a reader stuck.
        auto const real_end =
            std::chrono::steady_clock::now() +
            (deadline ? deadline->remaining() : std::chrono::steady_clock::duration::zero());
        for (;;) {
            // A cancelled transfer gives nothing more, not even what had arrived: its reader has
            // been told to stop.
            if (stop_if_requested())
                return std::unexpected(Error::of_kind<TransferCancelled>("error reading response body")
                                           .with_cause(std::string(TRANSFER_CANCELLED_TEXT)));
            if (!m_pending.empty())
                return StreamStep<std::string>(std::exchange(m_pending, {}));
            if (m_finished) {
                if (m_failure)
                    return std::unexpected(with_causes(Error("error reading response body"), *m_failure));
                return StreamStep<std::string>(StreamEnd {});
            }
            // Whatever has arrived is taken in before the deadline is looked at, so data that is
            // ready wins over a deadline that has passed.
            pump();
            if (!m_pending.empty() || m_finished)
                continue;
            int wait_ms = m_longest_wait_ms;
            if (deadline) {
                auto const real_now = std::chrono::steady_clock::now();
                if (deadline->expired() || real_now >= real_end)
                    return StreamStep<std::string>(DeadlineReached {});
                auto const left = std::chrono::ceil<std::chrono::milliseconds>(
                                      std::min(deadline->remaining(), real_end - real_now))
                                      .count();
                wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 1, m_longest_wait_ms));
            }
            curl_multi_poll(m_multi.get(), nullptr, 0, wait_ms, nullptr);
        }
    }

    int status() const { return m_status; }
    std::vector<Header> const& headers() const { return m_headers; }
    std::vector<Header> const& wire_headers() const { return m_wire_headers; }

private:
    // Wakes the thread that waits in curl_multi_poll; thread-safe in libcurl.
    struct WakeMulti {
        CURLM* multi;
        void operator()() const noexcept { curl_multi_wakeup(multi); }
    };

    Transfer(std::string url, std::stop_token stop, std::chrono::milliseconds longest_wait)
        : m_url(std::move(url)), m_stop(std::move(stop)),
          m_longest_wait_ms(static_cast<int>(std::clamp<std::int64_t>(longest_wait.count(), 1, INT_MAX)))
    {}

    // Ends the transfer when its token has been stopped; answers whether it has.
    bool stop_if_requested()
    {
        if (m_cancelled || !m_stop.stop_requested())
            return m_cancelled;
        m_cancelled = true;
        finish(std::vector<std::string> { std::string(TRANSFER_CANCELLED_TEXT) });
        return true;
    }

    Error cancelled_send_error() const
    {
        return Error::of_kind<TransferCancelled>(send_error_text())
            .with_cause(std::string(TRANSFER_CANCELLED_TEXT));
    }

    Result<void> configure(HttpOptions const& options, Request const& request,
                           std::vector<Header> const& headers)
    {
        ensure_curl_initialised();
        m_multi.reset(marking_new_descriptors([] { return curl_multi_init(); }));
        m_easy.reset(curl_easy_init());
        if (!m_multi || !m_easy)
            return std::unexpected(send_error("could not create a transfer"));
        CURL* easy = m_easy.get();
        m_error_text.fill('\0');

        bool has_content_type = false;
        for (auto const& [name, value] : headers) {
            has_content_type = has_content_type || equals_ignoring_case(name, "Content-Type");
            // "Name;" is libcurl's way of sending a header whose value is empty.
            TRY(append_header(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value)));
        }
        // Large bodies (screenshots) would otherwise wait for a 100-continue first.
        TRY(append_header("Expect:"));
        // No invented form type for raw bodies, nor for a POST without a body.
        if ((request.body_bytes() || request.method() == Method::post) && !has_content_type)
            TRY(append_header("Content-Type:"));

        curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error_text.data());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_header_list.get());
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options.ca_file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        if (options.timeout)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<std::int64_t>(options.timeout->count(), 1)));
        if (options.connect_timeout)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::max<std::int64_t>(options.connect_timeout->count(), 1)));

        if (request.body_bytes())
            m_request_body = *request.body_bytes();
        switch (request.method()) {
        case Method::get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::post:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            break;
        default:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(request.method()).data());
            break;
        }
        if (request.body_bytes() || request.method() == Method::post) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(m_request_body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_request_body.data());
            // A body makes libcurl send POST; a GET with a body stays a GET.
            if (request.method() == Method::get)
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
        }
        return {};
    }

    Result<void> append_header(std::string const& line)
    {
        curl_slist* const list = curl_slist_append(m_header_list.get(), line.c_str());
        if (list == nullptr)
            return std::unexpected(send_error("out of memory"));
        (void)m_header_list.release();
        m_header_list.reset(list);
        return {};
    }

    Error send_error(std::string cause) const
    {
        return send_error(std::vector<std::string> { std::move(cause) });
    }
    Error send_error(std::vector<std::string> const& causes) const
    {
        return with_causes(Error(send_error_text()), causes);
    }
    std::string send_error_text() const { return fmt::format("error sending request for url ({})", m_url); }

    static Error with_causes(Error error, std::vector<std::string> const& causes)
    {
        for (auto const& cause : causes)
            error.with_cause(cause);
        return error;
    }

    long response_code() const
    {
        long code = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Runs the transfer as far as it goes without waiting.
    void pump()
    {
        int running = 0;
        // Until the connection stands, a step may start the name resolver, whose descriptors libcurl
        // opens without close-on-exec; after it, no step opens any (nor lists them, which a large
        // upload would do at every step).
        CURLMcode const code =
            m_connected
                ? curl_multi_perform(m_multi.get(), &running)
                : marking_new_descriptors([&] { return curl_multi_perform(m_multi.get(), &running); });
        if (!m_connected) {
            curl_off_t connect_time = 0;
            m_connected =
                curl_easy_getinfo(m_easy.get(), CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK &&
                connect_time > 0;
        }
        if (code != CURLM_OK) {
            finish(std::vector<std::string> { curl_multi_strerror(code) });
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURLcode const result = message->data.result;
            if (result == CURLE_OK) {
                finish(std::nullopt);
                continue;
            }
            // The kind of failure first, in the same words whichever phase timed out, then
            // libcurl's detail.
            std::vector<std::string> causes { result == CURLE_OPERATION_TIMEDOUT
                                                  ? "operation timed out"
                                                  : curl_easy_strerror(result) };
            std::string const detail = m_error_text.data();
            if (!detail.empty() && detail != causes.front())
                causes.push_back(detail);
            finish(std::move(causes));
        }
    }

    void finish(std::optional<std::vector<std::string>> failure)
    {
        m_finished = true;
        m_failure = std::move(failure);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_pointer)
    {
        auto& self = *static_cast<Transfer*>(self_pointer);
        // Trailers after a chunked body come through here too; the head that was handed out
        // with the response stays as it was.
        if (self.m_headers_done)
            return size * count;
        std::string_view const line = trim_ascii(std::string_view(data, size * count));
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx answer): only the last head counts.
            self.m_headers.clear();
            self.m_wire_headers.clear();
        } else if (line.empty()) {
            long const code = self.response_code();
            if (code >= 200 || code == 0) {
                self.m_status = static_cast<int>(code);
                self.m_headers_done = true;
            }
        } else if (std::size_t const colon = line.find(':'); colon != std::string_view::npos) {
            self.m_headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                        std::string(trim_ascii(line.substr(colon + 1))));
            self.m_wire_headers.emplace_back(self.m_headers.back().first,
                                             std::string(wire_value(std::string_view(data, size * count))));
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_pointer)
    {
        auto& self = *static_cast<Transfer*>(self_pointer);
        self.m_pending.append(data, size * count);
        return size * count;
    }

    std::string m_url;
    MultiHandle m_multi;
    EasyHandle m_easy;
    HeaderList m_header_list;
    std::string m_request_body;
    std::array<char, CURL_ERROR_SIZE> m_error_text {};
    bool m_added = false;
    bool m_connected = false;

    bool m_headers_done = false;
    int m_status = 0;
    std::vector<Header> m_headers;
    // The same headers with their values as they came: only the blanks before them removed.
    std::vector<Header> m_wire_headers;
    std::string m_pending;
    bool m_finished = false;
    std::optional<std::vector<std::string>> m_failure;
    std::stop_token m_stop;
    int m_longest_wait_ms;
    bool m_cancelled = false;
    // Registered once the handle is driven; dropped first when the transfer goes.
    std::optional<std::stop_callback<WakeMulti>> m_wake_on_stop;
};

Response::Response(std::unique_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}
Response::~Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

int Response::status() const
{
    return m_transfer->status();
}

std::vector<Header> const& Response::headers() const
{
    return m_transfer->headers();
}

std::optional<std::string> Response::header(std::string_view name) const
{
    for (auto const& [key, value] : m_transfer->headers()) {
        if (equals_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Response::wire_header(std::string_view name) const
{
    for (auto const& [key, value] : m_transfer->wire_headers()) {
        if (equals_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

Result<StreamStep<std::string>> Response::next(std::optional<Deadline> const& deadline)
{
    return m_transfer->next(deadline);
}

Result<std::string> Response::bytes()
{
    std::string body;
    for (;;) {
        auto step = TRY(m_transfer->next(std::nullopt));
        if (auto* piece = std::get_if<std::string>(&step))
            body += *piece;
        else
            return body;
    }
}

Result<std::string> Response::text()
{
    std::string const body = TRY(bytes());
    std::optional<std::string> const charset = charset_of(header("Content-Type").value_or(""));
    if (charset && !equals_ignoring_case(*charset, "utf-8") && !equals_ignoring_case(*charset, "utf8")) {
        if (auto decoded = decode_with_charset(body, *charset))
            return *decoded;
    }
    return unicode::from_utf8_lossy(body);
}

Result<json::Value> Response::json()
{
    std::string const body = TRY(bytes());
    auto value = json::parse(body);
    if (!value)
        return std::unexpected(value.error().context("error decoding response body"));
    return std::move(value).value();
}

Result<HttpClient> HttpClient::create(HttpOptions options)
{
    for (auto const& header : options.default_headers)
        TRY(check_header(header));
    ensure_curl_initialised();
    return HttpClient(std::make_shared<HttpOptions const>(std::move(options)));
}

Result<Response> HttpClient::send(Request const& request) const
{
    auto transfer = TRY(Transfer::start(*m_options, request));
    TRY(transfer->wait_for_headers());
    return Response(std::move(transfer));
}

} // namespace korivane::http
