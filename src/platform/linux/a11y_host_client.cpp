#include "platform/linux/a11y_host_client.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/a11y_host_wire.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/runtime.h"

extern char** environ;

namespace korivane {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

constexpr char const* HOST_PROGRAM_NAME = "korivane-a11y-host";
constexpr char const* HOST_GONE = "the accessibility helper has stopped";
constexpr char const* STALE_ELEMENT =
    "the element belongs to an accessibility helper that has stopped; find it again";

// Released element ids wait this long at most before they are sent together; a full batch goes at
// once.
constexpr auto RELEASE_PERIOD = 200ms;
constexpr std::size_t RELEASE_BATCH = 512;
// How often a waiting caller looks at its query's cancel flag.
constexpr auto CANCEL_CHECK = 50ms;
// After its socket closes the helper ends at once; one that does not is killed after this.
constexpr auto HOST_EXIT_GRACE = 1s;

} // namespace

struct A11yHostClient::Connection {
    UniqueFd socket;
    pid_t pid = -1;
    std::thread reader;
    std::atomic<bool> open { true };
    // Keeps one frame whole against another writer.
    std::mutex write_mutex;
    // Guards next_id, pending and releases; never held while writing (lock order: mutex, then
    // write_mutex, never the other way).
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, OneShot<json>::Sender> pending;
    std::vector<std::uint64_t> releases;

    Connection() = default;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    ~Connection()
    {
        open = false;
        if (socket.valid())
            ::shutdown(socket.get(), SHUT_RDWR);
        if (reader.joinable())
            reader.join();
    }

    Result<void> send(json const& message)
    {
        std::lock_guard lock(write_mutex);
        return a11y_wire::send_frame(socket.get(), a11y_wire::dump(message));
    }

    void release(std::uint64_t id)
    {
        bool full = false;
        {
            std::lock_guard lock(mutex);
            releases.push_back(id);
            full = releases.size() >= RELEASE_BATCH;
        }
        if (full)
            flush_releases();
    }

    void flush_releases()
    {
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard lock(mutex);
            ids.swap(releases);
        }
        if (!ids.empty() && open)
            (void)send({ { "op", "release" }, { "elements", std::move(ids) } });
    }

    std::uint64_t expect_reply(OneShot<json>::Sender sender)
    {
        std::lock_guard lock(mutex);
        auto const id = next_id++;
        pending.emplace(id, std::move(sender));
        return id;
    }

    void forget_reply(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        pending.erase(id);
    }

    // Hands an answer to the caller waiting for it. A caller that gave up no longer waits: the
    // elements its answer made are given back.
    void route(json message)
    {
        std::optional<OneShot<json>::Sender> sender;
        {
            std::lock_guard lock(mutex);
            if (auto node = pending.extract(message.value("id", std::uint64_t { 0 })))
                sender.emplace(std::move(node.mapped()));
        }
        if (sender && sender->send(message))
            return;
        if (auto const minted = message.find("minted"); minted != message.end() && minted->is_array())
            for (auto const& id : *minted)
                if (id.is_number_unsigned())
                    release(id.get<std::uint64_t>());
    }

    void read_loop()
    {
        while (true) {
            pollfd ready { socket.get(), POLLIN, 0 };
            int const polled = ::poll(&ready, 1, static_cast<int>(RELEASE_PERIOD.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                break;
            if (polled == 0) {
                flush_releases();
                continue;
            }
            auto frame = a11y_wire::read_frame(socket.get());
            if (!frame) {
                LOG.warn("[a11y] the helper's socket failed: {}", frame.error().render());
                break;
            }
            if (!*frame)
                break;
            auto message = a11y_wire::parse(**frame);
            if (!message) {
                LOG.warn("[a11y] dropped a message from the helper that is not a JSON object");
                continue;
            }
            try {
                route(std::move(*message));
            } catch (json::exception const& error) {
                LOG.warn("[a11y] dropped a malformed message from the helper: {}", error.what());
            }
        }
        // Callers still waiting learn at once that no answer comes: their replies close unsent.
        open = false;
        std::unordered_map<std::uint64_t, OneShot<json>::Sender> orphaned;
        {
            std::lock_guard lock(mutex);
            orphaned.swap(pending);
        }
    }

    void reap()
    {
        auto const until = std::chrono::steady_clock::now() + HOST_EXIT_GRACE;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(20ms);
        }
        LOG.warn("[a11y] the helper {} did not end with its socket; killing it", pid);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

namespace {

using Connection = A11yHostClient::Connection;

Result<pid_t> spawn_host(std::filesystem::path const& program, int socket_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper reads its socket on standard input and keeps nothing else of ours open.
    posix_spawn_file_actions_adddup2(&actions, socket_fd, STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string const path = program.string();
    char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
    pid_t pid = -1;
    int const status = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        return fail("could not start the accessibility helper {}: {}", path, os_error_text(status));
    return pid;
}

// Starts a helper and the thread that reads its answers. The helper is started from that thread:
// it is told to die with the thread that started it (the parent-death signal follows the thread,
// not the process), and the reader lives exactly as long as the helper is of use.
Result<std::shared_ptr<Connection>> connect(std::filesystem::path const& program)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return fail("could not make the accessibility helper's socket: {}", os_error_text(errno));
    auto connection = std::make_shared<Connection>();
    connection->socket = UniqueFd(fds[0]);
    auto started = std::make_shared<std::promise<Result<pid_t>>>();
    auto spawned = started->get_future();
    connection->reader =
        std::thread([raw = connection.get(), theirs = std::make_shared<UniqueFd>(fds[1]), program, started] {
            pthread_setname_np(pthread_self(), "a11y-host-io");
            auto pid = spawn_host(program, theirs->get());
            theirs->close();
            bool const running = pid.has_value();
            if (running)
                raw->pid = *pid;
            started->set_value(std::move(pid));
            if (!running)
                return;
            raw->read_loop();
            raw->reap();
        });
    auto pid = spawned.get();
    if (!pid) {
        connection->open = false;
        return std::unexpected(pid.error());
    }
    LOG.info("[a11y] started the accessibility helper (pid {})", *pid);
    return connection;
}

class HostElement final : public A11yElement {
public:
    HostElement(std::shared_ptr<Connection> const& connection, std::uint64_t id)
        : m_connection(connection), m_id(id)
    {}
    ~HostElement() override
    {
        if (auto connection = m_connection.lock())
            connection->release(m_id);
    }

    std::uint64_t id() const { return m_id; }
    std::weak_ptr<Connection> const& connection() const { return m_connection; }

private:
    std::weak_ptr<Connection> m_connection;
    std::uint64_t m_id;
};

class HostSubscription final : public A11ySubscription {
public:
    HostSubscription(std::shared_ptr<Connection> const& connection, std::uint64_t id)
        : m_connection(connection), m_id(id)
    {}
    ~HostSubscription() override
    {
        if (auto connection = m_connection.lock(); connection && connection->open)
            (void)connection->send({ { "op", "unsubscribe" }, { "subscription", m_id } });
    }

private:
    std::weak_ptr<Connection> m_connection;
    std::uint64_t m_id;
};

struct ElementRef {
    std::shared_ptr<Connection> connection;
    std::uint64_t id = 0;
};

Result<ElementRef> element_ref(A11yElement const& element)
{
    auto const* host_element = dynamic_cast<HostElement const*>(&element);
    if (!host_element)
        return fail("the element was not made by the accessibility helper");
    auto connection = host_element->connection().lock();
    if (!connection || !connection->open)
        return fail("{}", STALE_ELEMENT);
    return ElementRef { std::move(connection), host_element->id() };
}

A11yElementPtr wrap(std::shared_ptr<Connection> const& connection, json const& id)
{
    return std::make_shared<HostElement const>(connection, id.get<std::uint64_t>());
}

std::vector<A11yElementPtr> wrap_all(std::shared_ptr<Connection> const& connection, json const& ids)
{
    std::vector<A11yElementPtr> elements;
    elements.reserve(ids.size());
    for (auto const& id : ids)
        elements.push_back(wrap(connection, id));
    return elements;
}

std::optional<A11yElementPtr> wrap_optional(std::shared_ptr<Connection> const& connection, json const& id)
{
    if (id.is_null())
        return std::nullopt;
    return wrap(connection, id);
}

// One request and the connection that answered it, whose elements the answer names.
struct Call {
    std::shared_ptr<Connection> connection;
    json result;
};

// Whether a failed call may go to a fresh helper: only when the request never reached this one.
enum class Delivery { sent, not_sent };

// Sends one request and waits for its answer: the "result" object, or the helper's error.
Result<json> exchange(Connection& connection, std::string_view op, json request,
                      std::chrono::milliseconds limit, std::shared_ptr<std::atomic<bool> const> const& cancel,
                      Delivery& delivery)
{
    delivery = Delivery::not_sent;
    if (!connection.open)
        return fail("{}", HOST_GONE);
    auto [sender, receiver] = OneShot<json>::make();
    auto const id = connection.expect_reply(std::move(sender));
    request["id"] = id;
    request["op"] = op;
    connection.flush_releases();
    if (auto sent = connection.send(request); !sent) {
        connection.forget_reply(id);
        return fail("{}: {}", HOST_GONE, sent.error().render());
    }
    delivery = Delivery::sent;

    auto const until = std::chrono::steady_clock::now() + limit;
    bool cancel_sent = false;
    while (true) {
        if (cancel && !cancel_sent && cancel->load(std::memory_order_relaxed)) {
            (void)connection.send({ { "op", "cancel" }, { "request", id } });
            cancel_sent = true;
        }
        auto const now = std::chrono::steady_clock::now();
        if (now >= until) {
            connection.forget_reply(id);
            // A walk still running in the helper stops; its answer, if any, is given back unread.
            (void)connection.send({ { "op", "cancel" }, { "request", id } });
            return fail("the accessibility helper did not answer {} within {} ms", op, limit.count());
        }
        auto slice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(until - now);
        if (cancel && !cancel_sent)
            slice = std::min<std::chrono::steady_clock::duration>(slice, CANCEL_CHECK);
        auto reply = receiver.wait_until(Deadline(SystemClock::instance(), slice));
        if (reply) {
            if (auto const error = reply->find("error"); error != reply->end())
                return fail("{}", error->is_string() ? error->get<std::string>() : error->dump());
            auto const result = reply->find("result");
            if (result == reply->end())
                return fail("the accessibility helper answered {} without a result", op);
            return std::move(*result);
        }
        if (reply.error() != RecvError::timeout)
            return fail("{} during {}", HOST_GONE, op);
    }
}

} // namespace

std::filesystem::path A11yHostClient::host_program(Env const& env)
{
    if (auto configured = env.get("KORIVANE_A11Y_HOST"); configured && !configured->empty())
        return *configured;
    std::error_code error;
    auto const self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / HOST_PROGRAM_NAME;
}

A11yHostClient::A11yHostClient(std::filesystem::path host_program)
    : A11yHostClient(std::move(host_program), Limits {})
{}

A11yHostClient::A11yHostClient(std::filesystem::path host_program, Limits limits)
    : m_host_program(std::move(host_program)), m_limits(limits)
{}

A11yHostClient::~A11yHostClient() = default;

std::optional<int> A11yHostClient::host_pid() const
{
    std::lock_guard lock(m_mutex);
    if (!m_connection || !m_connection->open)
        return std::nullopt;
    return m_connection->pid;
}

Result<std::shared_ptr<A11yHostClient::Connection>> A11yHostClient::live_connection()
{
    std::shared_ptr<Connection> stopped;
    std::lock_guard lock(m_mutex);
    if (m_connection && m_connection->open)
        return m_connection;
    // The stopped helper's connection goes once its last caller lets go; its elements then fail.
    stopped = std::move(m_connection);
    m_connection = TRY(connect(m_host_program));
    return m_connection;
}

namespace {

// Calls that name no element go to the live helper, started if need be; a request that never
// reached a helper that just died is sent once more to its successor.
template<typename Connect>
Result<Call> call_any(Connect&& live_connection, std::string_view op, json request,
                      std::chrono::milliseconds limit)
{
    for (int attempt = 0;; ++attempt) {
        auto connection = TRY(live_connection());
        Delivery delivery = Delivery::not_sent;
        auto result = exchange(*connection, op, request, limit, nullptr, delivery);
        if (result)
            return Call { std::move(connection), std::move(*result) };
        if (delivery == Delivery::sent || attempt > 0)
            return std::unexpected(result.error());
    }
}

// Calls about an element go to the helper that made it.
Result<Call> call_on(A11yElement const& element, std::string_view op, json request,
                     std::chrono::milliseconds limit,
                     std::shared_ptr<std::atomic<bool> const> const& cancel = nullptr)
{
    auto ref = TRY(element_ref(element));
    request["element"] = ref.id;
    Delivery delivery = Delivery::not_sent;
    auto result = TRY(exchange(*ref.connection, op, std::move(request), limit, cancel, delivery));
    return Call { std::move(ref.connection), std::move(result) };
}

// The answer's shape is ours; a helper of another build that answers otherwise is an error, not a
// crash.
template<typename T, typename Read>
Result<T> read_answer(std::string_view op, Read&& read)
{
    try {
        return read();
    } catch (json::exception const& error) {
        return fail("the accessibility helper answered {} in a form not understood: {}", op, error.what());
    }
}

} // namespace

Result<A11yElementPtr> A11yHostClient::element_of_window(WindowFacts const& window)
{
    auto call = TRY(call_any([this] { return live_connection(); }, "element_of_window",
                             { { "window", a11y_wire::window_to_json(window) } }, m_limits.request));
    return read_answer<A11yElementPtr>("element_of_window",
                                       [&] { return wrap(call.connection, call.result.at("element")); });
}

Result<std::vector<A11yElementPtr>> A11yHostClient::transient_elements(WindowFacts const& window)
{
    auto call = TRY(call_any([this] { return live_connection(); }, "transient_elements",
                             { { "window", a11y_wire::window_to_json(window) } }, m_limits.request));
    return read_answer<std::vector<A11yElementPtr>>(
        "transient_elements", [&] { return wrap_all(call.connection, call.result.at("elements")); });
}

Result<A11yElementPtr> A11yHostClient::element_at_point(Point point)
{
    auto call = TRY(call_any([this] { return live_connection(); }, "element_at_point",
                             { { "x", point.x }, { "y", point.y } }, m_limits.request));
    return read_answer<A11yElementPtr>("element_at_point",
                                       [&] { return wrap(call.connection, call.result.at("element")); });
}

Result<std::optional<A11yElementPtr>> A11yHostClient::parent(A11yElement const& element)
{
    auto call = TRY(call_on(element, "parent", json::object(), m_limits.request));
    return read_answer<std::optional<A11yElementPtr>>(
        "parent", [&] { return wrap_optional(call.connection, call.result.at("element")); });
}

Result<std::vector<A11yElementPtr>> A11yHostClient::children(A11yElement const& element)
{
    auto call = TRY(call_on(element, "children", json::object(), m_limits.request));
    return read_answer<std::vector<A11yElementPtr>>(
        "children", [&] { return wrap_all(call.connection, call.result.at("elements")); });
}

Result<A11yElementPtr> A11yHostClient::grid_item(A11yElement const& grid, std::int32_t row,
                                                 std::int32_t column)
{
    auto call = TRY(call_on(grid, "grid_item", { { "row", row }, { "column", column } }, m_limits.request));
    return read_answer<A11yElementPtr>("grid_item",
                                       [&] { return wrap(call.connection, call.result.at("element")); });
}

Result<A11yProperties> A11yHostClient::read(A11yElement const& element)
{
    auto call = TRY(call_on(element, "read", json::object(), m_limits.request));
    return read_answer<A11yProperties>(
        "read", [&] { return a11y_wire::properties_from_json(call.result.at("properties")); });
}

Result<A11y::Found> A11yHostClient::find_all(A11yElement const& start, A11yQuery const& query)
{
    auto call = TRY(call_on(
        start, "find_all", { { "query", a11y_wire::query_to_json(query, std::chrono::steady_clock::now()) } },
        m_limits.walk, query.cancel));
    return read_answer<Found>("find_all", [&] {
        Found found;
        auto const& nodes = call.result.at("nodes");
        found.nodes.reserve(nodes.size());
        for (auto const& node : nodes)
            found.nodes.push_back(A11yNode { wrap(call.connection, node.at("element")),
                                             a11y_wire::properties_from_json(node.at("properties")),
                                             node.at("depth").get<int>() });
        found.complete = call.result.at("complete").get<bool>();
        return found;
    });
}

Result<std::optional<std::string>> A11yHostClient::toolkit_name(A11yElement const& element)
{
    auto call = TRY(call_on(element, "toolkit_name", json::object(), m_limits.request));
    return read_answer<std::optional<std::string>>("toolkit_name", [&] {
        auto const& name = call.result.at("name");
        return name.is_null() ? std::optional<std::string>() : name.get<std::string>();
    });
}

Result<std::optional<A11yElementPtr>> A11yHostClient::focused_element()
{
    auto call =
        TRY(call_any([this] { return live_connection(); }, "focused_element", json::object(), m_limits.walk));
    return read_answer<std::optional<A11yElementPtr>>(
        "focused_element", [&] { return wrap_optional(call.connection, call.result.at("element")); });
}

Result<std::unique_ptr<A11ySubscription>>
A11yHostClient::subscribe_structure_changes(A11yElement const& element)
{
    auto call = TRY(call_on(element, "subscribe", json::object(), m_limits.walk));
    return read_answer<std::unique_ptr<A11ySubscription>>("subscribe", [&] {
        return std::unique_ptr<A11ySubscription>(std::make_unique<HostSubscription>(
            call.connection, call.result.at("subscription").get<std::uint64_t>()));
    });
}

} // namespace korivane
