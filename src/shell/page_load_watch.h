#pragma once

#include <chrono>
#include <cstdint>

namespace korivane {

// Watches one window's page from the start of a load until its script first reaches the shell, and
// decides what to do when the page's web process ends or the page stays silent too long: load it
// again (a few times, each one counted), or give up. A page that comes alive earns its reloads
// back, so a crash much later is recovered as well. Main thread only; the caller runs the timer.
class PageLoadWatch {
public:
    // How long a loading page may go without a sign of progress (its load started, committed,
    // finished, or its script's first message). Loads take about a second; on a machine loaded
    // several times over, starting the web process alone took five, and a whole load up to twenty.
    static constexpr std::chrono::milliseconds SILENCE_LIMIT { 15000 };
    static constexpr int MAX_RELOADS = 2;

    enum class Step { nothing, reload, give_up };

    // A load of the page is asked for now; answers the number that its deadline must carry.
    std::uint64_t load_started();
    // The load moved on a stage: the silence is counted again from now, under the number answered.
    std::uint64_t progressed() { return ++m_load; }
    // The page's script reached the shell.
    void alive();
    // The web process behind the page ended.
    Step process_ended() { return trouble(); }
    // The load ended in an error (a refused request, a network error), not by being replaced.
    Step load_failed() { return trouble(); }
    // The deadline numbered `load` has passed.
    Step deadline_passed(std::uint64_t load);

    bool is_alive() const { return m_alive; }
    bool gave_up() const { return m_gave_up; }
    // Reloads made since the page was last alive.
    int reloads() const { return m_reloads; }

private:
    Step trouble();

    std::uint64_t m_load = 0;
    bool m_alive = false;
    bool m_gave_up = false;
    int m_reloads = 0;
};

} // namespace korivane
