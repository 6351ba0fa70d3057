/*
 * Reads JSON messages from a socket in one loop and answers them by calling an accessibility port.
 * Releases, cancels and unsubscribes are handled on the reading thread; other messages go to a
 * thread pool, so answers can leave in a different order than their requests came and are matched
 * by id. Port objects stay in tables here, and the peer sees only integer ids. The reading loop
 * and the pool threads share one state object, which outlives the loop if requests are still
 * running.
 */
#include "platform/linux/a11y_host_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/linux/a11y_host_wire.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {

namespace {

using nlohmann::json;

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

// Requests in flight at once; more wait their turn. The port itself answers one application call at a
// time, so this only bounds how many callers can be waiting inside it.
constexpr std::size_t MAX_REQUEST_THREADS = 32;
// A request thread waits this long for the next request before it ends. The locator's hit tests come
// seconds or minutes apart and each is to be answered within a few milliseconds: a thread started for
// each would add its start to every one. Idle threads here cost next to nothing.
constexpr std::chrono::minutes REQUEST_THREAD_IDLE { 10 };

// Shared by the reading loop and the pool threads. One mutex covers the tables and another covers
// writing, so a slow write to the socket does not hold up id lookups.
class HostState {
public:
    HostState(int fd, std::shared_ptr<A11y> a11y) : m_fd(fd), m_a11y(std::move(a11y)) {}

    A11y& a11y() { return *m_a11y; }

    // Pool threads answer at the same time, so the lock keeps each frame whole on the stream. A
    // failed write is only logged; the reading loop decides when serving ends.
    void send(json const& message)
    {
        std::lock_guard lock(m_write_mutex);
        if (auto sent = a11y_wire::send_frame(m_fd, a11y_wire::dump(message)); !sent)
            LOG.warn("[a11y-host] could not answer: {}", sent.error().render());
    }

    // Keeps the handle under a new id, which it answers.
    std::uint64_t keep(A11yElementPtr element, json& minted)
    {
        // With the counter at 5, the handle is stored under 5, 5 is appended to the minted list,
        // and the next one gets 6. The same element kept twice gets two ids, each released
        // separately.
        std::lock_guard lock(m_mutex);
        auto const id = m_next_id++;
        m_elements.emplace(id, std::move(element));
        minted.push_back(id);
        return id;
    }

    Result<A11yElementPtr> element(json const& request)
    {
        // A missing or wrongly typed "element" throws a JSON exception, which run_request turns
        // into an error answer.
        auto const id = request.at("element").get<std::uint64_t>();
        std::lock_guard lock(m_mutex);
        auto const it = m_elements.find(id);
        if (it == m_elements.end())
            return fail("element {} is not known (released already?)", id);
        // The pointer is copied while the lock is held, so the request no longer needs the table
        // entry if a release for this id arrives during the call.
        return it->second;
    }

    void release(json const& ids)
    {
        std::vector<A11yElementPtr> dropped;
        {
            std::lock_guard lock(m_mutex);
            // Unknown or repeated ids yield an empty node and are skipped, so releasing an id
            // twice does nothing the second time.
            for (auto const& id : ids)
                if (auto node = m_elements.extract(id.get<std::uint64_t>()))
                    dropped.push_back(std::move(node.mapped()));
        }
        // The handles are given back outside the lock.
    }

    std::uint64_t keep_subscription(std::unique_ptr<A11ySubscription> subscription)
    {
        std::lock_guard lock(m_mutex);
        // Subscriptions draw from the same counter as elements, so no number is used in both
        // tables. These ids are not added to the minted list.
        auto const id = m_next_id++;
        m_subscriptions.emplace(id, std::move(subscription));
        return id;
    }

    void unsubscribe(std::uint64_t id)
    {
        // Declared before the lock so that it is destroyed after it: the subscription ends with
        // the mutex already free.
        std::unique_ptr<A11ySubscription> dropped;
        std::lock_guard lock(m_mutex);
        if (auto node = m_subscriptions.extract(id))
            dropped = std::move(node.mapped());
    }

    // The flag a walk of request `id` stops on; the client sends "cancel" with the same id.
    std::shared_ptr<std::atomic<bool>> cancel_flag(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        // Indexing creates an empty entry for a new id. If cancel for request 7 runs while its
        // walk still waits for a thread, the flag is made here and set; the walk later finds that
        // same flag already true.
        auto& flag = m_cancels[id];
        if (!flag)
            flag = std::make_shared<std::atomic<bool>>(false);
        return flag;
    }

    void cancel(std::uint64_t id) { cancel_flag(id)->store(true); }

    void forget_cancel(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_cancels.erase(id);
    }

    // Called when the socket is done, so that walks under way see their flag set and need not run
    // to their end for a client that is gone.
    void cancel_all()
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, flag] : m_cancels)
            flag->store(true);
    }

private:
    // Used only for writing here; this class does not close it.
    int m_fd;
    std::shared_ptr<A11y> m_a11y;
    std::mutex m_write_mutex;
    // Guards the tables below; never held while the port is called or a frame is written.
    std::mutex m_mutex;
    // Starts at 1 and only grows, so an id is not reused after its release and a stale one cannot
    // reach a newer element.
    std::uint64_t m_next_id = 1;
    std::unordered_map<std::uint64_t, A11yElementPtr> m_elements;
    std::unordered_map<std::uint64_t, std::unique_ptr<A11ySubscription>> m_subscriptions;
    // A cancel may arrive before its request has started: the flag is made by whichever comes first.
    std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> m_cancels;
};

json element_list(HostState& state, std::vector<A11yElementPtr> elements, json& minted)
{
    json ids = json::array();
    for (auto& element : elements)
        ids.push_back(state.keep(std::move(element), minted));
    return ids;
}

// JSON null means the port succeeded but there is no such element, which is distinct from an error
// answer.
json optional_element(HostState& state, std::optional<A11yElementPtr> element, json& minted)
{
    if (!element)
        return nullptr;
    return state.keep(std::move(*element), minted);
}

// Runs one request on the port; the result object, or the port's error.
Result<json> answer(HostState& state, std::uint64_t id, std::string const& op, json const& request,
                    json& minted)
{
    auto& a11y = state.a11y();
    if (op == "element_of_window") {
        auto element = TRY(a11y.element_of_window(a11y_wire::window_from_json(request.at("window"))));
        return json { { "element", state.keep(std::move(element), minted) } };
    }
    if (op == "transient_elements") {
        auto elements = TRY(a11y.transient_elements(a11y_wire::window_from_json(request.at("window"))));
        return json { { "elements", element_list(state, std::move(elements), minted) } };
    }
    if (op == "element_at_point") {
        Point const point { request.at("x").get<std::int64_t>(), request.at("y").get<std::int64_t>() };
        auto element = TRY(a11y.element_at_point(point));
        return json { { "element", state.keep(std::move(element), minted) } };
    }
    if (op == "focused_element") {
        auto element = TRY(a11y.focused_element());
        return json { { "element", optional_element(state, std::move(element), minted) } };
    }
    static constexpr std::array<std::string_view, 7> ELEMENT_OPS { "parent",   "children",     "grid_item",
                                                                   "read",     "toolkit_name", "find_all",
                                                                   "subscribe" };
    // Checked before the element is looked up, so that an unknown request is reported as such and
    // not as a missing element.
    if (std::ranges::find(ELEMENT_OPS, op) == ELEMENT_OPS.end())
        return fail("unknown request \"{}\"", op);
    auto const element = TRY(state.element(request));
    if (op == "parent") {
        auto parent = TRY(a11y.parent(*element));
        return json { { "element", optional_element(state, std::move(parent), minted) } };
    }
    if (op == "children") {
        auto children = TRY(a11y.children(*element));
        return json { { "elements", element_list(state, std::move(children), minted) } };
    }
    if (op == "grid_item") {
        auto cell = TRY(a11y.grid_item(*element, request.at("row").get<std::int32_t>(),
                                       request.at("column").get<std::int32_t>()));
        return json { { "element", state.keep(std::move(cell), minted) } };
    }
    if (op == "read")
        return json { { "properties", a11y_wire::properties_to_json(TRY(a11y.read(*element))) } };
    if (op == "toolkit_name") {
        auto name = TRY(a11y.toolkit_name(*element));
        return json { { "name", name ? json(*name) : json(nullptr) } };
    }
    if (op == "find_all") {
        // The time is taken when the request starts on its pool thread, not when its message was
        // read from the socket.
        auto query = a11y_wire::query_from_json(request.at("query"), std::chrono::steady_clock::now());
        query.cancel = state.cancel_flag(id);
        auto found = a11y.find_all(*element, query);
        // Dropped before the result is examined, so a failed walk leaves no entry behind either.
        state.forget_cancel(id);
        if (!found)
            return std::unexpected(found.error());
        json nodes = json::array();
        for (auto& node : found->nodes)
            nodes.push_back({ { "element", state.keep(std::move(node.element), minted) },
                              { "properties", a11y_wire::properties_to_json(node.properties) },
                              { "depth", node.depth } });
        return json { { "nodes", std::move(nodes) }, { "complete", found->complete } };
    }
    if (op == "subscribe") {
        auto subscription = TRY(a11y.subscribe_structure_changes(*element));
        return json { { "subscription", state.keep_subscription(std::move(subscription)) } };
    }
    // Reached only if an operation is listed in ELEMENT_OPS without a branch above.
    return fail("unknown request \"{}\"", op);
}

void run_request(HostState& state, json const& request)
{
    auto const id = request.at("id").get<std::uint64_t>();
    // Lives outside the try block so that ids kept before a failure survive it. If a walk's nodes
    // got ids 8 and 9 before an exception, the error answer still lists both, and the client can
    // release them.
    json minted = json::array();
    Result<json> result = fail("malformed request");
    try {
        result = answer(state, id, request.at("op").get<std::string>(), request, minted);
    } catch (json::exception const& error) {
        result = fail("malformed request: {}", error.what());
    }
    if (result)
        state.send({ { "id", id }, { "result", std::move(*result) }, { "minted", std::move(minted) } });
    else
        state.send({ { "id", id }, { "error", result.error().render() }, { "minted", std::move(minted) } });
}

// Messages that need no answer are handled at once, in order; requests go to the pool.
void take_message(std::shared_ptr<HostState> const& state, ThreadPool& pool, json message)
{
    // A message without "op" falls through to the pool and is answered as malformed, provided it
    // has an id.
    auto const op = message.value("op", std::string());
    if (op == "release") {
        state->release(message.at("elements"));
    } else if (op == "cancel") {
        state->cancel(message.at("request").get<std::uint64_t>());
    } else if (op == "unsubscribe") {
        state->unsubscribe(message.at("subscription").get<std::uint64_t>());
    } else {
        // Copied out first because the message is moved into the task, while a refused post still
        // has to answer under this id. A request without an id throws here and is dropped by the
        // reading loop.
        auto const id = message.at("id");
        if (!pool.post([state, message = std::move(message)] { run_request(*state, message); }))
            state->send({ { "id", id }, { "error", "the accessibility helper is shutting down" } });
    }
}

} // namespace

void serve_a11y_host(int socket_fd, std::shared_ptr<A11y> a11y)
{
    // Each posted task holds its own reference, so the state stays valid for requests that finish
    // after this function returns.
    auto state = std::make_shared<HostState>(socket_fd, std::move(a11y));
    ThreadPool pool("a11y-host", MAX_REQUEST_THREADS, REQUEST_THREAD_IDLE);
    while (true) {
        auto frame = a11y_wire::read_frame(socket_fd);
        if (!frame) {
            LOG.warn("[a11y-host] {}", frame.error().render());
            break;
        }
        // An empty frame value without an error is the orderly end of the stream, so nothing is
        // logged.
        if (!*frame)
            break;
        auto message = a11y_wire::parse(**frame);
        if (!message) {
            LOG.warn("[a11y-host] dropped a message that is not a JSON object");
            // The whole frame has already been read, so the next one can still be taken from the
            // stream.
            continue;
        }
        try {
            take_message(state, pool, std::move(*message));
        } catch (json::exception const& error) {
            // One bad message costs only itself: the exception stops here and the loop goes on
            // serving.
            LOG.warn("[a11y-host] dropped a malformed message: {}", error.what());
        }
    }
    state->cancel_all();
}

} // namespace korivane
