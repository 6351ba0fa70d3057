#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "util/clock.h"

// Threads and messages: the task pool for asynchronous commands and detached work, the blocking
// pool for OS work, channels, one-shot replies and deadlines. Everything here is safe from any
// thread and waits without spinning.
namespace korivane {

using TaskFunction = std::move_only_function<void()>;

// A pool of worker threads that grows while every worker is busy (up to max_threads; queued
// beyond that) and lets a worker go after it has been idle for idle_timeout. A task that throws
// is logged and dropped. Destroying the pool drops the tasks that have not started; running tasks
// finish on their own threads, which then end: destruction never waits for them, so a pool may be
// destroyed (e.g. at process exit) while tasks still run.
class ThreadPool {
public:
    ThreadPool(std::string thread_name, std::size_t max_threads,
               std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~ThreadPool();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    // False (and the task dropped) once the pool is shutting down, or when the pool has no worker
    // and the system refuses to start one.
    bool post(TaskFunction task);
    // Workers alive right now, busy or idle.
    std::size_t thread_count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The process-wide task pool (async commands, delayed and detached tasks; threads named
// "korivane-task").
ThreadPool& task_pool();
// The process-wide blocking pool (captures, encoding, OCR, accessibility walks; "korivane-block").
ThreadPool& blocking_pool();

inline void spawn_task(TaskFunction task)
{
    task_pool().post(std::move(task));
}

// Runs a function on the blocking pool; the future carries its result or its exception. Should the
// pool be shut down already, the future reports a broken promise.
template<typename F>
auto run_blocking(F&& function) -> std::future<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(function));
    auto future = task.get_future();
    blocking_pool().post([task = std::move(task)]() mutable { task(); });
    return future;
}

// A point in time after which waiting stops, measured on a Clock so that tests can move it by hand.
// The clock must outlive the deadline.
class Deadline {
public:
    Deadline(Clock const& clock, std::chrono::steady_clock::duration duration)
        : m_clock(&clock), m_at(clock.steady_now() + duration)
    {}

    bool expired() const { return m_clock->steady_now() >= m_at; }
    // Time left, zero once expired.
    std::chrono::steady_clock::duration remaining() const
    {
        auto const left = m_at - m_clock->steady_now();
        return left.count() > 0 ? left : std::chrono::steady_clock::duration::zero();
    }
    Clock const& clock() const { return *m_clock; }

private:
    Clock const* m_clock;
    std::chrono::steady_clock::time_point m_at;
};

enum class RecvError {
    empty,   // nothing there yet (only from try_recv)
    timeout, // the deadline passed first
    closed,  // nothing more will come
};

namespace detail {

// Waits on `cv` until `ready()` or the deadline. The deadline's clock decides expiry; the real
// wait is bounded by the time that was left when waiting began, so a hand-driven clock in a test
// never leaves a waiter stuck.
template<typename Ready>
bool wait_until_deadline(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         Deadline const& deadline, Ready ready)
{
    auto const real_end = std::chrono::steady_clock::now() + deadline.remaining();
    while (!ready()) {
        if (deadline.expired() || std::chrono::steady_clock::now() >= real_end)
            return false;
        cv.wait_until(lock, real_end);
    }
    return true;
}

} // namespace detail

// A multi-producer queue. Any number of threads may send and receive; close() ends it: sends
// are refused from then on, and receivers get what is queued before they see RecvError::closed.
template<typename T>
class Channel {
public:
    // False when the channel is closed; the value is then dropped.
    // Notifying under the lock matters: a receiver that takes the value may destroy the channel
    // at once, which must not happen while the sender still touches it.
    bool send(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(value));
        m_cv.notify_one();
        return true;
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_cv.notify_all();
    }

    bool is_closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Blocks until a value arrives; absent once the channel is closed and drained.
    std::optional<T> recv()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        return take_locked();
    }

    std::expected<T, RecvError> recv_until(Deadline const& deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!detail::wait_until_deadline(m_cv, lock, deadline, [&] { return !m_queue.empty() || m_closed; }))
            return std::unexpected(RecvError::timeout);
        if (auto value = take_locked())
            return std::move(*value);
        return std::unexpected(RecvError::closed);
    }

    std::expected<T, RecvError> try_recv()
    {
        std::lock_guard lock(m_mutex);
        if (auto value = take_locked())
            return std::move(*value);
        return std::unexpected(m_closed ? RecvError::closed : RecvError::empty);
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    std::optional<T> take_locked()
    {
        if (m_queue.empty())
            return std::nullopt;
        std::optional<T> value(std::move(m_queue.front()));
        m_queue.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_queue;
    bool m_closed { false };
};

// A reply that completes exactly once: the Sender either sends a value or, destroyed unsent,
// completes the Receiver with RecvError::closed. Both ends are move-only.
//     auto [reply, result] = OneShot<int>::make();
//     spawn_task([reply = std::move(reply)]() mutable { reply.send(42); });
//     auto value = result.wait_until(Deadline(clock, 4s));
template<typename T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        bool completed = false; // sent, or the sender is gone
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept
        {
            if (this != &other) {
                complete_unsent();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        ~Sender() { complete_unsent(); }

        // Completes the reply. False when the receiver is gone (the value is dropped) or the reply
        // was completed already.
        bool send(T value)
        {
            if (!m_state)
                return false;
            auto state = std::move(m_state);
            {
                std::lock_guard lock(state->mutex);
                state->completed = true;
                if (!state->receiver_alive)
                    return false;
                state->value.emplace(std::move(value));
            }
            state->cv.notify_all();
            return true;
        }

        // Whether anyone still waits for the reply; work meant only for it can stop when not.
        bool is_receiver_alive() const
        {
            if (!m_state)
                return false;
            std::lock_guard lock(m_state->mutex);
            return m_state->receiver_alive;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        void complete_unsent()
        {
            if (!m_state)
                return;
            {
                std::lock_guard lock(m_state->mutex);
                m_state->completed = true;
            }
            m_state->cv.notify_all();
            m_state.reset();
        }

        std::shared_ptr<State> m_state;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Blocks until the reply completes; the value once, RecvError::closed otherwise.
        std::expected<T, RecvError> wait()
        {
            if (!m_state)
                return std::unexpected(RecvError::closed);
            std::unique_lock lock(m_state->mutex);
            m_state->cv.wait(lock, [&] { return m_state->completed; });
            return take_locked();
        }

        std::expected<T, RecvError> wait_until(Deadline const& deadline)
        {
            if (!m_state)
                return std::unexpected(RecvError::closed);
            std::unique_lock lock(m_state->mutex);
            if (!detail::wait_until_deadline(m_state->cv, lock, deadline, [&] { return m_state->completed; }))
                return std::unexpected(RecvError::timeout);
            return take_locked();
        }

        std::expected<T, RecvError> try_recv()
        {
            if (!m_state)
                return std::unexpected(RecvError::closed);
            std::lock_guard lock(m_state->mutex);
            if (!m_state->completed)
                return std::unexpected(RecvError::empty);
            return take_locked();
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::expected<T, RecvError> take_locked()
        {
            if (!m_state->value)
                return std::unexpected(RecvError::closed);
            std::expected<T, RecvError> result(std::move(*m_state->value));
            m_state->value.reset();
            return result;
        }

        void release()
        {
            if (!m_state)
                return;
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
        }

        std::shared_ptr<State> m_state;
    };

    static std::pair<Sender, Receiver> make()
    {
        auto state = std::make_shared<State>();
        return { Sender(state), Receiver(state) };
    }
};

} // namespace korivane
