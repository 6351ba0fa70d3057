#pragma once

#include <chrono>
#include <cstdint>

namespace korivane {

// Watches one window's page from the start of a load until its script first reaches the shell, and
// decides what to do when the page's web process ends or the page stays silent too long: load it
// again, or give up. A page that comes alive earns its reloads back, so a crash much later is
// recovered as well. Main thread only; the caller runs the timers.
//
// A load that fails or stays silent is tried again a few times, each one counted, and then given up
// on: it would only fail again. A web process that ends is never given up on: the page is loaded
// again at once, and when the new process ends too before the page came alive, each further load
// waits longer than the one before (up to a limit), so a process that keeps ending never turns into
// a storm of new processes, and the page comes back once the crashes stop.
class PageLoadWatch {
public:
    // How long a loading page may go without a sign of progress (its load started, committed,
    // finished, or its script's first message). Loads take about a second; on a machine loaded
    // several times over, starting the web process alone took five, and a whole load up to twenty.
    static constexpr std::chrono::milliseconds SILENCE_LIMIT { 15000 };
    static constexpr int MAX_RELOADS = 2;
    // The wait before the load after the second crash in a row; it doubles with each further one.
    static constexpr std::chrono::milliseconds FIRST_CRASH_BACKOFF { 500 };
    static constexpr std::chrono::milliseconds LONGEST_CRASH_BACKOFF { 8000 };

    enum class Step { nothing, reload, give_up };

    // A load of the page is asked for now; answers the number that its deadline must carry.
    std::uint64_t load_started();
    // The load moved on a stage: the silence is counted again from now, under the number answered.
    std::uint64_t progressed() { return ++m_load; }
    // The page's script reached the shell.
    void alive();
    // The web process behind the page ended (it crashed, was killed, or died while it started).
    Step process_ended();
    // The load ended in an error (a refused request, a network error), not by being replaced.
    Step load_failed() { return failed(); }
    // The deadline numbered `load` has passed.
    Step deadline_passed(std::uint64_t load);

    bool is_alive() const { return m_alive; }
    bool gave_up() const { return m_gave_up; }
    // Reloads made since the page was last alive for failed or silent loads.
    int reloads() const { return m_reloads; }
    // Web processes that ended since the page was last alive.
    int crashes() const { return m_crashes; }
    // How long the reload that the last decision asked for should wait.
    std::chrono::milliseconds reload_delay() const { return m_delay; }

private:
    Step failed();

    std::uint64_t m_load = 0;
    bool m_alive = false;
    bool m_gave_up = false;
    int m_reloads = 0;
    int m_crashes = 0;
    std::chrono::milliseconds m_delay { 0 };
};

} // namespace korivane
