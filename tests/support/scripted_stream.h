#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "util/clock.h"
#include "util/stream.h"

namespace korivane::test {

// A stream that hands out scripted items, errors and its end at scripted moments of a manual
// clock. A wait moves the clock forward to the next entry's moment, or to the wait's deadline
// when that comes first; an entry due exactly at the deadline wins. Nothing sleeps.
template<typename Item>
class ScriptedStream final : public Stream<Item> {
public:
    struct Entry {
        std::variant<Item, Error, StreamEnd> what;
        // How long after the previous entry (or the start) this one arrives.
        std::chrono::milliseconds after { 0 };
    };

    ScriptedStream(ManualClock& clock, std::vector<Entry> entries)
        : m_clock(clock), m_entries(std::move(entries)), m_last_arrival(clock.steady_now())
    {}

    Result<StreamStep<Item>> next(std::optional<Deadline> const& deadline) override
    {
        ++m_reads;
        if (m_index >= m_entries.size())
            return StreamStep<Item>(StreamEnd {});
        Entry const& entry = m_entries[m_index];
        SteadyTime const arrival = m_last_arrival + entry.after;
        if (deadline && m_clock.steady_now() + deadline->remaining() < arrival) {
            move_clock_to(m_clock.steady_now() + deadline->remaining());
            return StreamStep<Item>(DeadlineReached {});
        }
        move_clock_to(arrival);
        m_last_arrival = arrival;
        // A failed source keeps failing, as real ones do.
        if (auto const* error = std::get_if<Error>(&entry.what)) {
            m_entries.resize(m_index + 1);
            m_entries.back().after = std::chrono::milliseconds(0);
            return std::unexpected(*error);
        }
        ++m_index;
        if (std::holds_alternative<StreamEnd>(entry.what)) {
            m_index = m_entries.size();
            return StreamStep<Item>(StreamEnd {});
        }
        return StreamStep<Item>(std::get<Item>(entry.what));
    }

    // How often next() was called.
    std::size_t reads() const { return m_reads; }

private:
    void move_clock_to(SteadyTime when)
    {
        auto const now = m_clock.steady_now();
        if (when > now)
            m_clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(when - now));
    }

    ManualClock& m_clock;
    std::vector<Entry> m_entries;
    SteadyTime m_last_arrival;
    std::size_t m_index = 0;
    std::size_t m_reads = 0;
};

// Body pieces handed out at once, in order.
inline std::vector<ScriptedStream<std::string>::Entry> pieces(std::vector<std::string> const& bytes)
{
    std::vector<ScriptedStream<std::string>::Entry> entries;
    for (auto const& piece : bytes)
        entries.push_back({ piece });
    return entries;
}

} // namespace korivane::test
