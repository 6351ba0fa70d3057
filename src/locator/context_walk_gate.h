#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "platform/windows.h"

// Two process-wide registries that keep element enumerations from piling up: which windows are
// being enumerated right now, and which windows keep failing and are tried only now and then.
namespace korivane {

// Which windows have an enumeration running. Entries are never removed; their flags say whether a
// run is in progress.
class InFlightRegistry {
public:
    bool in_flight(WindowId window) const;
    // The window's running flag, set. The holder clears it when its enumeration ends, however it ends.
    std::shared_ptr<std::atomic<bool>> mark_started(WindowId window);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<WindowId, std::shared_ptr<std::atomic<bool>>> m_flags;
};

struct SlowWindowEntry {
    std::uint32_t slow_runs = 0;
    std::uint32_t since_probe = 0;
    std::uint32_t interval = 4;

    bool operator==(SlowWindowEntry const&) const = default;
};

struct GateNotGated {
    bool operator==(GateNotGated const&) const = default;
};
// Do not enumerate; `n` more requests until the next probe.
struct GateSkip {
    std::uint32_t n = 1;
    bool operator==(GateSkip const&) const = default;
};
// Gated, but this request may test whether the window answers again.
struct GateProbe {
    bool operator==(GateProbe const&) const = default;
};
using GateVerdict = std::variant<GateNotGated, GateSkip, GateProbe>;

// Windows whose enumerations keep failing. From the second failure on, only one request in
// `interval` may enumerate, and every further failure doubles the interval up to 64.
class SlowWindowGate {
public:
    GateVerdict check(WindowId window);
    void record_slow(WindowId window);
    void clear(WindowId window);
    std::optional<SlowWindowEntry> entry(WindowId window) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<WindowId, SlowWindowEntry> m_entries;
};

// Holds a window's running flag and clears it when dropped, so that an enumeration that ends by any
// path (an error, an exception, a job that never ran) lets the next request read the window again.
class WalkRunningGuard {
public:
    explicit WalkRunningGuard(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    ~WalkRunningGuard()
    {
        if (m_flag)
            m_flag->store(false);
    }
    WalkRunningGuard(WalkRunningGuard&&) noexcept = default;
    WalkRunningGuard& operator=(WalkRunningGuard&&) = delete;
    WalkRunningGuard(WalkRunningGuard const&) = delete;
    WalkRunningGuard& operator=(WalkRunningGuard const&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// The process's registries.
bool context_walk_in_flight(WindowId window);
std::shared_ptr<std::atomic<bool>> mark_context_walk_started(WindowId window);
GateVerdict slow_window_gate_check(WindowId window);
void slow_window_gate_record_slow(WindowId window);
void slow_window_gate_clear(WindowId window);

} // namespace korivane
