#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/windows.h"

// Two pieces of background work that requests start and nobody waits for: refreshing a window's
// element list, and fingerprinting a fresh capture while a model answer streams in.
namespace korivane {

// The context cache's side of a background element enumeration.
struct ContextWalkHooks {
    // True while an enumeration of the window is running.
    std::function<bool(WindowId window)> walk_in_flight;
    // Enumerates the window's elements and banks them in the cache; marks itself as running.
    std::function<void(WindowId window)> refresh_context;
    // Where set, marks the window as running at once, on the calling thread, and returns the
    // enumeration to run on the new thread. Marking before the thread exists means nobody who
    // asks walk_in_flight in between sees the window as idle while its read is about to start.
    std::function<std::function<void()>(WindowId window)> start_refresh;
};

// Starts the element enumeration of a window on a new detached thread, unless one is already
// running for it; returns whether a thread was started. Callable from any thread. When the system
// refuses a new thread, the refusal is logged as an error ("failed to spawn thread: …") and no
// enumeration starts; the caller goes on without a fresh element list.
bool spawn_detached(WindowId window, ContextWalkHooks const& hooks);

// Where the fingerprint thread leaves its result for the request that started it. Shared by the
// two; the last one to let go frees it.
class FingerprintSlot {
public:
    void store(std::optional<std::uint64_t> fingerprint);
    // The stored fingerprint; absent before the thread stored one or when it could not capture.
    std::optional<std::uint64_t> load() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_fingerprint;
};

// The body of the fingerprint thread: captures the window (the window in front when none is
// given), reduces the capture to its 64-bit fingerprint and stores the result, present or absent.
// The capture runs without the slot's lock; the lock is taken only to store.
using ScreenshotHasher = std::function<std::optional<std::uint64_t>(std::optional<WindowId> window)>;
void fingerprint_worker(std::optional<WindowId> window, std::shared_ptr<FingerprintSlot> slot,
                        ScreenshotHasher const& hash_target_screenshot);

} // namespace korivane
