#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace korivane {

// Turns taken one at a time in the order their places were taken, whichever threads carry them and
// however those threads are scheduled: work takes its place in line where its order is known (a
// command's turn on the ordered queue) and waits for its turn later, on any thread. Unlike a mutex,
// which lets whichever waiter wakes first go ahead, a later place never goes before an earlier one.
//
// A place ends its turn as it goes, whether or not it waited for it, so a place given up early (a
// refused request, an exception, a task dropped unstarted) never keeps the places after it waiting.
// Safe from any thread; the turns must outlive their places.
class OrderedTurns {
public:
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        Place(Place const&) = delete;
        Place& operator=(Place const&) = delete;
        ~Place();

        // Blocks until every place taken before this one has gone; its turn then lasts until this
        // place goes.
        void wait_turn() const;

    private:
        friend class OrderedTurns;
        Place(OrderedTurns& turns, std::uint64_t number) : m_turns(&turns), m_number(number) {}

        OrderedTurns* m_turns;
        std::uint64_t m_number;
    };

    OrderedTurns() = default;
    OrderedTurns(OrderedTurns const&) = delete;
    OrderedTurns& operator=(OrderedTurns const&) = delete;

    // The next place in line; never waits.
    Place take_place();

private:
    void wait_for(std::uint64_t number);
    void leave(std::uint64_t number);

    std::mutex m_mutex;
    std::condition_variable m_turn_passed;
    // Guarded by m_mutex.
    std::uint64_t m_next_place = 0;
    std::uint64_t m_current_turn = 0;
    // Places that went before their turn came; their turns are skipped when it does.
    std::set<std::uint64_t> m_gone_early;
};

} // namespace korivane
