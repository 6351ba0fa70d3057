/*
 * Starts a window's element enumeration on a detached thread, and runs the body of the fingerprint
 * thread, which leaves its result in a mutex-guarded slot shared with the request.
 */
#include "desktop/background_work.h"

#include <system_error>
#include <thread>

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::context_cache" };

} // namespace

bool spawn_detached(WindowId window, ContextWalkHooks const& hooks)
{
    if (hooks.walk_in_flight(window))
        return false;
    try {
        // The hook's refresh function is copied into the thread, because the caller's hooks may be
        // gone before the detached thread uses them. With start_refresh, only the function it
        // returns crosses over.
        if (hooks.start_refresh)
            std::thread(hooks.start_refresh(window)).detach();
        else
            std::thread([window, refresh = hooks.refresh_context] { refresh(window); }).detach();
    } catch (std::system_error const& error) {
        LOG.error("failed to spawn thread: {}", error.what());
        return false;
    }
    return true;
}

void FingerprintSlot::store(std::optional<std::uint64_t> fingerprint)
{
    std::lock_guard guard(m_mutex);
    m_fingerprint = fingerprint;
}

std::optional<std::uint64_t> FingerprintSlot::load() const
{
    std::lock_guard guard(m_mutex);
    return m_fingerprint;
}

void fingerprint_worker(std::optional<WindowId> window, std::shared_ptr<FingerprintSlot> slot,
                        ScreenshotHasher const& hash_target_screenshot)
{
    auto const fingerprint = hash_target_screenshot(window);
    // An absent fingerprint is stored too and replaces an earlier one.
    slot->store(fingerprint);
    // This thread's share of the slot ends here; the request keeps its own.
    slot.reset();
}

} // namespace korivane
