#include "platform/linux/atspi_a11y.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <atspi/atspi.h>
#include <fmt/format.h>
#include <pthread.h>

#include "platform/linux/atspi_roles.h"
#include "platform/linux/glib_handles.h"
#include "util/log.h"
#include "util/runtime.h"

// libatspi's own way from an application's bus name and an object path to its element, which is
// not part of its public interface: walks read names and paths from the bus themselves and only turn
// the nodes they return into elements.
extern "C" AtspiAccessible* _atspi_ref_accessible(char const* app, char const* path);

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

constexpr char const* ACCESSIBLE_INTERFACE = "org.a11y.atspi.Accessible";

// What libatspi's client cache may hold (see `keep_cache_small`): which interfaces an element
// has, which never changes, and its states, which libatspi's own signal handlers look at while they
// dispatch: uncached, that look makes a call from inside the dispatch, and libdbus deadlocks. Our
// reads never take states from it (`states_of` asks the application).
constexpr AtspiCache KEPT_CACHE = static_cast<AtspiCache>(ATSPI_CACHE_INTERFACES | ATSPI_CACHE_STATES);
constexpr char const* NULL_PATH = "/org/a11y/atspi/null";
constexpr char const* APPLICATION_ROOT_PATH = "/org/a11y/atspi/accessible/root";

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

// A state set as the bus sends it: state n is bit n of two 32-bit words, the low word first.
struct BusStates {
    std::uint64_t bits = 0;
    bool has(AtspiStateType state) const { return (bits >> static_cast<unsigned>(state)) & 1U; }
};

BusStates states_from(GVariant& reply)
{
    GVariantIter* words = nullptr;
    g_variant_get(&reply, "(au)", &words);
    BusStates states;
    guint32 word = 0;
    for (unsigned i = 0; i < 2 && g_variant_iter_next(words, "u", &word); ++i)
        states.bits |= std::uint64_t { word } << (32 * i);
    g_variant_iter_free(words);
    return states;
}

// The element's states as the application has them now (libatspi's copy is not trusted); none when
// the element does not answer.
BusStates states_of(AtspiAccessible* acc);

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

// What an element's role and states say, whichever way the states were read (libatspi's set, or the
// two words of the bus's answer).
template<typename States>
void apply_role_and_states(A11yProperties& p, AtspiRole role, States const& states)
{
    p.control_type = std::string(control_type_for_role(role));
    // The role's name comes from the library's own table: no round trip.
    if (GCharPtr role_name { atspi_role_get_name(role) })
        p.class_name = std::string(role_name.get());
    p.password = is_password_role(role);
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
}

// The value of a field and the size of a grid, which only some roles have; never a password's.
void read_contents(AtspiAccessible* acc, AtspiRole role, A11yProperties& p, bool& timed_out)
{
    if (!p.password && holds_value(role) && !timed_out) {
        GErrorOut value_error;
        p.value = value_of(acc, role, value_error.out());
        timed_out = timed_out || is_time_out(value_error.get());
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
}

// Reads what the locator uses of one element. A time-out is reported through `timed_out` so that a
// caller can stop at once instead of paying the limit again for every remaining element.
A11yProperties read_properties(AtspiAccessible* acc, bool& timed_out)
{
    A11yProperties p;
    GErrorOut role_error;
    AtspiRole const role = atspi_accessible_get_role(acc, role_error.out());
    if (role_error) {
        timed_out = timed_out || is_time_out(role_error.get());
        return p;
    }
    apply_role_and_states(p, role, states_of(acc));
    GErrorOut extents_error;
    if (auto rect = extents_of(acc, extents_error.out()))
        p.bounds = bounds_of(*rect);
    timed_out = timed_out || is_time_out(extents_error.get());
    if (!p.password && !timed_out) {
        GErrorOut name_error;
        p.name = name_of(acc, name_error.out());
        timed_out = timed_out || is_time_out(name_error.get());
    }
    read_contents(acc, role, p, timed_out);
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

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Calls to many applications' elements with all of them in flight at once, on a bus connection of
// the worker's own, instead of one synchronous call after another through libatspi: a walk then
// costs about two round trips per level of the tree instead of several per node. Used on the
// worker's thread only.
class BusCalls {
public:
    struct Call {
        std::string const* bus_name;
        std::string const* path;
        char const* interface;
        char const* method;
        // A floating reference, which the call takes; null for no arguments.
        GVariant* arguments;
        char const* reply_type;
    };

    // Fails (and walks cannot be read) when the bus cannot be reached.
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
        return m_bus != nullptr;
    }

    bool connected() const { return m_bus != nullptr; }

    // Wakes a thread that waits in `run` (for `between_replies` to look for work); safe from any thread.
    void wake() const { g_main_context_wakeup(m_context); }

    // Called on the waiting thread each time it wakes while a batch is out: a walk's batch lets short
    // requests run meanwhile. What it calls goes over another connection: `run` is not re-entered.
    std::function<void()> between_replies;

    // One reply per call, in order; none where the call failed (the element is gone, or has not the
    // interface asked for). A call the application did not answer in time sets `timed_out`, and its
    // entry in `call_timed_out` when that is given.
    std::vector<GVariantPtr> run(std::vector<Call> const& calls, bool& timed_out,
                                 std::vector<bool>* call_timed_out = nullptr)
    {
        struct Pending {
            GVariantPtr reply;
            bool timed_out = false;
            std::size_t* outstanding = nullptr;
        };
        std::vector<Pending> answers(calls.size());
        std::size_t outstanding = 0;
        g_main_context_push_thread_default(m_context);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto const& call = calls[i];
            answers[i].outstanding = &outstanding;
            ++outstanding;
            GDBusConnection* direct = direct_connection(*call.bus_name);
            g_dbus_connection_call(
                direct ? direct : m_bus.get(), direct ? nullptr : call.bus_name->c_str(), call.path->c_str(),
                call.interface, call.method, call.arguments, G_VARIANT_TYPE(call.reply_type),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, m_call_limit_ms, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* answer = static_cast<Pending*>(data);
                    GErrorOut error;
                    answer->reply.reset(
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                    answer->timed_out =
                        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        (error && g_dbus_error_is_remote_error(error.get()) && is_time_out(error.get()));
                    --*answer->outstanding;
                },
                &answers[i]);
        }
        while (outstanding > 0) {
            g_main_context_iteration(m_context, TRUE);
            if (between_replies && outstanding > 0)
                between_replies();
        }
        g_main_context_pop_thread_default(m_context);
        std::vector<GVariantPtr> replies;
        replies.reserve(answers.size());
        if (call_timed_out)
            call_timed_out->assign(answers.size(), false);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            timed_out = timed_out || answers[i].timed_out;
            if (call_timed_out)
                (*call_timed_out)[i] = answers[i].timed_out;
            replies.push_back(std::move(answers[i].reply));
        }
        return replies;
    }

private:
    // The application's own connection, which it offers so that calls to it need not pass through the
    // bus (half the way, and the bus's own queue, saved); none when it offers none. Asked once per
    // application; a connection that closed is asked for again.
    GDBusConnection* direct_connection(std::string const& bus_name)
    {
        if (auto it = m_direct.find(bus_name); it != m_direct.end()) {
            if (!it->second || !g_dbus_connection_is_closed(it->second.get()))
                return it->second.get();
            m_direct.erase(it);
        }
        auto& direct = m_direct[bus_name];
        if (!bus_name.starts_with(':'))
            return nullptr;
        GErrorOut error;
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus.get(), bus_name.c_str(), "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
            "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            m_call_limit_ms, nullptr, error.out());
        if (!reply)
            return nullptr;
        gchar const* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        if (address && *address) {
            GErrorOut connect_error;
            direct.reset(g_dbus_connection_new_for_address_sync(address,
                                                                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                                nullptr, nullptr, connect_error.out()));
        }
        g_variant_unref(reply);
        return direct.get();
    }

    GObjectPtr<GDBusConnection> m_bus;
    std::unordered_map<std::string, GObjectPtr<GDBusConnection>> m_direct;
    // Made with the object and never changed: `wake` reads it from any thread.
    GMainContext* const m_context = g_main_context_new();
    int m_call_limit_ms = 1500;
};

// An element as the bus names it: its application's bus name and its object path.
struct BusElement {
    std::string bus_name;
    std::string path;

    auto operator<=>(BusElement const&) const = default;
};

// What the last point search went through: the applications, their top-level elements and the path
// from the top-level element it chose to the element it found. Never taken for an answer: the next
// search only asks about these elements early, beside the calls that find out whether it needs them.
struct PointGuess {
    std::vector<BusElement> applications;
    std::vector<BusElement> tops;
    std::vector<BusElement> path;
};

// The one thread that talks to libatspi. libatspi keeps process-wide state (the bus connection, the
// client cache), so there is one per process, whatever number of ports are made; it is never torn
// down, because a call stuck in a hung application must not hold up the process's exit.
//
// Nothing is taken from libatspi's client cache but which interfaces an element has, which never
// changes: a cache that change signals keep true went stale on real applications (see
// `keep_cache_small`), and a stale tree hides controls that are on screen. Everything else is read
// from the application at the time of asking; walks read a level of the tree at a time with all calls in
// flight at once. Requests wait in two queues: short ones (a point, a parent, one element's properties) go
// first and are also run while a walk waits for its replies and between the nodes it hands out, so that
// a hit test never waits for a walk. Short requests call the applications over connections of their
// own: an application answers each connection in turn, so they do not wait behind a walk's batch there
// either.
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
        // A walk waiting for its replies takes the request in meanwhile.
        if (lane == Lane::short_request)
            walk_calls.wake();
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

    // Runs the short requests waiting now; a walk calls it while it waits and between nodes.
    void run_short_jobs()
    {
        if (running_short)
            return;
        running_short = true;
        while (auto job = pop(Lane::short_request))
            (*job)();
        running_short = false;
    }

    // Dispatches what libatspi's bus connection has delivered without waiting.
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
            keep_cache_small();
            if (!walk_calls.connect(call_limit_ms.load()) || !short_calls.connect(call_limit_ms.load()))
                LOG.warn("[a11y] no bus connection of our own: walks cannot be read");
            walk_calls.between_replies = [this] { run_short_jobs(); };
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

    // libatspi's cache is kept true only by the applications' change signals, and they do not keep it
    // true, even when every one of them is dispatched before a read: GTK3 rebuilds a header bar's
    // window-button box after the window is mapped and the cache keeps the dead one, so Minimize,
    // Maximize and Close are never seen; it holds a window's header bar after the body where the
    // application puts it first; after a stack's page switch (signalled as children removed and added
    // again and a changed parent) it keeps the old page's rows. A stale tree hides controls that are
    // on screen, which is worse than a slow one. So the cache holds only what `KEPT_CACHE` says and
    // no change signal is listened to: the applications, which send them only while someone
    // listens, are spared that work.
    void keep_cache_small()
    {
        AccPtr desktop(atspi_get_desktop(0));
        if (desktop)
            atspi_accessible_set_cache_mask(desktop.get(), KEPT_CACHE);
    }

    GMainContext* context = nullptr;
    std::once_flag started;
    std::mutex mutex;
    std::deque<Job> short_jobs;
    std::deque<Job> walk_jobs;
    // Set on the worker's thread before any job runs; read only there.
    std::optional<std::string> init_error;
    bool running_short = false;
    std::atomic<int> call_limit_ms { 1500 };
    // Windows' elements found so far; touched on the worker's thread only.
    std::unordered_map<WindowId, AccPtr> window_elements;
    // Walks', and short requests', connections; used on the worker's thread only.
    BusCalls walk_calls;
    BusCalls short_calls;
    // The connection of the request that runs now.
    BusCalls& bus_calls() { return running_short ? short_calls : walk_calls; }
    // Touched on the worker's thread only.
    PointGuess point_guess;
    // Applications whose cache was kept to interfaces; touched on the worker's thread only.
    std::set<std::string> applications_met;
};

namespace {

BusStates states_of(AtspiAccessible* acc)
{
    auto const* object = reinterpret_cast<AtspiObject const*>(acc);
    auto& bus = AtspiA11y::Worker::instance().bus_calls();
    if (!bus.connected() || !object->app || !object->app->bus_name || !object->path)
        return {};
    std::string const bus_name = object->app->bus_name;
    std::string const path = object->path;
    bool timed_out = false;
    auto const replies =
        bus.run({ BusCalls::Call { &bus_name, &path, ACCESSIBLE_INTERFACE, "GetState", nullptr, "(au)" } },
                timed_out);
    return replies[0] ? states_from(*replies[0]) : BusStates {};
}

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

// Keeps libatspi's cache of the application's elements to what never changes (see
// `keep_cache_small`); an application that libatspi met some other way than through the
// desktop would otherwise cache everything.
void keep_application_cache_small(AtspiAccessible* application)
{
    atspi_accessible_set_cache_mask(application, KEPT_CACHE);
}

// The element of an application's bus name and an object path that a read on our own connection
// found.
AccPtr element_at_path(std::string const& bus_name, std::string const& path)
{
    if (AtspiA11y::Worker::instance().applications_met.insert(bus_name).second)
        if (AccPtr root { _atspi_ref_accessible(bus_name.c_str(), APPLICATION_ROOT_PATH) })
            keep_application_cache_small(root.get());
    return AccPtr(_atspi_ref_accessible(bus_name.c_str(), path.c_str()));
}

std::vector<AccPtr> applications(bool& timed_out)
{
    AccPtr desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    auto found = children_of(desktop.get(), timed_out);
    for (auto const& application : found)
        keep_application_cache_small(application.get());
    return found;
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

// A walk of the tree below one element, read level by level from the applications themselves: the
// children of every node of a level in one batch of calls, then the states, roles and extents of all
// those children in another, and the names of the listed ones with the next level's children.
struct Walk {
    Walk(A11yQuery const& query, Abandoned const& abandoned) : query(query), abandoned(abandoned) {}

    A11yQuery const& query;
    Abandoned const& abandoned;
    std::vector<A11yNode> nodes;
    std::size_t visited = 0;
    bool timed_out = false;
    bool cut = false;

    struct Entry {
        Entry(std::string bus_name, std::string path, std::size_t parent = 0, int depth = 0)
            : bus_name(std::move(bus_name)), path(std::move(path)), parent(parent), depth(depth)
        {}

        std::string bus_name;
        std::string path;
        std::size_t parent = 0;
        int depth = 0;
        AtspiRole role = ATSPI_ROLE_INVALID;
        BusStates states;
        AtspiRect rect {};
        std::optional<std::string> name;
        bool listed = false;
        // Children that are showing and have an area, in the application's order.
        std::vector<std::size_t> kept;
    };
    std::vector<Entry> entries;

    // Between two levels: the short requests that came in meanwhile are answered, and a walk that
    // nobody waits for any more, that ran out of time or was cancelled stops here.
    bool should_stop()
    {
        AtspiA11y::Worker::instance().run_short_jobs();
        if (query.stopped() || abandoned())
            cut = true;
        return cut;
    }

    void run(AtspiAccessible* start)
    {
        auto& bus = AtspiA11y::Worker::instance().bus_calls();
        auto const* object = reinterpret_cast<AtspiObject const*>(start);
        if (!bus.connected() || !object->app || !object->app->bus_name || !object->path)
            return;
        entries.push_back(Entry { object->app->bus_name, object->path });
        // A node that manages its descendants may stand for billions of cells (a spreadsheet).
        auto start_state = bus.run({ call(entries[0], "GetState", nullptr, "(au)") }, timed_out);
        if (timed_out || !start_state[0])
            return;
        entries[0].states = states_from(*start_state[0]);
        std::vector<std::size_t> level;
        if (!entries[0].states.has(ATSPI_STATE_MANAGES_DESCENDANTS))
            level.push_back(0);
        std::vector<std::size_t> unnamed;
        while (!level.empty() && !should_stop()) {
            auto const children = read_children(bus, level, unnamed);
            unnamed.clear();
            if (timed_out || should_stop())
                break;
            level = read_children_states(bus, children, unnamed);
            if (timed_out)
                break;
        }
        if (!unnamed.empty() && !timed_out)
            read_names(bus, unnamed, {});
        emit(0);
    }

    BusCalls::Call call(Entry const& entry, char const* method, GVariant* arguments, char const* reply_type,
                        char const* interface = ACCESSIBLE_INTERFACE) const
    {
        return BusCalls::Call { &entry.bus_name, &entry.path, interface, method, arguments, reply_type };
    }

    // The children of every node of the level, with the names of the nodes listed before them asked
    // in the same batch. Returns the new entries.
    std::vector<std::size_t> read_children(BusCalls& bus, std::vector<std::size_t> const& level,
                                           std::vector<std::size_t> const& unnamed)
    {
        std::vector<BusCalls::Call> calls;
        calls.reserve(level.size());
        for (auto const i : level)
            calls.push_back(call(entries[i], "GetChildren", nullptr, "(a(so))"));
        auto replies = read_names(bus, unnamed, std::move(calls));
        std::vector<std::size_t> children;
        for (std::size_t k = 0; k < level.size() && !cut; ++k) {
            if (!replies[k])
                continue;
            GVariantIter* list = nullptr;
            g_variant_get(replies[k].get(), "(a(so))", &list);
            gchar const* bus_name = nullptr;
            gchar const* path = nullptr;
            while (g_variant_iter_next(list, "(&s&o)", &bus_name, &path)) {
                if (++visited > query.max_visited) {
                    cut = true;
                    break;
                }
                if (std::string_view(path) == NULL_PATH)
                    continue;
                entries.push_back(Entry { bus_name, path, level[k], entries[level[k]].depth + 1 });
                children.push_back(entries.size() - 1);
            }
            g_variant_iter_free(list);
        }
        return children;
    }

    // Sends the name calls of `unnamed` after `calls`, stores the names, and returns the replies of
    // `calls`. A password field's name is never asked for: `unnamed` holds none.
    std::vector<GVariantPtr> read_names(BusCalls& bus, std::vector<std::size_t> const& unnamed,
                                        std::vector<BusCalls::Call> calls)
    {
        std::size_t const first_name = calls.size();
        for (auto const i : unnamed)
            calls.push_back(call(entries[i], "Get", g_variant_new("(ss)", ACCESSIBLE_INTERFACE, "Name"),
                                 "(v)", "org.freedesktop.DBus.Properties"));
        auto replies = bus.run(calls, timed_out);
        for (std::size_t k = 0; k < unnamed.size(); ++k)
            if (auto const& reply = replies[first_name + k]) {
                GVariant* value = nullptr;
                g_variant_get(reply.get(), "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                    entries[unnamed[k]].name = std::string(g_variant_get_string(value, nullptr));
                g_variant_unref(value);
            }
        replies.resize(first_name);
        return replies;
    }

    // Reads the states, roles and extents of the children; keeps those that are showing and have an
    // area, marks those the query lists (whose names are to be read) and returns those to be entered.
    std::vector<std::size_t> read_children_states(BusCalls& bus, std::vector<std::size_t> const& children,
                                                  std::vector<std::size_t>& unnamed)
    {
        std::vector<BusCalls::Call> calls;
        calls.reserve(children.size() * 3);
        for (auto const i : children) {
            calls.push_back(call(entries[i], "GetState", nullptr, "(au)"));
            calls.push_back(call(entries[i], "GetRole", nullptr, "(u)"));
            calls.push_back(call(entries[i], "GetExtents",
                                 g_variant_new("(u)", guint32 { ATSPI_COORD_TYPE_SCREEN }), "((iiii))",
                                 "org.a11y.atspi.Component"));
        }
        auto const replies = bus.run(calls, timed_out);
        std::vector<std::size_t> next_level;
        if (timed_out)
            return next_level;
        for (std::size_t k = 0; k < children.size(); ++k) {
            auto const& state = replies[3 * k];
            auto const& role = replies[3 * k + 1];
            auto const& extents = replies[3 * k + 2];
            if (!state || !role || !extents)
                continue;
            auto& entry = entries[children[k]];
            entry.states = states_from(*state);
            if (!entry.states.has(ATSPI_STATE_SHOWING))
                continue;
            g_variant_get(extents.get(), "((iiii))", &entry.rect.x, &entry.rect.y, &entry.rect.width,
                          &entry.rect.height);
            if (entry.rect.width <= 0 || entry.rect.height <= 0)
                continue;
            guint32 role_number = 0;
            g_variant_get(role.get(), "(u)", &role_number);
            entry.role = static_cast<AtspiRole>(role_number);
            entries[entry.parent].kept.push_back(children[k]);
            auto const type = control_type_for_role(entry.role);
            entry.listed = query.control_types.empty() ||
                           std::ranges::find(query.control_types, type) != query.control_types.end();
            if (entry.listed && !is_password_role(entry.role))
                unnamed.push_back(children[k]);
            // A node that manages its descendants may stand for billions of cells: listed, not entered.
            if (!entry.states.has(ATSPI_STATE_MANAGES_DESCENDANTS) && query.scope == A11yScope::descendants &&
                entry.depth < query.max_depth)
                next_level.push_back(children[k]);
        }
        return next_level;
    }

    // The listed nodes below `index`, in document order.
    void emit(std::size_t index)
    {
        for (auto const child : entries[index].kept) {
            auto const& entry = entries[child];
            if (entry.listed) {
                // A value is read one call at a time: short requests may come in between.
                AtspiA11y::Worker::instance().run_short_jobs();
                AccPtr acc = element_at_path(entry.bus_name, entry.path);
                if (acc) {
                    A11yProperties properties;
                    apply_role_and_states(properties, entry.role, entry.states);
                    properties.bounds = bounds_of(entry.rect);
                    if (!properties.password)
                        properties.name = entry.name;
                    read_contents(acc.get(), entry.role, properties, timed_out);
                    nodes.push_back(A11yNode { wrap(std::move(acc)), std::move(properties), entry.depth });
                }
            }
            emit(child);
        }
    }
};

// Holding a window needs nothing beyond the first read that the subscription makes: nothing is
// cached that could go stale.
class AtspiSubscription final : public A11ySubscription {};

// The deepest showing element under a screen point, read from the applications with the calls of
// each step in flight at once. Each step also asks what the next step needs of the element it
// names (where the toolkit puts the point below it, how many children it has), so that a level of
// the tree costs one round trip; and the first batch also asks about what the last search went
// through (`PointGuess`), so that a point on the same window often costs one round trip in all.
// Every answer is read during this search: a guess only chooses what is asked early.
class PointSearch {
public:
    PointSearch(BusCalls& bus, PointGuess& guess, Point point) : m_bus(bus), m_guess(guess), m_point(point) {}

    bool timed_out = false;

    // None when no showing window holds the point.
    std::optional<BusElement> run()
    {
        auto top = top_level_at();
        if (!top)
            return std::nullopt;
        std::vector<BusElement> path { *top };
        BusElement current = *top;
        for (int level = 0; level < 64 && !timed_out; ++level) {
            auto child = showing_child_at(current);
            if (!child)
                break;
            current = std::move(*child);
            path.push_back(current);
        }
        m_guess.path = std::move(path);
        return current;
    }

private:
    // What is asked of an element; bits of `Facts::asked`.
    enum Ask : unsigned {
        CHILDREN = 1U << 0,
        STATE = 1U << 1,
        EXTENTS = 1U << 2,
        ROLE = 1U << 3,
        AT_POINT = 1U << 4,
        CHILD_COUNT = 1U << 5,
    };
    // The answers about one element; a call that failed leaves its answer absent.
    struct Facts {
        unsigned asked = 0;
        // Asked only as a guess, and not answered in time: whoever needs it later counts the time-out.
        unsigned timed_out = 0;
        std::vector<BusElement> children;
        std::optional<BusStates> states;
        std::optional<AtspiRect> rect;
        std::optional<AtspiRole> role;
        std::optional<BusElement> at_point;
        std::optional<std::int32_t> child_count;
    };
    struct Want {
        BusElement const* element;
        unsigned asks;
        // A guess: its time-out costs nothing unless the answer is needed after all.
        bool guessed = false;
    };

    Facts& facts(BusElement const& element) { return m_facts[element]; }

    BusCalls::Call call(BusElement const& element, Ask ask) const
    {
        switch (ask) {
        case CHILDREN:
            return {
                &element.bus_name, &element.path, ACCESSIBLE_INTERFACE, "GetChildren", nullptr, "(a(so))"
            };
        case STATE:
            return { &element.bus_name, &element.path, ACCESSIBLE_INTERFACE, "GetState", nullptr, "(au)" };
        case EXTENTS:
            return { &element.bus_name,
                     &element.path,
                     "org.a11y.atspi.Component",
                     "GetExtents",
                     g_variant_new("(u)", guint32 { ATSPI_COORD_TYPE_SCREEN }),
                     "((iiii))" };
        case ROLE:
            return { &element.bus_name, &element.path, ACCESSIBLE_INTERFACE, "GetRole", nullptr, "(u)" };
        case AT_POINT:
            return { &element.bus_name,
                     &element.path,
                     "org.a11y.atspi.Component",
                     "GetAccessibleAtPoint",
                     g_variant_new("(iiu)", static_cast<gint32>(m_point.x), static_cast<gint32>(m_point.y),
                                   guint32 { ATSPI_COORD_TYPE_SCREEN }),
                     "((so))" };
        case CHILD_COUNT:
            return { &element.bus_name,
                     &element.path,
                     "org.freedesktop.DBus.Properties",
                     "Get",
                     g_variant_new("(ss)", ACCESSIBLE_INTERFACE, "ChildCount"),
                     "(v)" };
        }
        return {};
    }

    static void take(Facts& facts, Ask ask, GVariant& reply)
    {
        switch (ask) {
        case CHILDREN: {
            GVariantIter* list = nullptr;
            g_variant_get(&reply, "(a(so))", &list);
            gchar const* bus_name = nullptr;
            gchar const* path = nullptr;
            while (g_variant_iter_next(list, "(&s&o)", &bus_name, &path))
                if (std::string_view(path) != NULL_PATH)
                    facts.children.push_back(BusElement { bus_name, path });
            g_variant_iter_free(list);
            break;
        }
        case STATE:
            facts.states = states_from(reply);
            break;
        case EXTENTS: {
            AtspiRect r {};
            g_variant_get(&reply, "((iiii))", &r.x, &r.y, &r.width, &r.height);
            facts.rect = r;
            break;
        }
        case ROLE: {
            guint32 role = 0;
            g_variant_get(&reply, "(u)", &role);
            facts.role = static_cast<AtspiRole>(role);
            break;
        }
        case AT_POINT: {
            gchar const* bus_name = nullptr;
            gchar const* path = nullptr;
            g_variant_get(&reply, "((&s&o))", &bus_name, &path);
            facts.at_point = BusElement { bus_name, path };
            break;
        }
        case CHILD_COUNT: {
            GVariant* value = nullptr;
            g_variant_get(&reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
                facts.child_count = g_variant_get_int32(value);
            g_variant_unref(value);
            break;
        }
        }
    }

    // Asks, in one batch, what is not known yet of the wanted elements.
    void ask(std::vector<Want> const& wants)
    {
        struct Asked {
            BusElement const* element;
            Ask ask;
            bool guessed;
        };
        std::vector<Asked> asked;
        std::vector<BusCalls::Call> calls;
        for (auto const& want : wants) {
            auto& known = facts(*want.element);
            for (unsigned bit = 1; bit <= CHILD_COUNT; bit <<= 1) {
                if (!(want.asks & bit))
                    continue;
                if (known.asked & bit) {
                    // A guess that timed out, needed now: the search has met a time-out.
                    if (!want.guessed && (known.timed_out & bit))
                        timed_out = true;
                    continue;
                }
                known.asked |= bit;
                asked.push_back(Asked { want.element, static_cast<Ask>(bit), want.guessed });
                calls.push_back(call(*want.element, static_cast<Ask>(bit)));
            }
        }
        if (calls.empty())
            return;
        std::vector<bool> call_timed_out;
        bool any_timed_out = false;
        auto const replies = m_bus.run(calls, any_timed_out, &call_timed_out);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            auto& known = facts(*asked[i].element);
            if (call_timed_out[i]) {
                known.timed_out |= asked[i].ask;
                if (!asked[i].guessed)
                    timed_out = true;
            }
            if (replies[i])
                take(known, asked[i].ask, *replies[i]);
        }
    }

    bool showing_with_point(BusElement const& element)
    {
        auto const& known = facts(element);
        if (!known.states || !known.rect || !known.states->has(ATSPI_STATE_SHOWING))
            return false;
        auto const& r = *known.rect;
        return r.width > 0 && r.height > 0 && m_point.x >= r.x &&
               m_point.x < std::int64_t { r.x } + r.width && m_point.y >= r.y &&
               m_point.y < std::int64_t { r.y } + r.height;
    }

    std::vector<BusElement> children_of(std::vector<BusElement> const& parents)
    {
        std::vector<BusElement> found;
        for (auto const& parent : parents) {
            auto const& children = facts(parent).children;
            found.insert(found.end(), children.begin(), children.end());
        }
        return found;
    }

    // Menus and lists lie above every window; among windows the active one lies on top.
    std::optional<BusElement> top_level_at()
    {
        static BusElement const registry { "org.a11y.atspi.Registry", APPLICATION_ROOT_PATH };
        unsigned constexpr TOP_ASKS = STATE | EXTENTS | ROLE;
        unsigned constexpr PATH_ASKS = STATE | EXTENTS | AT_POINT | CHILD_COUNT;
        std::vector<Want> first { Want { &registry, CHILDREN } };
        for (auto const& application : m_guess.applications)
            first.push_back(Want { &application, CHILDREN, true });
        for (auto const& top : m_guess.tops)
            first.push_back(Want { &top, TOP_ASKS, true });
        // Where the toolkit puts the point is asked only of the window chosen last time: asking
        // every window would make each application look through its windows' children.
        for (std::size_t i = 0; i < m_guess.path.size(); ++i)
            first.push_back(Want { &m_guess.path[i], i == 0 ? unsigned { AT_POINT } : PATH_ASKS, true });
        ask(first);
        if (timed_out)
            return std::nullopt;

        auto applications = facts(registry).children;
        std::vector<Want> wants;
        for (auto const& application : applications)
            wants.push_back(Want { &application, CHILDREN });
        ask(wants);
        auto tops = children_of(applications);
        wants.clear();
        for (auto const& top : tops)
            wants.push_back(Want { &top, TOP_ASKS });
        ask(wants);

        std::optional<BusElement> transient, active, other;
        for (auto const& top : tops) {
            auto const& known = facts(top);
            if (!showing_with_point(top) || !known.role)
                continue;
            auto& slot = is_transient_role(*known.role)          ? transient
                         : known.states->has(ATSPI_STATE_ACTIVE) ? active
                                                                 : other;
            if (!slot)
                slot = top;
        }
        m_guess.applications = std::move(applications);
        m_guess.tops = std::move(tops);
        m_guess.path.clear();
        return transient ? transient : active ? active : other;
    }

    // The child of `element` under the point, or none when the point lies on the element itself. The
    // toolkit's own answer is taken only when that child is showing and holds the point: a GTK
    // notebook names its page content for a point on a tab, hidden pages included (whose extents are
    // INT_MIN). Otherwise the showing children are searched, the last drawn (the last listed) first.
    std::optional<BusElement> showing_child_at(BusElement const& element)
    {
        ask({ Want { &element, AT_POINT | STATE } });
        if (timed_out)
            return std::nullopt;
        auto const& known = facts(element);
        if (auto const named = known.at_point; named && named->path != NULL_PATH && *named != element) {
            ask({ Want { &*named, STATE | EXTENTS | AT_POINT | CHILD_COUNT } });
            if (showing_with_point(*named))
                return named;
        }
        // A node that manages its descendants may stand for billions of cells.
        if (timed_out || !known.states || known.states->has(ATSPI_STATE_MANAGES_DESCENDANTS))
            return std::nullopt;
        if (known.child_count == 0)
            return std::nullopt;
        ask({ Want { &element, CHILDREN } });
        auto const kids = facts(element).children;
        std::vector<Want> wants;
        for (auto const& kid : kids)
            wants.push_back(Want { &kid, STATE | EXTENTS });
        ask(wants);
        for (std::size_t i = kids.size(); i-- > 0 && !timed_out;)
            if (showing_with_point(kids[i]))
                return kids[i];
        return std::nullopt;
    }

    BusCalls& m_bus;
    PointGuess& m_guess;
    Point m_point;
    std::map<BusElement, Facts> m_facts;
};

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
        auto& bus = Worker::instance().bus_calls();
        if (!bus.connected())
            return fail("no accessibility bus");
        PointSearch search(bus, Worker::instance().point_guess, point);
        auto found = search.run();
        if (!found)
            return fail("no element at ({},{}){}", point.x, point.y, search.timed_out ? " (timed out)" : "");
        AccPtr acc = element_at_path(found->bus_name, found->path);
        if (!acc)
            return fail("no element at ({},{})", point.x, point.y);
        return wrap(std::move(acc));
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
            Walk walk { query, abandoned };
            walk.run(acc);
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
                                 // One read of the whole tree: toolkits make their accessible objects
                                 // when first asked, so the first walk of a window is the slow one.
                                 A11yQuery everything;
                                 everything.deadline = std::chrono::steady_clock::now() + WARM_READ_TIME;
                                 Walk walk { everything, abandoned };
                                 walk.run(acc);
                                 if (walk.timed_out)
                                     return fail("subscribe: the application did not answer");
                                 return Answer(std::make_unique<AtspiSubscription>());
                             });
}

} // namespace korivane
