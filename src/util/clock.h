#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace korivane {

// The time source of everything that expires, stalls or times out, so that tests can drive time by
// hand instead of sleeping. Safe from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t unix_seconds() const = 0;
    virtual std::int64_t unix_ms() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t unix_seconds() const override
    {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t unix_ms() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::now();
    }

    // Never destroyed: threads that last as long as the process (the accessibility keep-warm worker)
    // still read it while the static destructors run at exit.
    static SystemClock const& instance()
    {
        static SystemClock const* const clock = new SystemClock();
        return *clock;
    }
};

// A clock that moves only when told to. Wall time and steady time advance together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start_unix_ms = 1'700'000'000'000) : m_unix_ms(start_unix_ms) {}

    std::int64_t unix_seconds() const override { return m_unix_ms.load() / 1000; }
    std::int64_t unix_ms() const override { return m_unix_ms.load(); }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_steady_ms.load()));
    }

    void advance(std::chrono::milliseconds by)
    {
        m_unix_ms += by.count();
        m_steady_ms += by.count();
    }
    void set_unix_ms(std::int64_t unix_ms) { m_unix_ms = unix_ms; }

private:
    std::atomic<std::int64_t> m_unix_ms;
    std::atomic<std::int64_t> m_steady_ms { 0 };
};

} // namespace korivane
