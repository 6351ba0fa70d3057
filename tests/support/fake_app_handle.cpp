/*
 * Stands in for the application by recording calls and queueing main-thread work until a test asks
 * for it. Immediate and delayed work share one timer list, which advance drains on its caller's
 * thread while moving the clock by hand. The mutex covers that list and the emitted events, and it
 * is released before queued work or a URL opener runs.
 */
#include "support/fake_app_handle.h"

#include <algorithm>

namespace korivane::testing {

void FakeAppHandle::emit_all(std::string_view event, std::string payload_json)
{
    std::lock_guard lock(m_mutex);
    emitted.push_back({ std::nullopt, std::string(event), std::move(payload_json) });
}

void FakeAppHandle::emit_to(std::string_view label, std::string_view event, std::string payload_json)
{
    std::lock_guard lock(m_mutex);
    emitted.push_back({ std::string(label), std::string(event), std::move(payload_json) });
}

void FakeAppHandle::run_on_main(std::function<void()> work)
{
    run_on_main_after(std::chrono::milliseconds(0), std::move(work));
}

void FakeAppHandle::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    // Due times count from the fake clock, which stands at a timer's own due time while that timer
    // runs. A timer due at 10 ms that posts work with a delay of 5 ms thus gets it at 15 ms, still
    // inside an advance(20ms) from 0.
    m_timers.push_back({ m_now + delay, m_next_order++, std::move(work) });
}

Result<void> FakeAppHandle::show_window(std::string_view label)
{
    // A scripted failure returns before the label is recorded, so `shown` lists successes alone.
    if (auto failure = show_failures.find(std::string(label)); failure != show_failures.end())
        return fail(failure->second);
    shown.emplace_back(label);
    return {};
}

Result<void> FakeAppHandle::configure_overlay(std::string_view label)
{
    if (auto failure = configure_failures.find(std::string(label)); failure != configure_failures.end())
        return fail(failure->second);
    configured.emplace_back(label);
    return {};
}

Result<void> FakeAppHandle::set_clipboard_text(std::string_view text)
{
    if (clipboard_failure)
        return fail(*clipboard_failure);
    clipboard.emplace_back(text);
    return {};
}

void FakeAppHandle::advance(std::chrono::milliseconds by)
{
    auto const until = m_now + by;
    while (true) {
        std::unique_lock lock(m_mutex);
        // Equal due times fall back to posting order, so work posted with no delay runs first in,
        // first out.
        auto next = std::ranges::min_element(m_timers, [](Timer const& a, Timer const& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_timers.end() || next->due > until)
            break;
        m_now = std::max(m_now, next->due);
        auto work = std::move(next->work);
        m_timers.erase(next);
        // The work may post or emit, which takes this same non-recursive mutex; holding it here
        // would deadlock. The timer is already moved out and erased, as such a post may reallocate
        // the vector and invalidate `next`.
        lock.unlock();
        work();
    }
    std::lock_guard lock(m_mutex);
    // The clock ends at the full target even when the last timer fell due earlier.
    m_now = until;
}

Result<void> FakeAppHandle::open_url(std::string_view url)
{
    // Copied under the lock and called after it is released, so an opener may block or use this
    // handle.
    std::function<Result<void>(std::string const&)> opener;
    {
        std::lock_guard lock(m_mutex);
        opened_urls.emplace_back(url);
        opener = url_opener;
    }
    return opener ? opener(std::string(url)) : Result<void> {};
}

} // namespace korivane::testing
