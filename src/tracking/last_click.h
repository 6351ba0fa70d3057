#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gfx/geometry.h"
#include "platform/a11y.h"
#include "util/clock.h"

// What the user last clicked in the target application: counted on the tracker thread, described
// through the accessibility tree off it, and read back as a prompt note, a label and a history.
namespace korivane {

inline constexpr std::size_t CLICK_HISTORY_LIMIT = 16;
inline constexpr std::size_t CLEAN_NAME_MAX_CHARS = 80;

struct ClickRecord {
    std::string role;
    std::string label;
    // "{parent role}|{parent name}|{left},{top},{right},{bottom}"; empty without a parent.
    std::string key;
    std::uint64_t sequence = 0;

    bool operator==(ClickRecord const&) const = default;
};

// The described control: its role, label and container key.
struct ClickDescription {
    std::string role;
    std::string label;
    std::string key;

    bool operator==(ClickDescription const&) const = default;
};

enum class ClickStatus { none, pending, described };

// Line breaks become spaces, the ends are trimmed, and more than 80 characters are cut to 80 and "…".
std::string clean_click_name(std::string_view name);

// Asks the accessibility tree which named control lies under the point. Blocking.
std::optional<ClickDescription> describe_click_at(A11y& a11y, Point point);

// The click state of the process. Safe from any thread. Three locks (the click, the click time, the
// history), each held only for a copy or an update and never nested.
class LastClickState {
public:
    explicit LastClickState(Clock const& clock) : m_clock(clock) {}

    // A counted click: what its description must bring back.
    struct Counted {
        std::uint64_t sequence = 0;
        // Changes whenever the state is cleared, so that a description of a click from before a reset
        // or a change of watched process is not taken into the fresh history.
        std::uint64_t generation = 0;
        Point point;
    };

    void set_click_watch(std::uint32_t process_id);
    std::uint32_t watched_process() const { return m_watched.load(); }
    void reset_click_state();

    // Counts a left press on a window of `process_id` when that is the watched process.
    std::optional<Counted> count_click(std::uint32_t process_id, Point point);
    void record_description(Counted const& click, std::optional<ClickDescription> description);

    std::vector<ClickRecord> clicks_since(std::uint64_t sequence) const;
    std::optional<std::string> last_click_note_since(std::chrono::steady_clock::duration max_age) const;
    // Takes the click on success.
    std::optional<std::string> last_click_label_since(std::chrono::steady_clock::duration max_age);
    std::optional<std::chrono::steady_clock::time_point> last_click_time() const;
    ClickStatus status() const;

private:
    struct Click {
        ClickStatus status = ClickStatus::none;
        std::string role;
        std::string label;
        std::chrono::steady_clock::time_point time {};
        std::uint64_t sequence = 0;
    };
    void clear();
    std::optional<Click> fresh_described(std::chrono::steady_clock::duration max_age) const;

    Clock const& m_clock;
    std::atomic<std::uint32_t> m_watched { 0 };
    std::atomic<std::uint64_t> m_counter { 0 };
    std::atomic<std::uint64_t> m_generation { 0 };
    mutable std::mutex m_click_mutex;
    Click m_click;
    mutable std::mutex m_time_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last_time;
    mutable std::mutex m_history_mutex;
    std::deque<ClickRecord> m_history;
};

// Describes counted clicks one after the other on one worker thread, so that a burst of clicks never
// starts a burst of threads. Beyond a small backlog the oldest waiting click stays undescribed, so
// the latest click is always described.
class ClickDescriber {
public:
    static constexpr std::size_t BACKLOG_LIMIT = 8;
    using Describe = std::function<std::optional<ClickDescription>(Point)>;

    ClickDescriber(LastClickState& state, Describe describe);
    ~ClickDescriber();
    ClickDescriber(ClickDescriber const&) = delete;
    ClickDescriber& operator=(ClickDescriber const&) = delete;

    void post(LastClickState::Counted click);

private:
    void run();

    LastClickState& m_state;
    Describe m_describe;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<LastClickState::Counted> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace korivane
