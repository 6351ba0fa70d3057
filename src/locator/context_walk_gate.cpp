/*
 * Tracks, per window, whether an enumeration is running and how often it has been slow. The free
 * functions at the end forward to one shared instance of each registry, created on first use, and
 * each registry guards its map with its own mutex. A caller asks the gate, marks the start, and
 * afterwards reports a slow run or clears the entry.
 */
#include "locator/context_walk_gate.h"

#include <algorithm>

namespace korivane {

namespace {

constexpr std::uint32_t FIRST_INTERVAL = 4;
constexpr std::uint32_t MAX_INTERVAL = 64;

InFlightRegistry& in_flight_registry()
{
    static InFlightRegistry registry;
    return registry;
}

SlowWindowGate& slow_window_gate()
{
    static SlowWindowGate gate;
    return gate;
}

} // namespace

bool InFlightRegistry::in_flight(WindowId window) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_flags.find(window);
    return it != m_flags.end() && it->second->load();
}

// The flag object is created once per window and reused, so earlier holders and later lookups
// share it. The shared pointer lets a holder clear it without taking the mutex.
std::shared_ptr<std::atomic<bool>> InFlightRegistry::mark_started(WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto& flag = m_flags[window];
    if (!flag)
        flag = std::make_shared<std::atomic<bool>>(false);
    flag->store(true);
    return flag;
}

GateVerdict SlowWindowGate::check(WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(window);
    if (it == m_entries.end() || it->second.slow_runs < 2)
        return GateNotGated {};
    auto& entry = it->second;
    // With an interval of 4, successive requests get skip 3, skip 2, skip 1 and then a probe,
    // which restarts the count.
    ++entry.since_probe;
    if (entry.since_probe < entry.interval)
        return GateSkip { entry.interval - entry.since_probe };
    entry.since_probe = 0;
    return GateProbe {};
}

void SlowWindowGate::record_slow(WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_entries.try_emplace(window, SlowWindowEntry { 0, 0, FIRST_INTERVAL });
    auto& entry = it->second;
    ++entry.slow_runs;
    // The first two slow runs leave the interval at 4; the third makes it 8, then 16, 32 and 64,
    // where it stays.
    if (entry.slow_runs >= 3)
        entry.interval = std::min(entry.interval * 2, MAX_INTERVAL);
}

void SlowWindowGate::clear(WindowId window)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(window);
}

std::optional<SlowWindowEntry> SlowWindowGate::entry(WindowId window) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(window);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

bool context_walk_in_flight(WindowId window)
{
    return in_flight_registry().in_flight(window);
}

std::shared_ptr<std::atomic<bool>> mark_context_walk_started(WindowId window)
{
    return in_flight_registry().mark_started(window);
}

GateVerdict slow_window_gate_check(WindowId window)
{
    return slow_window_gate().check(window);
}

void slow_window_gate_record_slow(WindowId window)
{
    slow_window_gate().record_slow(window);
}

void slow_window_gate_clear(WindowId window)
{
    slow_window_gate().clear(window);
}

} // namespace korivane
