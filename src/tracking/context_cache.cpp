/*
 * Keeps the last list of screen elements read from each window and decides whether it can stand in
 * for another walk. A stored list is served after checks of its age, the window's identity, how
 * far the screen has changed and whether the user has clicked since. New lists come in through
 * read_and_bank, in the foreground or as a background refresh. Each access to the entries takes
 * m_mutex for itself, so read and timeout_fallback hold no lock while they capture the screen, and
 * an entry can change between their steps.
 */
#include "tracking/context_cache.h"

#include <algorithm>
#include <cstdlib>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "desktop/window_primitives.h"
#include "locator/context_walk_gate.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr log::Target CACHE_LOG { "korivane_backend_lib::context_cache" };

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed)
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace

std::size_t moved_cells(ScreenCells const& before, ScreenCells const& after)
{
    // Grids of different sizes cannot be compared cell by cell, so all cells of the larger one
    // count as moved: 0 against 64 gives 64.
    if (before.size() != after.size())
        return std::max(before.size(), after.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::abs(int { before[i] } - int { after[i] }) >= MOVED_CELL_THRESHOLD)
            ++moved;
    return moved;
}

std::optional<ContextIdentity> ContextCache::identity(WindowId window)
{
    auto const facts = m_ports.windows.facts(window);
    // Process id 0 counts as unknown, the same as no facts at all.
    if (!facts || facts->process_id == 0)
        return std::nullopt;
    return ContextIdentity { facts->process_id, facts->class_name };
}

std::optional<CachedRead> ContextCache::get(WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto const it = m_entries.find(window);
    if (it == m_entries.end())
        return std::nullopt;
    auto const age = m_ports.clock.steady_now() - it->second.taken_at;
    // An expired entry is not served but stays in the map, and counts towards its size, until it
    // is replaced, evicted or removed. An entry exactly at the limit is still served.
    if (age > CONTEXT_CACHE_MAX_AGE)
        return std::nullopt;
    // A window id can come to mean another window, hence the check of process and class. A window
    // that has no identity any more also compares unequal, so its entry goes too.
    if (identity(window) != it->second.identity) {
        CACHE_LOG.info("[context] cache dropped: hwnd {:#x} is no longer the same window", window);
        m_entries.erase(it);
        return std::nullopt;
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    // The list is shared, not copied; its pointer later lets remove_served recognise this very
    // entry.
    return CachedRead { it->second.cells, it->second.elements,
                        static_cast<std::uint64_t>(std::max<long>(seconds, 0)), it->second.walk_ms };
}

// Compares with the entry stored now, which may be newer than the one the caller got from get.
// Without an entry the answer is false.
bool ContextCache::clicked_since(WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto const it = m_entries.find(window);
    if (it == m_entries.end())
        return false;
    auto const clicked = m_ports.clicks.last_click_time();
    return clicked && *clicked > it->second.taken_at;
}

std::optional<std::vector<ScreenElement>> ContextCache::read(WindowId window)
{
    auto const cached = get(window);
    // A list is served here only if its walk was slow; a window that reads quickly is read again.
    // Without stored cells there is nothing to compare the screen with.
    if (!cached || cached->walk_ms < static_cast<std::uint64_t>(CONTEXT_CACHE_SLOW_WALK.count()) ||
        !cached->cells)
        return std::nullopt;
    auto const now = m_ports.capture_cells(window);
    if (!now)
        return std::nullopt;
    auto const moved = moved_cells(*cached->cells, *now);
    // A changed screen drops the entry, so timeout_fallback cannot use it either.
    if (moved > CONTEXT_CACHE_MAX_MOVED) {
        LOG.info("[context] cache refused: screen moved {} cells since capture (max {}), re-enumerating | {}",
                 moved, CONTEXT_CACHE_MAX_MOVED, reader_thread_tag(window));
        remove_served(window, cached->elements);
        return std::nullopt;
    }
    // After a click the entry stays: it is refused here, but timeout_fallback can still serve it
    // without its states.
    if (clicked_since(window)) {
        LOG.info("[context] cache refused: the user clicked in the app after this list was taken ({} cells "
                 "moved), "
                 "re-enumerating | {}",
                 moved, reader_thread_tag(window));
        return std::nullopt;
    }
    LOG.info("[context] cache hit: {} elements, {}s old, {} cells moved | {}", cached->elements->size(),
             cached->age_seconds, moved, reader_thread_tag(window));
    return *cached->elements;
}

// More lenient than read: it asks for no minimum walk time, has its own limit for moved cells, and
// answers a click by clearing the states instead of refusing.
std::optional<std::vector<ScreenElement>> ContextCache::timeout_fallback(WindowId window)
{
    auto const cached = get(window);
    if (!cached || !cached->cells)
        return std::nullopt;
    auto const now = m_ports.capture_cells(window);
    if (!now)
        return std::nullopt;
    auto const moved = moved_cells(*cached->cells, *now);
    if (moved > CONTEXT_FALLBACK_MAX_MOVED) {
        LOG.info("[context] timeout fallback refused: screen moved {} cells since capture (max {}) | {}",
                 moved, CONTEXT_FALLBACK_MAX_MOVED, reader_thread_tag(window));
        return std::nullopt;
    }
    // A copy, because the stored list is shared and const; clearing states must not reach the
    // entry.
    auto list = *cached->elements;
    std::string_view suffix;
    if (clicked_since(window)) {
        // A click may have ticked a box, changed a selection or a value.
        for (auto& element : list)
            element.state.reset();
        suffix = ", states dropped (clicked since)";
    }
    LOG.info("[context] timeout fallback served: {} elements, {}s old, {} cells moved{} | {}", list.size(),
             cached->age_seconds, moved, suffix, reader_thread_tag(window));
    return list;
}

void ContextCache::remove(WindowId window)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(window);
}

// Lists are told apart by pointer, not by content. Each bank that stores makes a new list, and
// `served` keeps the old one alive, so its address cannot be reused for a newer one.
void ContextCache::remove_served(WindowId window, SharedElements const& served)
{
    std::lock_guard lock(m_mutex);
    // A refresh may have banked a fresher list since this one was served; that one stays.
    if (auto const it = m_entries.find(window); it != m_entries.end() && it->second.elements == served)
        m_entries.erase(it);
}

void ContextCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t ContextCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void ContextCache::bank(WindowId window, std::vector<ScreenElement> list, std::optional<ScreenCells> cells,
                        std::uint64_t walk_ms)
{
    std::lock_guard lock(m_mutex);
    // Room is made only for a window that has no entry yet; replacing an entry does not make the
    // map grow.
    if (m_entries.size() >= CONTEXT_CACHE_WINDOWS && !m_entries.contains(window)) {
        auto const oldest =
            std::ranges::min_element(m_entries, {}, [](auto const& entry) { return entry.second.taken_at; });
        m_entries.erase(oldest);
    }
    auto const id = identity(window);
    // Without an identity, get could not check the entry later, so nothing is stored.
    if (!id)
        return;
    auto const now = m_ports.clock.steady_now();
    // A read with less than half the elements is taken for an incomplete one: against 100 banked,
    // 49 is turned away and 50 replaces them. This holds only while the old entry is of the same
    // window and not expired. The kept entry also keeps its old time, so it cannot hold off
    // smaller lists for ever.
    if (auto const it = m_entries.find(window); it != m_entries.end() && it->second.identity == *id &&
                                                now - it->second.taken_at <= CONTEXT_CACHE_MAX_AGE &&
                                                2 * list.size() < it->second.elements->size()) {
        CACHE_LOG.info("[context] bank kept: new read has {} elements vs {} banked — keeping the richer one",
                       list.size(), it->second.elements->size());
        return;
    }
    m_entries[window] =
        ContextCacheEntry { *id, now, walk_ms, std::move(cells),
                            std::make_shared<std::vector<ScreenElement> const>(std::move(list)) };
}

std::optional<std::vector<ScreenElement>> ContextCache::build_snapshot(WindowId window)
{
    auto const start = m_ports.clock.steady_now();
    auto const tag = reader_thread_tag(window);
    auto list = m_ports.read_elements(window);
    auto const elapsed = whole_ms(m_ports.clock.steady_now() - start);
    if (!list) {
        LOG.info("[context] skipped: {} after {} ms | {}", list.error().render(), elapsed, tag);
        return std::nullopt;
    }
    // An empty list counts as a failed read, so it never replaces a banked one.
    if (list->empty()) {
        LOG.info("[context] skipped: zero elements after {} ms | {}", elapsed, tag);
        return std::nullopt;
    }
    LOG.info("[context] {} elements enumerated in {} ms | {}", list->size(), elapsed, tag);
    return std::move(*list);
}

std::optional<std::vector<ScreenElement>> ContextCache::read_and_bank(WindowId window, bool background)
{
    auto const start = m_ports.clock.steady_now();
    auto list = build_snapshot(window);
    if (!list) {
        // A failed or empty read is recorded as slow however long it took; a successful one clears
        // that record below.
        slow_window_gate_record_slow(window);
        return std::nullopt;
    }
    auto const walk_ms = whole_ms(m_ports.clock.steady_now() - start);
    // Captured after the walk, so that the cells show the screen as it was when the list was
    // complete. If the capture fails the list is banked all the same, but neither read nor
    // timeout_fallback will serve it.
    auto cells = m_ports.capture_cells(window);
    if (background)
        LOG.info("[context] background refresh banked {} elements ({} ms)", list->size(), walk_ms);
    bank(window, *list, std::move(cells), walk_ms);
    slow_window_gate_clear(window);
    return list;
}

void ContextCache::refresh(WindowId window)
{
    refresh_marked(window, mark_context_walk_started(window));
}

void ContextCache::refresh_marked(WindowId window, std::shared_ptr<std::atomic<bool>> running_flag)
{
    // Made before the try block, so it spans the whole walk, including the handling of an
    // exception.
    WalkRunningGuard const running(std::move(running_flag));
    try {
        (void)read_and_bank(window, true);
    } catch (std::exception const& e) {
        LOG.warn("[context] background refresh failed: {}", e.what());
    }
}

// Like refresh_marked, but hands the list back. The caller has marked the walk as running
// beforehand; an exception is logged and gives none.
std::optional<std::vector<ScreenElement>>
ContextCache::enumerate_and_bank(std::shared_ptr<std::atomic<bool>> running, WindowId window)
{
    WalkRunningGuard const guard(std::move(running));
    std::optional<std::vector<ScreenElement>> list;
    try {
        list = read_and_bank(window, false);
    } catch (std::exception const& e) {
        LOG.warn("[context] enumeration failed: {}", e.what());
    }
    return list;
}

std::string ContextCache::reader_thread_tag(WindowId window)
{
    auto const app = process_exe_stem(m_ports.windows, window).value_or("?");
    // The id is that of the calling thread, so the tag must be made on the thread that does the
    // read.
    auto const tid = static_cast<long>(::syscall(SYS_gettid));
    // The desktop's accessibility bus has no threading apartments: no thread ever joins one.
    std::string_view const apartment = "none";
    // The port is optional; when it is not set the window is 0 and the tag says "warm:no".
    auto const warm = m_ports.keepwarm_window ? m_ports.keepwarm_window() : WindowId { 0 };
    std::string_view const warm_text = warm == 0 ? "warm:no" : warm == window ? "warm:self" : "warm:other";
    return fmt::format("app={} tid={} apt={} {}", app, tid, apartment, warm_text);
}

ContextWalkHooks context_walk_hooks(ContextCache& cache)
{
    // The hooks hold `cache` by reference, so it must outlive them.
    return { [](WindowId window) { return context_walk_in_flight(window); },
             [&cache](WindowId window) { cache.refresh(window); },
             [&cache](WindowId window) -> std::function<void()> {
                 // The walk is marked when the hook is called, not when the returned function
                 // runs. A query in between already sees it as running, which keeps a second walk
                 // of the same window from being started meanwhile.
                 return [&cache, window, running = mark_context_walk_started(window)] {
                     cache.refresh_marked(window, running);
                 };
             } };
}

} // namespace korivane
