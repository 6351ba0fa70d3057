#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/screen_element.h"
#include "desktop/background_work.h"
#include "platform/windows.h"
#include "tracking/last_click.h"
#include "util/clock.h"
#include "util/result.h"

// Each window's last element list, with a grid of the window's grey levels taken right after it was
// read, served again while the window has not visibly changed and the user has not clicked in it.
namespace korivane {

inline constexpr std::size_t CONTEXT_CACHE_WINDOWS = 4;
inline constexpr std::chrono::seconds CONTEXT_CACHE_MAX_AGE { 120 };
inline constexpr std::chrono::milliseconds CONTEXT_CACHE_SLOW_WALK { 300 };
inline constexpr std::size_t CONTEXT_CACHE_MAX_MOVED = 12;
inline constexpr std::size_t CONTEXT_FALLBACK_MAX_MOVED = 64;
inline constexpr int MOVED_CELL_THRESHOLD = 25;

using ScreenCells = std::vector<std::uint8_t>;
using SharedElements = std::shared_ptr<std::vector<ScreenElement> const>;

struct ContextIdentity {
    std::uint32_t process_id = 0;
    std::string class_name;
    bool operator==(ContextIdentity const&) const = default;
};

struct ContextCacheEntry {
    ContextIdentity identity;
    std::chrono::steady_clock::time_point taken_at;
    std::uint64_t walk_ms = 0;
    std::optional<ScreenCells> cells;
    SharedElements elements;
};

struct CachedRead {
    std::optional<ScreenCells> cells;
    SharedElements elements;
    std::uint64_t age_seconds = 0;
    std::uint64_t walk_ms = 0;
};

// Cells whose grey levels differ by 25 or more; grids of different sizes count every cell as moved.
std::size_t moved_cells(ScreenCells const& before, ScreenCells const& after);

// The cache and the reads that fill it. Safe from any thread. Lock order: the cache lock, then the
// last click's time lock.
class ContextCache {
public:
    struct Ports {
        Windows& windows;
        LastClickState const& clicks;
        Clock const& clock;
        // The window's 32 × 32 grey grid; none when it cannot be captured.
        std::function<std::optional<ScreenCells>(WindowId)> capture_cells;
        // The bulk read of the window's interactive elements.
        std::function<Result<std::vector<ScreenElement>>(WindowId)> read_elements;
        // The window the accessibility keep-warm thread holds (0 for none).
        std::function<WindowId()> keepwarm_window;
    };
    explicit ContextCache(Ports ports) : m_ports(std::move(ports)) {}

    void bank(WindowId window, std::vector<ScreenElement> list, std::optional<ScreenCells> cells,
              std::uint64_t walk_ms);
    std::optional<CachedRead> get(WindowId window);
    std::optional<std::vector<ScreenElement>> read(WindowId window);
    std::optional<std::vector<ScreenElement>> timeout_fallback(WindowId window);
    void remove(WindowId window);
    // Forgets every window's list.
    void clear();
    std::optional<ContextIdentity> identity(WindowId window);
    bool clicked_since(WindowId window);
    std::size_t size() const;

    std::optional<std::vector<ScreenElement>> build_snapshot(WindowId window);
    // The background refresh: registers the read as running for the window, reads and banks.
    void refresh(WindowId window);
    // The same, for a window whose running flag the caller has already set.
    void refresh_marked(WindowId window, std::shared_ptr<std::atomic<bool>> running_flag);
    // The same read for a waiting caller; banks a copy and answers the list.
    std::optional<std::vector<ScreenElement>> enumerate_and_bank(std::shared_ptr<std::atomic<bool>> running,
                                                                 WindowId window);

    std::string reader_thread_tag(WindowId window);

private:
    std::optional<std::vector<ScreenElement>> read_and_bank(WindowId window, bool background);
    // Removes the window's entry only while it still holds the served list.
    void remove_served(WindowId window, SharedElements const& served);

    Ports m_ports;
    mutable std::mutex m_mutex;
    std::map<WindowId, ContextCacheEntry> m_entries;
};

// The hooks that start a background refresh of a window into this cache (spawn_detached), skipped
// while an enumeration of the window runs.
ContextWalkHooks context_walk_hooks(ContextCache& cache);

} // namespace korivane
