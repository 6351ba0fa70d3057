/*
 * Keeps an accessibility structure-change subscription open on the window last asked for and drops
 * it after a spell without requests. A request goes from send through the channel to one worker
 * thread, whose loop subscribes and publishes the window in an atomic that other threads can read.
 * The process-wide instance is created on first use under a mutex and stays until exit.
 */
#include "locator/keepwarm.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include <pthread.h>

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::keepwarm::imp" };

struct Held {
    WindowId window = 0;
    std::unique_ptr<A11ySubscription> subscription;
};

std::mutex g_process_keepwarm_mutex;
KeepWarm* g_process_keepwarm = nullptr;

void hold(A11yDesktop desktop, WindowId window, std::optional<Held>& held, std::atomic<WindowId>& held_window)
{
    // The previous subscription goes without a line; the published window stays until the new
    // one is subscribed.
    held.reset();
    auto facts = desktop.windows.facts(window);
    if (!facts)
        return;
    auto element = desktop.a11y.element_of_window(*facts);
    if (!element)
        return;
    auto subscription = desktop.a11y.subscribe_structure_changes(**element);
    if (!subscription) {
        LOG.warn("keepwarm: subscribe {:#x} failed: {}", window, subscription.error());
        return;
    }
    LOG.info("keepwarm: subscribed {:#x}", window);
    held_window.store(window);
    held = Held { window, std::move(*subscription) };
}

} // namespace

void run_keepwarm(A11yDesktop desktop, Clock const& clock, KeepWarm::Options options,
                  Channel<WindowId>& receiver, std::atomic<WindowId>& held_window)
{
    std::optional<Held> held;
    Deadline idle(clock, options.idle);
    for (;;) {
        // Waits no longer than the time left until idle, so a long poll interval does not put off
        // the release.
        auto const slice = std::min<std::chrono::steady_clock::duration>(options.poll, idle.remaining());
        auto next = receiver.recv_until(Deadline(clock, slice));
        if (!next && next.error() == RecvError::closed)
            return;
        if (!next) {
            if (!idle.expired())
                continue;
            if (held) {
                // Cleared before the subscription goes, so readers do not see a window that is no
                // longer held.
                held_window.store(0);
                LOG.info("keepwarm: released {:#x} (idle)", held->window);
                held.reset();
            }
            idle = Deadline(clock, options.idle);
            continue;
        }
        // A repeated request for the held window restarts the idle time but does not subscribe
        // again.
        idle = Deadline(clock, options.idle);
        if (held && held->window == *next)
            continue;
        hold(desktop, *next, held, held_window);
    }
}

KeepWarm::KeepWarm(A11yDesktop desktop, Clock const& clock, Options options)
    : m_channel(std::make_shared<Channel<WindowId>>()), m_held(std::make_shared<std::atomic<WindowId>>(0))
{
    try {
        // The thread shares ownership of the channel and the published window, but takes the clock
        // by reference, so the clock must outlive it.
        m_thread = std::thread([desktop, &clock, options, channel = m_channel, held = m_held] {
            pthread_setname_np(pthread_self(), "a11y-keepwarm");
            run_keepwarm(desktop, clock, options, *channel, *held);
        });
    } catch (std::system_error const&) {
        LOG.warn("keepwarm: failed to spawn thread");
        m_channel->close();
    }
}

KeepWarm::~KeepWarm()
{
    // Closing makes run_keepwarm return; without it the join would not end.
    m_channel->close();
    if (m_thread.joinable())
        m_thread.join();
}

bool KeepWarm::send(WindowId window)
{
    return m_channel->send(window);
}

KeepWarm& keepwarm_sender(A11yDesktop desktop)
{
    // `desktop` is used by the call that creates the instance; later calls ignore theirs.
    std::lock_guard lock(g_process_keepwarm_mutex);
    // Lives as long as the process: its thread may be inside a call to a hung application at exit.
    if (!g_process_keepwarm)
        g_process_keepwarm = new KeepWarm(desktop);
    return *g_process_keepwarm;
}

WindowId keepwarm_window()
{
    std::lock_guard lock(g_process_keepwarm_mutex);
    return g_process_keepwarm ? g_process_keepwarm->held_window() : 0;
}

} // namespace korivane
