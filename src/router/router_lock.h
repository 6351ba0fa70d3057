#pragma once

#include <functional>
#include <mutex>

namespace korivane {

// The lock the router is kept behind. Taking it (waiting, or a peek that finds it free) first runs
// `on_taken`, set once by the router's owner: the application gives the router there what the
// panel's commands left for it while it was busy, so whichever stage of a request locks the router
// reads the settings in force, and no stage can be written that forgets to take them.
//
// A Lockable, so `lock_guard`, `unique_lock` (`try_to_lock` included) and `scoped_lock` work with it
// as with a mutex. `on_taken` runs with the lock held: it never waits for anything and never takes
// this lock.
class RouterLock {
public:
    RouterLock() = default;
    explicit RouterLock(std::function<void()> on_taken) : m_on_taken(std::move(on_taken)) {}
    RouterLock(RouterLock const&) = delete;
    RouterLock& operator=(RouterLock const&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    void run_on_taken();

    std::mutex m_mutex;
    std::function<void()> const m_on_taken;
};

} // namespace korivane
