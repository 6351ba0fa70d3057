/*
 * Checks how detached work is started and how a worker hands back its result. The spawn tests pass
 * in hooks that replace the running check and the enumeration, then read what the hooks recorded
 * from locals or a promise. The worker test runs the worker function on a thread of its own and
 * reads the shared slot after joining that thread.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/background_work.h"

namespace korivane {
namespace {

TEST(SpawnDetached, StartsNoEnumerationWhileOneIsRunning)
{
    std::uint64_t asked = 0;
    bool refreshed = false;
    ContextWalkHooks const hooks { [&](std::uint64_t window) {
                                      asked = window;
                                      return true;
                                  },
                                   [&](std::uint64_t) { refreshed = true; },
                                   {} };
    // The first hook answers true, so the call returns false and the second hook, the one that
    // would set refreshed, does not run.
    EXPECT_FALSE(spawn_detached(0x2a00007, hooks));
    EXPECT_EQ(asked, 0x2a00007u);
    EXPECT_FALSE(refreshed);
}

TEST(SpawnDetached, RunsTheEnumerationOnAnotherThread)
{
    std::promise<std::pair<std::uint64_t, std::thread::id>> ran;
    auto result = ran.get_future();
    ContextWalkHooks const hooks { [](std::uint64_t) { return false; },
                                   [&](std::uint64_t window) {
                                       ran.set_value({ window, std::this_thread::get_id() });
                                   },
                                   {} };
    EXPECT_TRUE(spawn_detached(0x2a00007, hooks));
    // Waits here until the hook has called set_value, so the thread id compared below is the one
    // the hook saw.
    auto const [window, thread] = result.get();
    EXPECT_EQ(window, 0x2a00007u);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(FingerprintWorker, StoresWhatTheCaptureGaveAndLetsGoOfTheSlot)
{
    struct Case {
        std::optional<std::uint64_t> window;
        std::optional<std::uint64_t> fingerprint;
    };
    for (auto const& c :
         std::vector<Case> { { 7, 0xF0F0F0F0F0F0F0F0 }, { std::nullopt, 42 }, { 7, std::nullopt } }) {
        auto slot = std::make_shared<FingerprintSlot>();
        slot->store(1); // a stale value is replaced, also by an absent one
        std::optional<std::uint64_t> captured_window = 99;
        // std::thread holds its own copy of slot while the function runs. A use count of 1 after
        // the join therefore shows that the worker left no reference behind.
        std::thread worker(fingerprint_worker, c.window, slot, [&](std::optional<std::uint64_t> window) {
            captured_window = window;
            return c.fingerprint;
        });
        worker.join();
        EXPECT_EQ(captured_window, c.window);
        EXPECT_EQ(slot->load(), c.fingerprint);
        EXPECT_EQ(slot.use_count(), 1);
    }
}

} // namespace
} // namespace korivane
