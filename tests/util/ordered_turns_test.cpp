#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/ordered_turns.h"

namespace korivane {
namespace {

TEST(OrderedTurns, TurnsComeInTheOrderThePlacesWereTakenWhicheverThreadAsksFirst)
{
    constexpr int PLACES = 8;
    for (int round = 0; round < 20; ++round) {
        OrderedTurns turns;
        std::vector<OrderedTurns::Place> places;
        for (int i = 0; i < PLACES; ++i)
            places.push_back(turns.take_place());

        std::mutex order_mutex;
        std::vector<int> order;
        std::latch start(PLACES);
        std::vector<std::thread> workers;
        // The threads start in the reverse order of their places.
        for (int i = PLACES - 1; i >= 0; --i) {
            workers.emplace_back([&, i, place = std::move(places[i])] {
                start.arrive_and_wait();
                place.wait_turn();
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 })) << "round " << round;
    }
}

// A refused request gives its place up without ever waiting for its turn, before or after the turn
// has come; the last place's turn comes all the same.
TEST(OrderedTurns, PlacesGivenUpInAnyOrderKeepNoLaterPlaceWaiting)
{
    for (auto const& given_up :
         std::vector<std::vector<int>> { { 0, 1, 2 }, { 2, 1, 0 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 } }) {
        OrderedTurns turns;
        std::vector<std::optional<OrderedTurns::Place>> places;
        for (int i = 0; i < 3; ++i)
            places.emplace_back(turns.take_place());
        auto const last = turns.take_place();
        for (int i : given_up)
            places[i].reset();
        last.wait_turn();
    }
}

} // namespace
} // namespace korivane
