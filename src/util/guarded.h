#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace korivane {

// A value behind its own short lock. The lock is held only while the value is read or written:
// callers copy what they need out and release it before any wait, window-system call or event.
template<typename T>
class Guarded {
public:
    // The value, locked until this goes out of scope.
    class Locked {
    public:
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

    private:
        friend class Guarded;
        Locked(std::unique_lock<std::mutex> lock, T& value) : m_lock(std::move(lock)), m_value(&value) {}
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    Locked lock() { return Locked(std::unique_lock(m_mutex), m_value); }
    // None while another thread holds the lock.
    std::optional<Locked> try_lock()
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return std::nullopt;
        return Locked(std::move(lock), m_value);
    }

    // A copy of the value, taken under the lock.
    T snapshot()
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    std::mutex m_mutex;
    T m_value {};
};

} // namespace korivane
