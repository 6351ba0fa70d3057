#include "util/runtime.h"

#include <exception>
#include <limits>
#include <thread>

#include <pthread.h>

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::runtime" };

} // namespace

// Shared by the pool and its workers: a worker keeps it alive while it runs, so the pool object
// can go away (at process exit, say) while tasks are still running.
struct ThreadPool::State {
    std::string thread_name;
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TaskFunction> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

void run_guarded(TaskFunction& task, std::string const& pool_name)
{
    try {
        task();
    } catch (std::exception const& error) {
        LOG.error("[runtime] a task on {} failed: {}", pool_name, error.what());
    } catch (...) {
        LOG.error("[runtime] a task on {} failed with an unknown exception", pool_name);
    }
}

void worker_loop(std::shared_ptr<ThreadPool::State> state)
{
    pthread_setname_np(pthread_self(), state->thread_name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->stopping)
            break;
        if (!state->queue.empty()) {
            TaskFunction task = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            run_guarded(task, state->thread_name);
            // Whatever the task captured is released before the pool's lock is taken again.
            task = nullptr;
            lock.lock();
            continue;
        }
        ++state->idle;
        bool const woken = state->wake.wait_for(lock, state->idle_timeout,
                                                [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (!woken)
            break; // idle for too long: the pool grows again when work comes
    }
    --state->threads;
}

} // namespace

ThreadPool::ThreadPool(std::string thread_name, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : m_state(std::make_shared<State>())
{
    m_state->thread_name = std::move(thread_name);
    m_state->max_threads = max_threads == 0 ? 1 : max_threads;
    m_state->idle_timeout = idle_timeout;
}

ThreadPool::~ThreadPool()
{
    std::deque<TaskFunction> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_all();
    // The dropped tasks are destroyed here, outside the lock: their captures (a reply's sender,
    // say) complete what waits on them.
}

bool ThreadPool::post(TaskFunction task)
{
    bool spawn = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return false;
        m_state->queue.push_back(std::move(task));
        if (m_state->queue.size() > m_state->idle && m_state->threads < m_state->max_threads) {
            ++m_state->threads;
            spawn = true;
        }
    }
    if (spawn) {
        try {
            std::thread(worker_loop, m_state).detach();
        } catch (std::system_error const& error) {
            // Out of threads: the queued task waits for a worker that is already there. With no
            // worker at all nothing would ever take the queue, so its tasks are dropped (outside
            // the lock), which completes whatever waits on them instead of leaving it hanging.
            std::deque<TaskFunction> orphaned;
            {
                std::lock_guard lock(m_state->mutex);
                --m_state->threads;
                if (m_state->threads == 0)
                    orphaned.swap(m_state->queue);
            }
            LOG.error("[runtime] could not start a thread for {}: {}", m_state->thread_name, error.what());
            if (!orphaned.empty())
                return false;
        }
    }
    m_state->wake.notify_one();
    return true;
}

std::size_t ThreadPool::thread_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

ThreadPool& task_pool()
{
    static ThreadPool pool("korivane-task", std::numeric_limits<std::size_t>::max());
    return pool;
}

ThreadPool& blocking_pool()
{
    static ThreadPool pool("korivane-block", 512);
    return pool;
}

} // namespace korivane
