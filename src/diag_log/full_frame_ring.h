#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korivane {

// The model frames of the latest guidance requests (JPEG bytes), by request id, for the chat's
// full-size view of a turn's picture. Holds at most `FULL_FRAME_RING_SIZE` entries, the newest at
// the back. Safe from any thread; its lock is short and is never held while taking another.
class FullFrameRing {
public:
    using Frame = std::shared_ptr<std::vector<std::uint8_t> const>;
    static constexpr std::size_t FULL_FRAME_RING_SIZE = 20;

    // Replaces an entry of the same id (which then counts as the newest), else appends; the oldest
    // entries leave while more than the limit remain.
    void store(std::string request_id, std::vector<std::uint8_t> jpeg);
    // The frame of that request; without an id the newest one. None for an id that is not in the
    // ring (an older turn must never show the current screen) and for an empty ring.
    Frame find(std::optional<std::string_view> request_id) const;
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        std::string request_id;
        Frame jpeg;
    };
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

} // namespace korivane
