// The router's lock runs its owner's hook whenever it is taken, by a wait or by a peek that finds it
// free, and only then.

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "router/router_lock.h"

namespace korivane {
namespace {

bool taken_from_another_thread(RouterLock& lock)
{
    bool taken = false;
    std::thread([&] { taken = std::unique_lock(lock, std::try_to_lock).owns_lock(); }).join();
    return taken;
}

TEST(RouterLock, EveryTakingRunsTheHookAPeekAtABusyLockDoesNot)
{
    int runs = 0;
    RouterLock lock([&] { ++runs; });

    {
        std::lock_guard waited(lock);
    }
    EXPECT_EQ(runs, 1);
    {
        std::unique_lock peeked(lock, std::try_to_lock);
        EXPECT_TRUE(peeked.owns_lock());
    }
    EXPECT_EQ(runs, 2);
    {
        std::scoped_lock scoped(lock);
    }
    EXPECT_EQ(runs, 3);

    std::unique_lock held(lock);
    EXPECT_EQ(runs, 4);
    EXPECT_FALSE(taken_from_another_thread(lock));
    EXPECT_EQ(runs, 4);
    held.unlock();
    EXPECT_TRUE(taken_from_another_thread(lock));
    EXPECT_EQ(runs, 5);
}

// A hook that throws makes the taking fail, so no guard will let the lock go: the lock does.
TEST(RouterLock, AHookThatThrowsLeavesTheLockFree)
{
    struct Case {
        std::string name;
        std::function<void(RouterLock&)> take;
    };
    for (auto const& c :
         std::vector<Case> { { "lock", [](RouterLock& lock) { lock.lock(); } },
                             { "try_lock", [](RouterLock& lock) { (void)lock.try_lock(); } } }) {
        SCOPED_TRACE(c.name);
        bool fail = true;
        RouterLock lock([&] {
            if (std::exchange(fail, false))
                throw std::runtime_error("could not give the router its settings");
        });
        EXPECT_THROW(c.take(lock), std::runtime_error);
        EXPECT_TRUE(taken_from_another_thread(lock));
    }
}

} // namespace
} // namespace korivane
