/*
 * Works like numbered tickets: take_place hands out rising numbers, wait_for blocks until the
 * current number is the caller's, and a place's destructor calls leave, which moves the number on
 * and wakes the waiters.
 */
#include "util/ordered_turns.h"

#include <utility>

namespace korivane {

// The moved-from place is left with null, so its destructor does nothing and the turn ends once.
OrderedTurns::Place::Place(Place&& other) noexcept
    : m_turns(std::exchange(other.m_turns, nullptr)), m_number(other.m_number)
{}

OrderedTurns::Place::~Place()
{
    if (m_turns)
        m_turns->leave(m_number);
}

void OrderedTurns::Place::wait_turn() const
{
    m_turns->wait_for(m_number);
}

OrderedTurns::Place OrderedTurns::take_place()
{
    std::lock_guard lock(m_mutex);
    return Place(*this, m_next_place++);
}

void OrderedTurns::wait_for(std::uint64_t number)
{
    std::unique_lock lock(m_mutex);
    m_turn_passed.wait(lock, [&] { return m_current_turn == number; });
}

void OrderedTurns::leave(std::uint64_t number)
{
    {
        std::lock_guard lock(m_mutex);
        if (number != m_current_turn) {
            m_gone_early.insert(number);
            return;
        }
        ++m_current_turn;
        // If 1 and 2 went early, the end of turn 0 moves straight on to 3.
        while (m_gone_early.erase(m_current_turn) == 1)
            ++m_current_turn;
    }
    // The waiters wait for different numbers, so waking just one could wake the wrong one.
    m_turn_passed.notify_all();
}

} // namespace korivane
