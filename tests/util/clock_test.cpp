#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "util/clock.h"

using namespace korivane;

namespace {

// A thread that outlives main reads the system clock while the process exits: the clock is still
// there (in the sanitizer build a read of a destroyed clock stops the process with a report).
TEST(SystemClock, ThreadsThatOutliveMainReadItWhileTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> reading { false };
            std::thread([] {
                for (;;) {
                    (void)SystemClock::instance().steady_now();
                    reading = true;
                }
            }).detach();
            while (!reading)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
