#include "platform/linux/atspi_a11y.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <atspi/atspi.h>
#include <fmt/format.h>
#include <pthread.h>

#include "platform/linux/atspi_roles.h"
#include "platform/linux/glib_handles.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

// A warming read of a held window's tree stops after this long.
constexpr std::chrono::milliseconds WARM_READ_TIME { 1500 };

// Long texts (a document's body) are cut when read as a value: the readers keep 120 characters.
constexpr int MAX_VALUE_CHARACTERS = 1000;

using AccPtr = GObjectPtr<AtspiAccessible>;

AccPtr ref_acc(AtspiAccessible* acc)
{
    return AccPtr(acc ? static_cast<AtspiAccessible*>(g_object_ref(acc)) : nullptr);
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// libatspi reports a call that the application did not answer in time as a D-Bus "NoReply".
bool is_time_out(GError const* error)
{
    if (!error || !error->message)
        return false;
    std::string_view const text = error->message;
    return text.find("reply") != std::string_view::npos || text.find("Reply") != std::string_view::npos ||
           text.find("imeout") != std::string_view::npos || text.find("timed out") != std::string_view::npos;
}

// Toolkits such as Qt and Chromium build their tree only when the session says that assistive
// technology is in use.
void switch_accessibility_on()
{
    GErrorOut error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        LOG.warn("[a11y] no session bus: {}", error.message());
        return;
    }
    GErrorOut set_error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, set_error.out());
    if (reply)
        g_variant_unref(reply);
    else
        LOG.warn("[a11y] could not switch accessibility on: {}", set_error.message());
}

struct StateSet {
    GObjectPtr<AtspiStateSet> set;
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set.get(), state); }
};

StateSet states_of(AtspiAccessible* acc)
{
    return StateSet { GObjectPtr<AtspiStateSet>(atspi_accessible_get_state_set(acc)) };
}

std::optional<AtspiRect> extents_of(AtspiAccessible* acc, GError** error)
{
    GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(acc));
    if (!component)
        return std::nullopt;
    std::unique_ptr<AtspiRect, GFreeDeleter> rect(
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error));
    if (!rect)
        return std::nullopt;
    return *rect;
}

A11yBounds bounds_of(AtspiRect const& r)
{
    return A11yBounds { r.x, r.y, static_cast<std::int32_t>(std::int64_t { r.x } + r.width - 1),
                        static_cast<std::int32_t>(std::int64_t { r.y } + r.height - 1) };
}

std::optional<std::string> name_of(AtspiAccessible* acc, GError** error)
{
    GCharPtr name(atspi_accessible_get_name(acc, error));
    if (!name)
        return std::nullopt;
    return std::string(name.get());
}

bool has_toggle(AtspiRole role)
{
    return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
           role == ATSPI_ROLE_CHECK_MENU_ITEM;
}

bool is_radio(AtspiRole role)
{
    return role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool holds_value(AtspiRole role)
{
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX ||
           role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_SLIDER;
}

std::string number_text(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

std::optional<std::string> value_of(AtspiAccessible* acc, AtspiRole role, GError** error)
{
    if (GObjectPtr<AtspiValue> value { atspi_accessible_get_value_iface(acc) };
        value && role != ATSPI_ROLE_COMBO_BOX) {
        double const current = atspi_value_get_current_value(value.get(), error);
        if (error && *error)
            return std::nullopt;
        return number_text(current);
    }
    if (GObjectPtr<AtspiText> text { atspi_accessible_get_text_iface(acc) }) {
        int const count = atspi_text_get_character_count(text.get(), error);
        if (error && *error)
            return std::nullopt;
        GCharPtr content(atspi_text_get_text(text.get(), 0, std::min(count, MAX_VALUE_CHARACTERS), error));
        if (!content)
            return std::nullopt;
        return std::string(content.get());
    }
    // A combo box without an entry shows its chosen item as its name.
    if (role == ATSPI_ROLE_COMBO_BOX)
        return name_of(acc, error);
    return std::nullopt;
}

// Reads what the locator uses of one element. A time-out is reported through `timed_out` so that a
// walk can stop at once instead of paying the limit again for every remaining element.
A11yProperties read_properties(AtspiAccessible* acc, bool& timed_out,
                               std::optional<AtspiRect> known_extents = {})
{
    A11yProperties p;
    GErrorOut role_error;
    AtspiRole const role = atspi_accessible_get_role(acc, role_error.out());
    if (role_error) {
        timed_out = timed_out || is_time_out(role_error.get());
        return p;
    }
    p.control_type = std::string(control_type_for_role(role));
    // The role's name comes from the library's own table: no round trip.
    if (GCharPtr role_name { atspi_role_get_name(role) })
        p.class_name = std::string(role_name.get());
    p.password = is_password_role(role);

    auto const states = states_of(acc);
    p.offscreen = !states.has(ATSPI_STATE_SHOWING);
    // GTK4 sets "sensitive" without "enabled".
    p.enabled = states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
    if (has_toggle(role))
        p.toggle = states.has(ATSPI_STATE_INDETERMINATE)                                ? A11yToggle::mixed
                   : states.has(ATSPI_STATE_CHECKED) || states.has(ATSPI_STATE_PRESSED) ? A11yToggle::on
                                                                                        : A11yToggle::off;
    if (states.has(ATSPI_STATE_SELECTABLE))
        p.selected = states.has(ATSPI_STATE_SELECTED);
    // A radio button says it is the chosen one through "checked"; it is a selection, not a toggle.
    if (is_radio(role))
        p.selected = states.has(ATSPI_STATE_CHECKED);
    if (states.has(ATSPI_STATE_EXPANDABLE))
        p.expand = states.has(ATSPI_STATE_EXPANDED) ? A11yExpand::expanded : A11yExpand::collapsed;

    if (known_extents) {
        p.bounds = bounds_of(*known_extents);
    } else {
        GErrorOut extents_error;
        if (auto rect = extents_of(acc, extents_error.out()))
            p.bounds = bounds_of(*rect);
        timed_out = timed_out || is_time_out(extents_error.get());
    }

    if (!p.password) {
        GErrorOut name_error;
        p.name = name_of(acc, name_error.out());
        timed_out = timed_out || is_time_out(name_error.get());
        if (holds_value(role) && !timed_out) {
            GErrorOut value_error;
            p.value = value_of(acc, role, value_error.out());
            timed_out = timed_out || is_time_out(value_error.get());
        }
    }
    if ((role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE) && !timed_out) {
        if (GObjectPtr<AtspiTable> table { atspi_accessible_get_table_iface(acc) }) {
            GErrorOut grid_error;
            int const rows = atspi_table_get_n_rows(table.get(), grid_error.out());
            int const columns = grid_error ? 0 : atspi_table_get_n_columns(table.get(), grid_error.out());
            if (!grid_error)
                p.grid = A11yGridSize { rows, columns };
            timed_out = timed_out || is_time_out(grid_error.get());
        }
    }
    return p;
}

std::vector<AccPtr> children_of(AtspiAccessible* acc, bool& timed_out)
{
    std::vector<AccPtr> found;
    // A node that manages its descendants may stand for billions of cells (a spreadsheet).
    if (states_of(acc).has(ATSPI_STATE_MANAGES_DESCENDANTS))
        return found;
    GErrorOut error;
    int const count = atspi_accessible_get_child_count(acc, error.out());
    if (error) {
        timed_out = is_time_out(error.get());
        return found;
    }
    for (int i = 0; i < count; ++i) {
        GErrorOut child_error;
        AccPtr child(atspi_accessible_get_child_at_index(acc, i, child_error.out()));
        if (child_error && is_time_out(child_error.get())) {
            timed_out = true;
            return found;
        }
        if (child)
            found.push_back(std::move(child));
    }
    return found;
}

bool is_top_level_role(AtspiRole role)
{
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_MENU ||
           role == ATSPI_ROLE_TOOL_TIP;
}

// Surfaces that the window manager never sees: menus and lists that the toolkit draws in
// override-redirect windows.
bool is_transient_role(AtspiRole role)
{
    return role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_MENU;
}

bool rect_usable(std::optional<AtspiRect> const& r)
{
    return r && r->width > 0 && r->height > 0;
}

std::int64_t overlap(AtspiRect const& a, Rect const& b)
{
    std::int64_t const left = std::max<std::int64_t>(a.x, b.x);
    std::int64_t const top = std::max<std::int64_t>(a.y, b.y);
    std::int64_t const right =
        std::min<std::int64_t>(std::int64_t { a.x } + a.width, std::int64_t { b.x } + b.width);
    std::int64_t const bottom =
        std::min<std::int64_t>(std::int64_t { a.y } + a.height, std::int64_t { b.y } + b.height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

} // namespace

// Reads the extents of many elements with their calls all in flight at once on a bus connection of
// our own, instead of one synchronous call after another through libatspi: a walk's remaining
// round trip per node then costs about one round trip per level. Used on the worker's thread only.
class PipelinedExtents {
public:
    // Fails (and the walk reads one element at a time) when the bus cannot be reached.
    bool connect(int call_limit_ms)
    {
        m_call_limit_ms = call_limit_ms;
        GErrorOut error;
        GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!session)
            return false;
        GErrorOut address_error;
        GVariant* reply = g_dbus_connection_call_sync(
            session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, address_error.out());
        if (!reply)
            return false;
        gchar const* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        GErrorOut connect_error;
        m_bus.reset(g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, connect_error.out()));
        g_variant_unref(reply);
        if (!m_bus)
            return false;
        m_context = g_main_context_new();
        return true;
    }

    bool connected() const { return m_bus != nullptr; }

    // One answer per element, in order; none where the element has no extents or did not answer.
    std::vector<std::optional<AtspiRect>> read(std::vector<AtspiAccessible*> const& elements, bool& timed_out)
    {
        struct Pending {
            std::optional<AtspiRect> rect;
            bool timed_out = false;
            int* outstanding = nullptr;
        };
        std::vector<Pending> answers(elements.size());
        int outstanding = 0;
        g_main_context_push_thread_default(m_context);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            auto* object = reinterpret_cast<AtspiObject*>(elements[i]);
            if (!object->app || !object->app->bus_name || !object->path)
                continue;
            answers[i].outstanding = &outstanding;
            ++outstanding;
            g_dbus_connection_call(
                m_bus.get(), object->app->bus_name, object->path, "org.a11y.atspi.Component", "GetExtents",
                g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                G_VARIANT_TYPE("((iiii))"), G_DBUS_CALL_FLAGS_NONE, m_call_limit_ms, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* answer = static_cast<Pending*>(data);
                    GErrorOut error;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
                    if (reply) {
                        AtspiRect r {};
                        g_variant_get(reply, "((iiii))", &r.x, &r.y, &r.width, &r.height);
                        answer->rect = r;
                        g_variant_unref(reply);
                    } else {
                        answer->timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
                    }
                    --*answer->outstanding;
                },
                &answers[i]);
        }
        while (outstanding > 0)
            g_main_context_iteration(m_context, TRUE);
        g_main_context_pop_thread_default(m_context);
        std::vector<std::optional<AtspiRect>> rects;
        rects.reserve(answers.size());
        for (auto& answer : answers) {
            timed_out = timed_out || answer.timed_out;
            rects.push_back(answer.rect);
        }
        return rects;
    }

private:
    GObjectPtr<GDBusConnection> m_bus;
    GMainContext* m_context = nullptr;
    int m_call_limit_ms = 1500;
};

// The one thread that talks to libatspi. libatspi keeps process-wide state (the bus connection, the
// client cache), so there is one per process, whatever number of ports are made; it is never torn
// down, because a call stuck in a hung application must not hold up the process's exit.
//
// libatspi answers from its client cache once caching is switched on; the cache is kept true by the
// applications' change signals, which the thread dispatches on its own GLib context between
// requests. Requests wait in two queues: short ones (a point, a parent, one element's properties)
// go first and are also run between the nodes of a walk, so that a hit test never waits for one.
struct AtspiA11y::Worker {
    using Job = std::move_only_function<void()>;
    enum class Lane { short_request, walk };

    static Worker& instance()
    {
        static Worker* const worker = new Worker();
        return *worker;
    }

    void post(Lane lane, Job job)
    {
        start_once();
        {
            std::lock_guard lock(mutex);
            (lane == Lane::short_request ? short_jobs : walk_jobs).push_back(std::move(job));
        }
        g_main_context_wakeup(context);
    }

    void start_once()
    {
        std::call_once(started, [this] {
            context = g_main_context_new();
            std::thread([this] { run(); }).detach();
        });
    }

    std::optional<Job> pop(Lane lane)
    {
        std::lock_guard lock(mutex);
        auto& queue = lane == Lane::short_request ? short_jobs : walk_jobs;
        if (queue.empty())
            return std::nullopt;
        Job job = std::move(queue.front());
        queue.pop_front();
        return job;
    }

    // Runs the short requests waiting now; a walk calls it between nodes.
    void run_short_jobs()
    {
        if (running_short)
            return;
        running_short = true;
        while (auto job = pop(Lane::short_request))
            (*job)();
        running_short = false;
    }

    // Dispatches what the bus has delivered (change signals that update the cache) without waiting.
    void dispatch_bus_events()
    {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "a11y-atspi");
        g_main_context_push_thread_default(context);
        switch_accessibility_on();
        int const status = atspi_init();
        if (status > 1) {
            init_error = fmt::format("AT-SPI could not start ({})", status);
        } else {
            atspi_set_main_context(context);
            switch_cache_on();
            if (!extents.connect(call_limit_ms.load()))
                LOG.warn("[a11y] no bus connection of our own: extents are read one at a time");
        }
        atspi_set_timeout(call_limit_ms.load(), call_limit_ms.load());
        for (;;) {
            dispatch_bus_events();
            run_short_jobs();
            if (auto job = pop(Lane::walk)) {
                (*job)();
                continue;
            }
            // Sleeps until the bus delivers something or a request is posted (the wake-up).
            bool idle = false;
            {
                std::lock_guard lock(mutex);
                idle = short_jobs.empty() && walk_jobs.empty();
            }
            if (idle)
                g_main_context_iteration(context, TRUE);
        }
    }

    // The change signals libatspi keeps its cache true with; the applications send them only while
    // someone listens. The listener itself has nothing to do: libatspi updates the cache first.
    void switch_cache_on()
    {
        for (char const* event :
             { "object:children-changed", "object:state-changed", "object:property-change" }) {
            GErrorOut error;
            if (!atspi_event_listener_register(change_listener.get(), event, error.out())) {
                LOG.warn("[a11y] no {} signals, the client cache stays off: {}", event, error.message());
                return;
            }
        }
        AccPtr desktop(atspi_get_desktop(0));
        if (desktop) {
            atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_DEFAULT);
            cache_on = true;
        }
    }

    GMainContext* context = nullptr;
    std::once_flag started;
    std::mutex mutex;
    std::deque<Job> short_jobs;
    std::deque<Job> walk_jobs;
    // Set on the worker's thread before any job runs; read only there.
    std::optional<std::string> init_error;
    bool cache_on = false;
    bool running_short = false;
    GObjectPtr<AtspiEventListener> change_listener { atspi_event_listener_new_simple(
        [](AtspiEvent const* event) { g_boxed_free(ATSPI_TYPE_EVENT, const_cast<AtspiEvent*>(event)); },
        nullptr) };
    std::atomic<int> call_limit_ms { 1500 };
    // Windows' elements found so far; touched on the worker's thread only.
    std::unordered_map<WindowId, AccPtr> window_elements;
    PipelinedExtents extents;
};

namespace {

// An element handle; its reference is given back on the worker's thread.
class AtspiElement final : public A11yElement {
public:
    explicit AtspiElement(AccPtr acc) : m_acc(acc.release()) {}
    ~AtspiElement() override
    {
        AtspiAccessible* acc = m_acc;
        AtspiA11y::Worker::instance().post(AtspiA11y::Worker::Lane::short_request,
                                           [acc] { g_object_unref(acc); });
    }
    AtspiAccessible* acc() const { return m_acc; }

private:
    AtspiAccessible* m_acc;
};

A11yElementPtr wrap(AccPtr acc)
{
    return std::make_shared<AtspiElement const>(std::move(acc));
}

AtspiAccessible* unwrap(A11yElement const& element)
{
    return static_cast<AtspiElement const&>(element).acc();
}

// Whether the one who asked still waits; a walk stops at its next node when not.
class Abandoned {
public:
    explicit Abandoned(std::function<bool()> check) : m_check(std::move(check)) {}
    bool operator()() const { return m_check(); }

private:
    std::function<bool()> m_check;
};

template<typename T>
Result<T> on_worker(AtspiA11y::Worker::Lane lane, std::chrono::milliseconds limit,
                    std::move_only_function<Result<T>(Abandoned const&)> job)
{
    auto [reply, answer] = OneShot<Result<T>>::make();
    auto shared_reply = std::make_shared<typename OneShot<Result<T>>::Sender>(std::move(reply));
    AtspiA11y::Worker::instance().post(lane, [shared_reply, job = std::move(job)]() mutable {
        if (!shared_reply->is_receiver_alive())
            return;
        if (auto const& error = AtspiA11y::Worker::instance().init_error) {
            shared_reply->send(fail("{}", *error));
            return;
        }
        Abandoned const abandoned([shared_reply] { return !shared_reply->is_receiver_alive(); });
        shared_reply->send(job(abandoned));
    });
    auto result = answer.wait_until(Deadline(SystemClock::instance(), limit));
    if (!result)
        return fail(result.error() == RecvError::timeout ? "accessibility request timed out"
                                                         : "accessibility request dropped");
    return std::move(*result);
}

// A short request: a few calls, run ahead of walks.
template<typename T>
Result<T> on_worker(std::chrono::milliseconds limit, std::move_only_function<Result<T>()> job)
{
    return on_worker<T>(AtspiA11y::Worker::Lane::short_request, limit,
                        [job = std::move(job)](Abandoned const&) mutable { return job(); });
}

std::vector<AccPtr> applications(bool& timed_out)
{
    AccPtr desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    return children_of(desktop.get(), timed_out);
}

std::vector<AccPtr> applications_of_process(std::uint32_t pid, bool& timed_out)
{
    std::vector<AccPtr> found;
    for (auto& app : applications(timed_out)) {
        GErrorOut error;
        if (pid != 0 && atspi_accessible_get_process_id(app.get(), error.out()) == pid)
            found.push_back(std::move(app));
    }
    return found;
}

// The application's top-level element that best fits the window: a shown one with the window's
// title that lies over the window.
AccPtr search_window_element(WindowFacts const& window, bool& timed_out)
{
    AccPtr best;
    std::int64_t best_score = -1;
    auto const area = window.frame_rect ? window.frame_rect : window.window_rect;
    for (auto& app : applications_of_process(window.process_id, timed_out)) {
        for (auto& top : children_of(app.get(), timed_out)) {
            GErrorOut role_error;
            AtspiRole const role = atspi_accessible_get_role(top.get(), role_error.out());
            if (role_error || !is_top_level_role(role) || role == ATSPI_ROLE_MENU)
                continue;
            std::int64_t score = states_of(top.get()).has(ATSPI_STATE_SHOWING) ? 1 : 0;
            GErrorOut name_error;
            if (name_of(top.get(), name_error.out()) == window.title && !window.title.empty())
                score += 1LL << 40;
            GErrorOut extents_error;
            if (auto rect = extents_of(top.get(), extents_error.out()); rect_usable(rect) && area)
                score += std::min<std::int64_t>(overlap(*rect, *area), (1LL << 39)) * 2;
            if (score > best_score) {
                best_score = score;
                best = std::move(top);
            }
        }
    }
    return best;
}

// Finding a window's element means asking every application on the bus; the answer is kept for as
// long as the element is still shown and alive. Used on the worker's thread only.
AccPtr find_window_element(WindowFacts const& window, bool& timed_out)
{
    auto& known = AtspiA11y::Worker::instance().window_elements;
    if (auto it = known.find(window.id); it != known.end()) {
        auto const states = states_of(it->second.get());
        if (states.has(ATSPI_STATE_SHOWING) && !states.has(ATSPI_STATE_DEFUNCT))
            return ref_acc(it->second.get());
        known.erase(it);
    }
    auto found = search_window_element(window, timed_out);
    if (found && states_of(found.get()).has(ATSPI_STATE_SHOWING))
        known[window.id] = ref_acc(found.get());
    return found;
}

struct Walk {
    A11yQuery const& query;
    Abandoned const& abandoned;
    std::vector<A11yNode> nodes;
    std::size_t visited = 0;
    bool timed_out = false;
    bool cut = false;

    // Between two nodes: the short requests that came in meanwhile are answered, and a walk that
    // nobody waits for any more, that ran out of time or was cancelled stops here.
    bool should_stop()
    {
        AtspiA11y::Worker::instance().run_short_jobs();
        if (query.stopped() || abandoned())
            cut = true;
        return cut;
    }

    void visit(AtspiAccessible* acc, int depth)
    {
        // Closed menus and hidden pages hold many nodes that nobody can see: only the children
        // that are showing are read further, their extents all at once.
        std::vector<AccPtr> showing;
        for (auto& child : children_of(acc, timed_out)) {
            if (timed_out || should_stop())
                return;
            if (++visited > query.max_visited) {
                cut = true;
                break;
            }
            if (states_of(child.get()).has(ATSPI_STATE_SHOWING))
                showing.push_back(std::move(child));
        }
        auto const rects = extents_of_all(showing);
        if (timed_out)
            return;
        for (std::size_t i = 0; i < showing.size(); ++i) {
            if (should_stop())
                return;
            AtspiAccessible* child = showing[i].get();
            auto const& rect = rects[i];
            if (!rect_usable(rect))
                continue;
            GErrorOut role_error;
            AtspiRole const role = atspi_accessible_get_role(child, role_error.out());
            if (role_error) {
                timed_out = is_time_out(role_error.get());
                if (timed_out)
                    return;
                continue;
            }
            auto const type = control_type_for_role(role);
            if (query.control_types.empty() ||
                std::ranges::find(query.control_types, type) != query.control_types.end()) {
                auto properties = read_properties(child, timed_out, rect);
                nodes.push_back(A11yNode { wrap(ref_acc(child)), std::move(properties), depth + 1 });
            }
            // A node that manages its descendants may stand for billions of cells: listed, not entered.
            if (states_of(child).has(ATSPI_STATE_MANAGES_DESCENDANTS))
                continue;
            if (query.scope == A11yScope::descendants && depth + 1 < query.max_depth)
                visit(child, depth + 1);
            if (timed_out || cut)
                return;
        }
    }

    std::vector<std::optional<AtspiRect>> extents_of_all(std::vector<AccPtr> const& elements)
    {
        auto& pipelined = AtspiA11y::Worker::instance().extents;
        if (pipelined.connected() && elements.size() > 1) {
            std::vector<AtspiAccessible*> raw;
            raw.reserve(elements.size());
            for (auto const& element : elements)
                raw.push_back(element.get());
            return pipelined.read(raw, timed_out);
        }
        std::vector<std::optional<AtspiRect>> rects;
        for (auto const& element : elements) {
            GErrorOut error;
            rects.push_back(extents_of(element.get(), error.out()));
            if (is_time_out(error.get())) {
                timed_out = true;
                break;
            }
        }
        rects.resize(elements.size());
        return rects;
    }
};

// The cache of a window's tree is filled by reading it and kept true by the change signals, which
// the port listens to from its start; holding the window needs nothing more.
class AtspiSubscription final : public A11ySubscription {};

bool holds_point(AtspiAccessible* acc, Point point)
{
    GErrorOut error;
    auto rect = extents_of(acc, error.out());
    return rect_usable(rect) && point.x >= rect->x && point.x < std::int64_t { rect->x } + rect->width &&
           point.y >= rect->y && point.y < std::int64_t { rect->y } + rect->height;
}

bool shows_point(AtspiAccessible* acc, Point point)
{
    return states_of(acc).has(ATSPI_STATE_SHOWING) && holds_point(acc, point);
}

// The child of `acc` under the point, or none when the point lies on `acc` itself. The toolkit's
// own answer is taken only when that child is showing and holds the point: a GTK notebook names its
// page content for a point on a tab, hidden pages included (whose extents are INT_MIN). Otherwise
// the showing children are searched, the last drawn (the last listed) first.
AccPtr showing_child_at(AtspiAccessible* acc, Point point, bool& timed_out)
{
    GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(acc));
    if (!component)
        return {};
    GErrorOut error;
    AccPtr named(atspi_component_get_accessible_at_point(component.get(), static_cast<gint>(point.x),
                                                         static_cast<gint>(point.y), ATSPI_COORD_TYPE_SCREEN,
                                                         error.out()));
    if (is_time_out(error.get())) {
        timed_out = true;
        return {};
    }
    if (named && named.get() != acc && shows_point(named.get(), point))
        return named;
    auto children = children_of(acc, timed_out);
    for (auto it = children.rbegin(); it != children.rend() && !timed_out; ++it)
        if (shows_point(it->get(), point))
            return std::move(*it);
    return {};
}

} // namespace

AtspiA11y::AtspiA11y() : AtspiA11y(Limits {}) {}

AtspiA11y::AtspiA11y(Limits limits) : m_limits(limits)
{
    Worker::instance().call_limit_ms = static_cast<int>(limits.call.count());
}

AtspiA11y::~AtspiA11y() = default;

Result<A11yElementPtr> AtspiA11y::element_of_window(WindowFacts const& window)
{
    return on_worker<A11yElementPtr>(m_limits.request, [window]() -> Result<A11yElementPtr> {
        bool timed_out = false;
        auto found = find_window_element(window, timed_out);
        if (!found)
            return fail("window {:#x} has no accessible element{}", window.id,
                        timed_out ? " (timed out)" : "");
        return wrap(std::move(found));
    });
}

Result<std::vector<A11yElementPtr>> AtspiA11y::transient_elements(WindowFacts const& window)
{
    using List = std::vector<A11yElementPtr>;
    return on_worker<List>(m_limits.request, [window]() -> Result<List> {
        bool timed_out = false;
        List found;
        for (auto& app : applications_of_process(window.process_id, timed_out))
            for (auto& top : children_of(app.get(), timed_out)) {
                GErrorOut role_error;
                AtspiRole const role = atspi_accessible_get_role(top.get(), role_error.out());
                if (role_error || !is_transient_role(role) || !states_of(top.get()).has(ATSPI_STATE_SHOWING))
                    continue;
                GErrorOut extents_error;
                if (rect_usable(extents_of(top.get(), extents_error.out())))
                    found.push_back(wrap(std::move(top)));
            }
        return found;
    });
}

Result<A11yElementPtr> AtspiA11y::element_at_point(Point point)
{
    return on_worker<A11yElementPtr>(m_limits.request, [point]() -> Result<A11yElementPtr> {
        bool timed_out = false;
        auto const contains = [&](AtspiAccessible* acc) { return holds_point(acc, point); };
        // Menus and lists lie above every window; among windows the active one lies on top.
        AccPtr transient, active, other;
        for (auto& app : applications(timed_out))
            for (auto& top : children_of(app.get(), timed_out)) {
                auto const states = states_of(top.get());
                if (!states.has(ATSPI_STATE_SHOWING) || !contains(top.get()))
                    continue;
                GErrorOut role_error;
                AtspiRole const role = atspi_accessible_get_role(top.get(), role_error.out());
                if (role_error)
                    continue;
                if (is_transient_role(role))
                    transient = transient ? std::move(transient) : std::move(top);
                else if (states.has(ATSPI_STATE_ACTIVE))
                    active = active ? std::move(active) : std::move(top);
                else
                    other = other ? std::move(other) : std::move(top);
            }
        AccPtr current = transient ? std::move(transient) : active ? std::move(active) : std::move(other);
        if (!current)
            return fail("no element at ({},{})", point.x, point.y);
        for (int level = 0; level < 64 && !timed_out; ++level) {
            auto child = showing_child_at(current.get(), point, timed_out);
            if (!child)
                break;
            current = std::move(child);
        }
        return wrap(std::move(current));
    });
}

Result<std::optional<A11yElementPtr>> AtspiA11y::parent(A11yElement const& element)
{
    using Answer = std::optional<A11yElementPtr>;
    AtspiAccessible* acc = unwrap(element);
    return on_worker<Answer>(m_limits.request, [acc]() -> Result<Answer> {
        GErrorOut error;
        AccPtr parent(atspi_accessible_get_parent(acc, error.out()));
        if (error)
            return fail("parent: {}", error.message());
        if (!parent)
            return Answer {};
        // The application object above a window is not part of any window's tree.
        GErrorOut role_error;
        if (atspi_accessible_get_role(parent.get(), role_error.out()) == ATSPI_ROLE_APPLICATION)
            return Answer {};
        return Answer { wrap(std::move(parent)) };
    });
}

Result<std::vector<A11yElementPtr>> AtspiA11y::children(A11yElement const& element)
{
    using List = std::vector<A11yElementPtr>;
    AtspiAccessible* acc = unwrap(element);
    return on_worker<List>(m_limits.request, [acc]() -> Result<List> {
        bool timed_out = false;
        List found;
        for (auto& child : children_of(acc, timed_out))
            found.push_back(wrap(std::move(child)));
        if (timed_out)
            return fail("children: timed out");
        return found;
    });
}

Result<A11yElementPtr> AtspiA11y::grid_item(A11yElement const& grid, std::int32_t row, std::int32_t column)
{
    AtspiAccessible* acc = unwrap(grid);
    return on_worker<A11yElementPtr>(m_limits.request, [acc, row, column]() -> Result<A11yElementPtr> {
        GObjectPtr<AtspiTable> table { atspi_accessible_get_table_iface(acc) };
        if (!table)
            return fail("grid item: not a table");
        GErrorOut error;
        AccPtr cell(atspi_table_get_accessible_at(table.get(), row, column, error.out()));
        if (error)
            return fail("grid item ({}, {}): {}", row, column, error.message());
        if (!cell)
            return fail("grid item ({}, {}): no cell", row, column);
        return wrap(std::move(cell));
    });
}

Result<A11yProperties> AtspiA11y::read(A11yElement const& element)
{
    AtspiAccessible* acc = unwrap(element);
    return on_worker<A11yProperties>(m_limits.request, [acc]() -> Result<A11yProperties> {
        bool timed_out = false;
        auto properties = read_properties(acc, timed_out);
        if (!properties.control_type)
            return fail("element does not answer{}", timed_out ? " (timed out)" : "");
        return properties;
    });
}

Result<A11y::Found> AtspiA11y::find_all(A11yElement const& start, A11yQuery const& query)
{
    AtspiAccessible* acc = unwrap(start);
    return on_worker<Found>(
        Worker::Lane::walk, m_limits.walk, [acc, query](Abandoned const& abandoned) -> Result<Found> {
            // One call the application answers in order after the change signals it sent before, so
            // that once they are dispatched the cache is as true as the application.
            GErrorOut barrier_error;
            (void)extents_of(acc, barrier_error.out());
            Worker::instance().dispatch_bus_events();
            Walk walk { query, abandoned, {}, 0, false, false };
            walk.visit(acc, 0);
            if (walk.timed_out)
                LOG.warn("[a11y] walk abandoned after a time-out with {} nodes read", walk.nodes.size());
            return Found { std::move(walk.nodes), !walk.timed_out && !walk.cut };
        });
}

Result<std::optional<std::string>> AtspiA11y::toolkit_name(A11yElement const& element)
{
    using Answer = std::optional<std::string>;
    AtspiAccessible* acc = unwrap(element);
    return on_worker<Answer>(m_limits.request, [acc]() -> Result<Answer> {
        GErrorOut error;
        GCharPtr name(atspi_accessible_get_toolkit_name(acc, error.out()));
        if (error)
            return fail("toolkit: {}", error.message());
        if (!name || !*name)
            return Answer {};
        return Answer { std::string(name.get()) };
    });
}

Result<std::optional<A11yElementPtr>> AtspiA11y::focused_element()
{
    using Answer = std::optional<A11yElementPtr>;
    return on_worker<Answer>(Worker::Lane::walk, m_limits.walk, [](Abandoned const&) -> Result<Answer> {
        // The bus has no global focus query: look in the active window of each application for the
        // node that holds the focus, entering only what is showing.
        bool timed_out = false;
        std::function<AccPtr(AtspiAccessible*, int)> search = [&](AtspiAccessible* acc, int depth) -> AccPtr {
            if (depth > 40 || timed_out)
                return {};
            for (auto& child : children_of(acc, timed_out)) {
                auto const states = states_of(child.get());
                if (states.has(ATSPI_STATE_FOCUSED))
                    return std::move(child);
                if (states.has(ATSPI_STATE_SHOWING))
                    if (auto found = search(child.get(), depth + 1))
                        return found;
            }
            return {};
        };
        for (auto& app : applications(timed_out))
            for (auto& top : children_of(app.get(), timed_out))
                if (states_of(top.get()).has(ATSPI_STATE_ACTIVE))
                    if (auto found = search(top.get(), 0))
                        return Answer { wrap(std::move(found)) };
        return Answer {};
    });
}

Result<std::unique_ptr<A11ySubscription>> AtspiA11y::subscribe_structure_changes(A11yElement const& element)
{
    using Answer = std::unique_ptr<A11ySubscription>;
    AtspiAccessible* acc = unwrap(element);
    return on_worker<Answer>(Worker::Lane::walk, m_limits.walk,
                             [acc](Abandoned const& abandoned) -> Result<Answer> {
                                 if (!Worker::instance().cache_on)
                                     return fail("subscribe: the client cache is off");
                                 // One read of the whole tree fills the cache; the change signals keep it
                                 // true from then on.
                                 A11yQuery everything;
                                 everything.deadline = std::chrono::steady_clock::now() + WARM_READ_TIME;
                                 Walk walk { everything, abandoned, {}, 0, false, false };
                                 walk.visit(acc, 0);
                                 if (walk.timed_out)
                                     return fail("subscribe: the application did not answer");
                                 return Answer(std::make_unique<AtspiSubscription>());
                             });
}

} // namespace korivane
