/*
 * Keeps recent frames in a deque ordered by time of storing, with one mutex guarding each access.
 * Readers receive shared ownership of immutable bytes, so a frame stays valid for them after it
 * has been evicted or cleared.
 */
#include "diag_log/full_frame_ring.h"

#include <algorithm>

namespace korivane {

void FullFrameRing::store(std::string request_id, std::vector<std::uint8_t> jpeg)
{
    // Allocated before the lock is taken, to keep the locked section short.
    auto frame = std::make_shared<std::vector<std::uint8_t> const>(std::move(jpeg));
    std::lock_guard lock(m_mutex);
    // The search for the old entry must come before the push, which moves the id away.
    std::erase_if(m_entries, [&](Entry const& entry) { return entry.request_id == request_id; });
    m_entries.push_back({ std::move(request_id), std::move(frame) });
    while (m_entries.size() > FULL_FRAME_RING_SIZE)
        m_entries.pop_front();
}

FullFrameRing::Frame FullFrameRing::find(std::optional<std::string_view> request_id) const
{
    std::lock_guard lock(m_mutex);
    if (m_entries.empty())
        return nullptr;
    if (!request_id)
        return m_entries.back().jpeg;
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](Entry const& entry) { return entry.request_id == *request_id; });
    return found == m_entries.end() ? nullptr : found->jpeg;
}

void FullFrameRing::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t FullFrameRing::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace korivane
